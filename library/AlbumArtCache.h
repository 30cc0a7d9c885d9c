#pragma once

#include <QImage>
#include <QPixmap>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qln {

// Turns a track's file path into its cover picture for display: decoded
// pictures are kept in memory, a JPEG copy of every extracted picture is
// kept in the cache directory across runs, and a drawn placeholder stands in
// for files without one. A track file changed since its picture was cached
// (a new cover written into it) is read again.
//
// A picture is kept at most kKeptSide pixels on its longer side, in memory
// and on disk: it is decoded straight to that size (a large JPEG at a
// fraction of its scale), which is enough for every size the window shows
// and keeps a cold cover cheap. The memory holds at most kMaxEntries
// pictures and at most kMemoryBudget bytes of them, whatever the covers'
// size; the oldest-stored go first.
//
// Needs a QGuiApplication. imageFor and memoryImageFor may be called from
// any thread; pixmapFor and placeholder from the GUI thread. The window asks
// through AlbumArtLoader, which never makes it wait for a decode.
class AlbumArtCache {
public:
    explicit AlbumArtCache(const std::string& cacheDir);

    // The picture scaled to fit size x size, or the size x size placeholder.
    QPixmap pixmapFor(const std::string& path, int size);
    // The picture scaled to fit size x size; a null image when the track has
    // none that shows. Reads the disk copy or the track and decodes, which
    // takes up to what ArtImage bounds; a raised `stop` ends the decode
    // early, and what it left is neither kept nor returned.
    QImage imageFor(const std::string& path, int size, const std::atomic<bool>* stop = nullptr);
    // The same when memory holds the picture for the track file as it is now,
    // else a null image: a look-up and a scale, never a decode.
    QImage memoryImageFor(const std::string& path, int size);

    // The disk copy's file for a track path.
    std::string cacheFileFor(const std::string& path) const;
    static QPixmap placeholder(int size);
    static constexpr int kKeptSide = 512;
    static constexpr size_t kMaxEntries = 200;
    // Sixteen pictures of the kept side; about a hundred and eighty of the
    // 150-pixel size most covers are shown at.
    static constexpr size_t kMemoryBudget = size_t(16) << 20;
    size_t memoryEntries() const;
    // What the pictures in memory take, in bytes.
    size_t memoryBytes() const;

private:
    struct Entry {
        QImage picture;
        // The track file as it was when the picture was taken from it.
        int64_t fileSize = -1;
        int64_t fileMtimeMs = -1;
        std::list<std::string>::iterator age;
    };

    QImage store(const std::string& path, const QImage& picture, int64_t size, int64_t mtimeMs, int scaleTo);

    std::string cacheDir_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> memory_;
    // The paths in memory, oldest-stored first.
    std::list<std::string> ages_;
    size_t memoryBytes_ = 0;
};

}  // namespace qln
