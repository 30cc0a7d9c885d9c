#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

#include "platform/PictureWorkers.h"

namespace qln {

class AlbumArtCache;

// Covers for the window without making it wait for one: what the cache holds
// in memory comes at once; anything else is read and decoded on threads of
// the loader's own while the placeholder stands, and handed back by
// coverReady. Covers never share a thread with other work (cart loads and
// tag saves run on the worker pool), so neither waits for the other.
//
// Only the latest request counts: a request supersedes the ones before it,
// whose decode is skipped when it has not started, told to stop when it has
// (it ends at its next read, on a thread of its own, so the latest starts at
// once), and whose result is dropped if it comes all the same. cancel()
// drops the latest too.
//
// Threads: the GUI thread (the decoding runs on the loader's threads, which
// the destructor stops and joins, see PictureWorkers).
class AlbumArtLoader : public QObject {
    Q_OBJECT
public:
    explicit AlbumArtLoader(std::shared_ptr<AlbumArtCache> cache, QObject* parent = nullptr);
    ~AlbumArtLoader() override;

    // The cover of the track at `path` fitted to size x size when memory holds
    // it, else the placeholder; then the cover follows by coverReady unless
    // another request or cancel() comes first. A track without a cover that
    // shows gives no signal: the placeholder stands.
    QPixmap request(const std::string& path, int size);
    void cancel();

signals:
    void coverReady(const QString& path, const QPixmap& cover);

private:
    std::shared_ptr<AlbumArtCache> cache_;
    // The latest request's ticket; shared with the decodes, which may end
    // after the loader.
    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
    PictureWorkers workers_{this, "qln-covers", 2};
};

}  // namespace qln
