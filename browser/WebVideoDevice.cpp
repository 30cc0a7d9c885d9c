#include "browser/WebVideoDevice.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cstring>

#include "browser/DemuxRehearsal.h"
#include "browser/TransferGuard.h"
#include "browser/WebVideoFetcher.h"
#include "browser/WebVideoShared.h"

namespace qln {

int WebVideoDevice::isHlsPlaylist(const QByteArray& head, bool whole) {
    const QByteArray text = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
    if (text.size() < 7) return whole ? 0 : -1;
    if (!text.startsWith("#EXTM3U")) return 0;
    // The tags the media back-end itself tells an HLS playlist by; whatever
    // the content type (servers send every .m3u list of stations as
    // audio/mpegurl, an HLS type too).
    for (const char* tag : {"#EXT-X-STREAM-INF:", "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:"})
        if (text.left(kPlaylistLookBytes).contains(tag)) return 1;
    return whole || text.size() >= kPlaylistLookBytes ? 0 : -1;
}

WebVideoDevice::WebVideoDevice(const QUrl& url, int stallLimitMs, QObject* parent)
    : QIODevice(parent), url_(url), stallLimitMs_(stallLimitMs), shared_(std::make_shared<WebVideoShared>()) {}

WebVideoDevice::~WebVideoDevice() {
    WebVideoDevice::close();
}

void WebVideoDevice::setLimits(qint64 holdBytes, qint64 aheadBytes, int guiWaitMs, qint64 maxHeldBytes) {
    QMutexLocker lock(&shared_->mutex);
    shared_->holdBytes = holdBytes;
    shared_->aheadBytes = aheadBytes;
    shared_->guiWaitMs = guiWaitMs;
    shared_->maxHeldBytes = maxHeldBytes;
}

qint64 WebVideoDevice::windowShare(qint64 holdBytes, qint64 aheadBytes) {
    // The window is cut in steps, behind the reader and behind the second
    // fetch's reader alike: up to a step more than each keeps.
    return holdBytes + aheadBytes + kBehindBytes + WebVideoShared::kSideAheadBytes + 2 * WebVideoShared::kTrimStepBytes;
}

void WebVideoDevice::start() {
    if (thread_) return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("WebVideoDevice"));
    fetcher_ = new WebVideoFetcher(url_, stallLimitMs_, shared_);
    fetcher_->moveToThread(thread_);
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->fetcher = fetcher_;
    }
    connect(fetcher_, &WebVideoFetcher::playlistFound, this, &WebVideoDevice::onFetcherPlaylist, Qt::QueuedConnection);
    connect(fetcher_, &WebVideoFetcher::failedToOpen, this, &WebVideoDevice::onFetcherFailed, Qt::QueuedConnection);
    thread_->start();
    QMetaObject::invokeMethod(fetcher_, &WebVideoFetcher::begin, Qt::QueuedConnection);
    rehearsal_ = QThread::create([this] { rehearse(); });
    rehearsal_->setObjectName(QStringLiteral("WebVideoRehearsal"));
    rehearsal_->start();
    // The open as a whole, however the server trickles: each byte restarts
    // only the fetch's own silence limit.
    QTimer::singleShot(stallLimitMs_, this, [this] {
        if (reported_ || !thread_) return;
        reported_ = true;
        bool silent = false;
        {
            QMutexLocker lock(&shared_->mutex);
            silent = shared_->head.isEmpty() && shared_->window.isEmpty();
        }
        interruptReads();
        // A server that sent nothing has been silent for the whole limit.
        emit failed(silent ? TransferGuard::silenceText(stallLimitMs_) : TransferGuard::lateStartText(stallLimitMs_));
    });
}

void WebVideoDevice::onFetcherPlaylist(const QUrl& url) {
    if (reported_ || !thread_) return;
    reported_ = true;
    emit playlist(url);
}

void WebVideoDevice::onFetcherFailed(const QString& message) {
    if (reported_ || !thread_) return;
    reported_ = true;
    emit failed(message);
}

void WebVideoDevice::prepareSeek(qint64 ms) {
    QMutexLocker lock(&shared_->mutex);
    shared_->pendingSeek = qMax<qint64>(0, ms);
    shared_->changed.wakeAll();
}

bool WebVideoDevice::readerWaiting() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->waiting > 0;
}

void WebVideoDevice::interruptReads() {
    QMutexLocker lock(&shared_->mutex);
    shared_->interrupted = true;
    // Inside FFmpeg between its reads, too.
    if (shared_->rehearsal) shared_->rehearsal->interrupt();
    shared_->changed.wakeAll();
}

void WebVideoDevice::stopRehearsal() {
    if (!rehearsal_) return;
    interruptReads();
    rehearsal_->wait();
    delete rehearsal_;
    rehearsal_ = nullptr;
}

void WebVideoDevice::stopFetcher() {
    if (!thread_) return;
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->fetcher = nullptr;
    }
    WebVideoFetcher* fetcher = fetcher_;
    QThread* owner = thread();
    QMetaObject::invokeMethod(
        fetcher, [fetcher, owner] { fetcher->shutdown(owner); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete fetcher_;
    fetcher_ = nullptr;
    delete thread_;
    thread_ = nullptr;
}

void WebVideoDevice::close() {
    interruptReads();
    stopRehearsal();
    stopFetcher();
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->head.clear();
        shared_->window.clear();
        shared_->side.clear();
        shared_->kept.clear();
        shared_->seekKept.clear();
    }
    if (isOpen()) QIODevice::close();
}

