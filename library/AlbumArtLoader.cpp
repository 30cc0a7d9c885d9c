/*
 * Answers a cover request from memory or queues a decode, using a rising ticket number shared with
 * the workers to tell whether a result is still wanted.
 */
#include "library/AlbumArtLoader.h"

#include <QImage>

#include "library/AlbumArtCache.h"

namespace qln {

AlbumArtLoader::AlbumArtLoader(std::shared_ptr<AlbumArtCache> cache, QObject* parent)
    : QObject(parent), cache_(std::move(cache)) {}

AlbumArtLoader::~AlbumArtLoader() {
    cancel();
}

QPixmap AlbumArtLoader::request(const std::string& path, int size) {
    const quint64 ticket = ++*latest_;
    const QImage held = cache_->memoryImageFor(path, size);
    // A hit leaves queued decodes alone; the ticket raised above already makes their results
    // stale.
    if (!held.isNull()) return QPixmap::fromImage(held);
    workers_.dropAll();
    workers_.post([this, latest = latest_, cache = cache_, path, size, ticket](const std::atomic<bool>& stop,
                                                                               const PictureWorkers::Deliver& deliver) {
        if (*latest != ticket) return;
        const QImage cover = cache->imageFor(path, size, &stop);
        if (cover.isNull() || *latest != ticket) return;
        deliver([this, latest, ticket, path, cover] {
            // Checked again because a newer request may arrive between the worker's check and this
            // call. The pixmap is made here, not in the decode.
            if (*latest == ticket) emit coverReady(QString::fromStdString(path), QPixmap::fromImage(cover));
        });
    });
    return AlbumArtCache::placeholder(size);
}

void AlbumArtLoader::cancel() {
    ++*latest_;
    workers_.dropAll();
}

}  // namespace qln
