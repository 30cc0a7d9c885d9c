#include "library/AlbumArtLoader.h"

#include <QImage>

#include <atomic>
#include <mutex>

#include "library/AlbumArtCache.h"
#include "platform/QueuedCall.h"

namespace qln {

// What the loader and its decodes share: the latest request's ticket, and the
// loader while it lives (a decode that finishes after it hands nothing back).
struct AlbumArtLoader::Shared {
    std::atomic<quint64> latest{0};
    std::mutex lock;
    AlbumArtLoader* owner = nullptr;
};

AlbumArtLoader::AlbumArtLoader(std::shared_ptr<AlbumArtCache> cache, QObject* parent)
    : QObject(parent), cache_(std::move(cache)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

AlbumArtLoader::~AlbumArtLoader() {
    cancel();
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->owner = nullptr;
}

QPixmap AlbumArtLoader::request(const std::string& path, int size) {
    const quint64 ticket = ++shared_->latest;
    const QImage held = cache_->memoryImageFor(path, size);
    if (!held.isNull()) return QPixmap::fromImage(held);
    thread_.dropAll();
    thread_.post([shared = shared_, cache = cache_, path, size, ticket](const std::atomic<bool>& stop) {
        if (shared->latest != ticket) return;
        const QImage cover = cache->imageFor(path, size, &stop);
        if (cover.isNull()) return;
        // Under the lock the loader cannot be destroyed before the call is
        // queued to it; once it is, Qt drops the call with it.
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->owner || shared->latest != ticket) return;
        QueuedCall::post(shared->owner, [shared, ticket, path, cover] {
            if (shared->latest == ticket)
                emit shared->owner->coverReady(QString::fromStdString(path), QPixmap::fromImage(cover));
        });
    });
    return AlbumArtCache::placeholder(size);
}

void AlbumArtLoader::cancel() {
    ++shared_->latest;
    thread_.dropAll();
}

}  // namespace qln