bool WebVideoDevice::isSequential() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->sequential;
}

qint64 WebVideoDevice::size() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->sequential ? 0 : shared_->total;
}

bool WebVideoDevice::seek(qint64 pos) {
    if (pos < 0) return false;
    {
        QMutexLocker lock(&shared_->mutex);
        WebVideoShared& s = *shared_;
        if (s.sequential || (s.total >= 0 && pos > s.total)) return false;
        s.readPos = pos;
        // The fetch for what the reader will miss past here starts now, not
        // at its first read: at once after what is held here (a seek
        // rehearsed holds the place's first bytes only).
        const qint64 missing = s.firstMissing(pos);
        const bool coming =
            missing >= s.windowStart && missing <= s.fetchEnd() + WebVideoShared::kNearBytes && !s.fetchEnded;
        if (!coming && (s.total < 0 || missing < s.total) && s.wantFrom != missing && s.fetcher && !s.interrupted &&
            s.handedOver) {
            s.wantFrom = missing;
            WebVideoFetcher* f = s.fetcher;
            QMetaObject::invokeMethod(
                f, [f, missing] { f->fetch(missing); }, Qt::QueuedConnection);
        }
    }
    return QIODevice::seek(pos);
}

bool WebVideoDevice::atEnd() const {
    if (!isOpen()) return true;
    QMutexLocker lock(&shared_->mutex);
    const WebVideoShared& s = *shared_;
    if (s.interrupted) return true;
    if (s.total >= 0) return s.readPos >= s.total;
    return s.fetchEnded && s.fetchError.isEmpty() && s.readPos >= s.fetchEnd();
}

qint64 WebVideoDevice::bytesAvailable() const {
    QMutexLocker lock(&shared_->mutex);
    qint64 n = 0;
    return shared_->heldAt(shared_->readPos, &n) ? n : 0;
}

QString WebVideoDevice::contentType() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->contentType;
}

qint64 WebVideoDevice::heldBytes() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->held();
}

qint64 WebVideoDevice::keptBytes() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->kept.bytes() + shared_->seekKept.bytes();
}

qint64 WebVideoDevice::readData(char* data, qint64 maxlen) {
    QMutexLocker lock(&shared_->mutex);
    WebVideoShared& s = *shared_;
    const bool ownThread = QThread::currentThread() == thread();
    // Past this a waiting read fails; the fetch's own time limit ends a
    // silent server first.
    const QDeadlineTimer backstop(stallLimitMs_ + 1000);
    while (true) {
        if (s.interrupted) return -1;
        const qint64 pos = s.readPos;
        if (maxlen <= 0 || (s.total >= 0 && pos >= s.total)) return 0;
        qint64 n = 0;
        if (const char* from = s.heldAt(pos, &n)) {
            n = qMin(n, maxlen);
            std::memcpy(data, from, static_cast<size_t>(n));
            s.readPos += n;
            // Room again for a fetch that waits for the reader.
            if (s.paused && s.fetcher) {
                s.paused = false;
                WebVideoFetcher* f = s.fetcher;
                QMetaObject::invokeMethod(f, &WebVideoFetcher::pump, Qt::QueuedConnection);
            }
            return n;
        }
        const bool coming = pos >= s.fetchEnd() && pos <= s.fetchEnd() + WebVideoShared::kNearBytes && !s.fetchEnded;
        if (!coming) {
            if (s.fetchEnded && s.fetchError.isEmpty() && s.total < 0 && pos >= s.fetchEnd()) return 0;
            // Elsewhere in the file, or where the fetch ended early: a new
            // fetch from here, unless one from here has just failed.
            const bool failedHere = s.fetchEnded && s.fetchStart == pos && s.fetchEnd() == pos;
            if (s.total < 0 || failedHere || !s.fetcher) return -1;
            if (s.wantFrom != pos) {
                s.wantFrom = pos;
                WebVideoFetcher* f = s.fetcher;
                QMetaObject::invokeMethod(
                    f, [f, pos] { f->fetch(pos); }, Qt::QueuedConnection);
            }
        }
        if (ownThread) {
            // The owner's thread is the window's: it waits a short while in
            // one go, counted from its first wait since it last ran its events.
            if (!s.guiBurst) {
                s.guiBurst = true;
                s.guiDeadline = QDeadlineTimer(s.guiWaitMs);
                std::weak_ptr<WebVideoShared> weak = shared_;
                QTimer::singleShot(0, this, [weak] {
                    if (auto shared = weak.lock()) {
                        QMutexLocker l(&shared->mutex);
                        shared->guiBurst = false;
                    }
                });
            }
            if (s.guiDeadline.hasExpired()) return -1;
            s.changed.wait(&s.mutex, s.guiDeadline);
        } else {
            if (backstop.hasExpired()) return -1;
            ++s.waiting;
            s.changed.wait(&s.mutex, backstop);
            --s.waiting;
        }
    }
}

qint64 WebVideoDevice::writeData(const char*, qint64) {
    return -1;
}

}  // namespace qln
