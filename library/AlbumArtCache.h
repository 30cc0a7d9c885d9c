#pragma once

#include <QPixmap>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qln {

// Turns a track's file path into its cover picture for display: decoded
// pictures are kept in memory (at most 200), a JPEG copy of every extracted
// picture is kept in the cache directory across runs, and a drawn
// placeholder stands in for files without one. A track file changed since its
// picture was cached (a new cover written into it) is read again.
//
// Needs a QGuiApplication. pixmapFor may be called from several threads; the
// program calls it from the GUI thread.
class AlbumArtCache {
public:
    explicit AlbumArtCache(const std::string& cacheDir);

    // The picture scaled to fit size x size, or the size x size placeholder.
    QPixmap pixmapFor(const std::string& path, int size);

    // The disk copy's file for a track path.
    std::string cacheFileFor(const std::string& path) const;
    static QPixmap placeholder(int size);
    static constexpr size_t kMaxEntries = 200;
    size_t memoryEntries() const;

private:
    struct Entry {
        QPixmap picture;
        // The track file as it was when the picture was taken from it.
        int64_t fileSize = -1;
        int64_t fileMtimeMs = -1;
    };

    QPixmap store(const std::string& path, const QPixmap& picture, int64_t size, int64_t mtimeMs, int scaleTo);

    std::string cacheDir_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> memory_;
};

}  // namespace qln
