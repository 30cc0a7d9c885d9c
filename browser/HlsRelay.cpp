/*
 * The owner's side of a relay whose work is done by an HlsRelayWorker on a thread of its own.
 * Calls reach the worker as queued invocations and its outcome comes back through queued signals,
 * while the flags, counters and sockets in shared_ can be reached without waiting for its event
 * loop.
 */
#include "browser/HlsRelay.h"

#include <QThread>

#include <utility>

#include "browser/HlsRelayWorker.h"
#include "platform/ThreadReaper.h"

namespace qln {

HlsRelay::HlsRelay(const QUrl& playlist, int stallLimitMs, QObject* parent)
    : QObject(parent),
      playlist_(playlist),
      stallLimitMs_(stallLimitMs),
      openLimitMs_(stallLimitMs),
      openRemainingMs_(stallLimitMs),
      shared_(std::make_shared<HlsRelayShared>()) {}

// Call before start(): the limits are handed to the worker when it is created, and later changes
// do not reach it.
void HlsRelay::setOpenLimit(int ms, int remainingMs) {
    openLimitMs_ = ms;
    openRemainingMs_ = remainingMs;
}

HlsRelay::~HlsRelay() {
    stopWorker();
}

void HlsRelay::start() {
    if (thread_) return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("HlsRelay"));
    worker_ = new HlsRelayWorker(playlist_, stallLimitMs_, openLimitMs_, openRemainingMs_, shared_);
    worker_->moveToThread(thread_);
    connect(
        worker_, &HlsRelayWorker::readyToPlay, this,
        [this](const QUrl& url) {
            // Only the first outcome is reported. A signal already queued when stopWorker() ran is
            // dropped, as thread_ is null by then.
            if (reported_ || !thread_) return;
            reported_ = true;
            relayUrl_ = url;
            emit ready();
        },
        Qt::QueuedConnection);
    connect(
        worker_, &HlsRelayWorker::failedToOpen, this,
        [this](const QString& message) {
            if (reported_ || !thread_) return;
            reported_ = true;
            emit failed(message);
        },
        Qt::QueuedConnection);
    thread_->start();
    QMetaObject::invokeMethod(worker_, &HlsRelayWorker::begin, Qt::QueuedConnection);
}

void HlsRelay::setOpened() {
    shared_->opened = true;
    if (worker_) QMetaObject::invokeMethod(worker_, &HlsRelayWorker::onOpened, Qt::QueuedConnection);
}

void HlsRelay::interrupt() {
    shared_->interrupted = true;
    // The worker may be busy: the back-end's reads end now, here.
    shared_->sockets.shutDownAll();
    if (worker_) QMetaObject::invokeMethod(worker_, &HlsRelayWorker::dropClients, Qt::QueuedConnection);
}

qint64 HlsRelay::heldBytes() const {
    return shared_->held;
}

int HlsRelay::addressCount() const {
    return shared_->addresses;
}

void HlsRelay::stopWorker() {
    if (!thread_) return;
    shared_->interrupted = true;
    shared_->sockets.shutDownAll();
    // The worker ends on its own thread, whatever it is doing now; no one
    // waits for it but the application's end.
    HlsRelayWorker* worker = std::exchange(worker_, nullptr);
    QThread* thread = std::exchange(thread_, nullptr);
    worker->disconnect(this);
    ThreadReaper::adopt(thread);
    // Captures the two pointers and not `this`, because the relay may be gone when this runs.
    // shutdown() comes first, on the worker's own thread; the deferred deletion is still carried
    // out as the thread finishes after quit().
    QMetaObject::invokeMethod(
        worker,
        [worker, thread] {
            worker->shutdown();
            worker->deleteLater();
            thread->quit();
        },
        Qt::QueuedConnection);
}

}  // namespace qln
