#include "browser/WebVideoDevice.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <cstring>

#include "browser/TransferGuard.h"

namespace qln {

namespace {

// What the network layer may hold of a reply the reader has no room for yet.
constexpr qint64 kReplyBufferBytes = 256 * 1024;
// A read this close past the fetched bytes waits for them instead of
// starting a fetch of its own.
constexpr qint64 kNearBytes = 256 * 1024;
// The window's front is cut in steps of this much, not at every read.
constexpr qint64 kTrimStepBytes = 512 * 1024;

// What the back-end reads of an MP4 file to open it, when the first bytes
// show it: the boxes up to the end of the index ("moov") and some of the
// pictures after it. -1 when the first bytes do not tell (not MP4, or the
// index comes after the pictures), 0 when more bytes are needed to tell.
constexpr qint64 kAfterIndexBytes = 512 * 1024;

qint64 mp4OpenBytes(const QByteArray& head) {
    const auto be = [&head](qint64 at, int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(head[at + i]);
        return v;
    };
    qint64 at = 0;
    while (true) {
        if (at + 16 > head.size()) return 0;
        const QByteArray type = head.mid(at + 4, 4);
        if (at == 0 && type != "ftyp") return -1;
        quint64 size = be(at, 4);
        if (size == 1) size = be(at + 8, 8);
        if (size < 8 || size > quint64(1) << 48) return -1;
        if (type == "moov") return at + qint64(size) + kAfterIndexBytes;
        if (type == "mdat") return -1;
        at += qint64(size);
    }
}

// How much of a body starting with #EXTM3U is looked through for an HLS tag.
constexpr qint64 kPlaylistLookBytes = 64 * 1024;

}  // namespace

int WebVideoDevice::isHlsPlaylist(const QString& contentType, const QByteArray& head, bool whole) {
    const QByteArray text = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
    if (text.size() < 7) return whole ? 0 : -1;
    if (!text.startsWith("#EXTM3U")) return 0;
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type == QLatin1String("application/vnd.apple.mpegurl") || type == QLatin1String("application/x-mpegurl") ||
        type == QLatin1String("audio/mpegurl"))
        return 1;
    // The tags the media back-end itself tells an HLS playlist by.
    for (const char* tag : {"#EXT-X-STREAM-INF:", "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:"})
        if (text.left(kPlaylistLookBytes).contains(tag)) return 1;
    return whole || text.size() >= kPlaylistLookBytes ? 0 : -1;
}

// What the device and its fetcher share, under `mutex`.
struct WebVideoShared {
    QMutex mutex;
    QWaitCondition changed;  // bytes, an end, an interrupt
    qint64 holdBytes = WebVideoDevice::kHoldBytes;
    qint64 aheadBytes = WebVideoDevice::kAheadBytes;
    int guiWaitMs = WebVideoDevice::kGuiWaitMs;

    QByteArray head;          // the file's first bytes, held for good
    QByteArray window;        // the file's bytes from windowStart on
    qint64 windowStart = 0;
    qint64 fetchStart = 0;    // where the running (or last) fetch began
    bool fetchEnded = false;  // it will bring no more bytes
    QString fetchError;       // why it ended early
    qint64 wantFrom = -1;     // a fetch from here has been asked for
    bool paused = false;      // the fetcher waits for the reader to make room

    qint64 total = -1;  // the file's length, when the server said
    bool sequential = true;
    QString contentType;

    qint64 readPos = 0;
    bool interrupted = false;
    WebVideoFetcher* fetcher = nullptr;  // null once the fetch is being torn down

    bool guiBurst = false;  // a wait on the owner's thread has begun since it last ran its events
    QDeadlineTimer guiDeadline;

    qint64 fetchEnd() const { return windowStart + window.size(); }
    qint64 held() const { return head.size() + window.size(); }
};

// The fetching half, on the device's worker thread.
class WebVideoFetcher : public QObject {
    Q_OBJECT
public:
    WebVideoFetcher(const QUrl& url, int stallMs, std::shared_ptr<WebVideoShared> shared)
        : url_(url), stallMs_(stallMs), s_(std::move(shared)) {}

    void begin() {
        network_ = new QNetworkAccessManager(this);
        stall_ = new QTimer(this);
        stall_->setSingleShot(true);
        stall_->setInterval(stallMs_);
        connect(stall_, &QTimer::timeout, this, [this] {
            failWith(TransferGuard::silenceText(stallMs_));
        });
        fetch(0);
    }

    // A fresh fetch from `from`: what the window held goes.
    void fetch(qint64 from) {
        dropReply();
        {
            QMutexLocker lock(&s_->mutex);
            s_->window.clear();
            s_->window.squeeze();
            s_->windowStart = from;
            s_->fetchStart = from;
            s_->fetchEnded = false;
            s_->fetchError.clear();
            s_->wantFrom = -1;
            s_->paused = false;
        }
        from_ = from;
        replyDone_ = false;
        statusSeen_ = false;
        tlsRefusal_.clear();
        QNetworkRequest request(url_);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Offsets are the file's own: nothing may be decoded on the way.
        request.setRawHeader("Accept-Encoding", "identity");
        if (from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + "-");
        request.setSslConfiguration(TransferGuard::verifiedTls());
        reply_ = network_->get(request);
        reply_->setReadBufferSize(kReplyBufferBytes);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &WebVideoFetcher::onHeaders);
        connect(reply_, &QNetworkReply::readyRead, this, &WebVideoFetcher::pump);
        connect(reply_, &QNetworkReply::finished, this, &WebVideoFetcher::onFinished);
        connect(reply_, &QNetworkReply::sslErrors, this,
                [this](const QList<QSslError>& errors) { tlsRefusal_ = TransferGuard::certificateRefusal(errors); });
        stall_->start();
    }

    // Takes what the reply holds, as far as the reader has room for it.
    void pump() {
        if (!reply_) return;
        bool grew = false;
        bool paused = false;
        {
            QMutexLocker lock(&s_->mutex);
            while (reply_->bytesAvailable() > 0) {
                const qint64 ahead = s_->fetchEnd() - qMax(s_->readPos, s_->windowStart);
                const qint64 room = s_->aheadBytes - ahead;
                if (room <= 0) break;
                const QByteArray bytes = reply_->read(qMin(room, reply_->bytesAvailable()));
                if (bytes.isEmpty()) break;
                if (s_->head.size() == s_->fetchEnd() && s_->head.size() < s_->holdBytes)
                    s_->head.append(bytes.left(s_->holdBytes - s_->head.size()));
                s_->window.append(bytes);
                grew = true;
            }
            trimLocked();
            // No room: the reader is behind, not the server.
            paused = s_->paused = reply_->bytesAvailable() > 0;
            if (grew) s_->changed.wakeAll();
        }
        if (paused || replyDone_)
            stall_->stop();
        else
            stall_->start();
        if (foundPlaylist()) return;
        if (replyDone_ && reply_->bytesAvailable() == 0) endFetch(QString());
        else if (!ready_) checkReady();
    }

signals:
    void readyToPlay();
    void playlistFound(QUrl url);
    void failedToOpen(QString message);

public:
    // Back on the owner's thread, with nothing left running here.
    void shutdown(QThread* owner) {
        dropReply();
        delete stall_;
        stall_ = nullptr;
        delete network_;
        network_ = nullptr;
        moveToThread(owner);
    }

private:
    void onHeaders() {
        if (!reply_) return;
        const QVariant statusValue = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid()) return;
        const int status = statusValue.toInt();
        if (status >= 300 && status < 400) return;  // a redirect being followed
        const QString phrase =
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified().left(100);
        const QString replied = QStringLiteral("The server replied: %1 %2").arg(status).arg(phrase).trimmed();
        if (status >= 400 || (status != 200 && status != 206)) {
            failWith(replied);
            return;
        }
        const QByteArray range = reply_->rawHeader("Content-Range");
        qint64 rangeStart = 0;
        qint64 total = -1;
        if (status == 206) {
            // "bytes a-b/total"
            const QByteArray spec = range.mid(range.indexOf(' ') + 1);
            rangeStart = spec.left(spec.indexOf('-')).toLongLong();
            const QByteArray length = spec.mid(spec.indexOf('/') + 1);
            if (length != "*") total = length.toLongLong();
        } else {
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) total = length.toLongLong();
        }
        if (rangeStart != from_) {
            // A server that does not seek answers with the file from its start.
            failWith(QStringLiteral("The server did not send the part of the file asked for (%1)").arg(replied));
            return;
        }
        statusSeen_ = true;
        QMutexLocker lock(&s_->mutex);
        if (from_ == 0 || s_->total < 0) s_->total = total;
        if (from_ == 0) s_->contentType = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
    }

    void onFinished() {
        if (!reply_) return;
        const QNetworkReply::NetworkError error = reply_->error();
        // A connection closed mid-body is told by the bytes that came.
        if (error != QNetworkReply::NoError &&
            !(error == QNetworkReply::RemoteHostClosedError && tlsRefusal_.isEmpty() && statusSeen_)) {
            failWith(tlsRefusal_.isEmpty() ? reply_->errorString() : tlsRefusal_);
            return;
        }
        replyDone_ = true;
        pump();
    }

    // The body's start, until it tells whether the file is an HLS playlist,
    // which the back-end would not read from the device alone: it fetches
    // the playlist's segments itself.
    bool foundPlaylist() {
        if (ready_ || from_ != 0 || playlistTold_) return false;
        QByteArray head;
        QString type;
        {
            QMutexLocker lock(&s_->mutex);
            head = s_->head.left(kPlaylistLookBytes);
            type = s_->contentType;
        }
        const bool whole = replyDone_ && reply_->bytesAvailable() == 0;
        const int playlist = WebVideoDevice::isHlsPlaylist(type, head, whole);
        playlistTold_ = playlist >= 0;
        if (playlist != 1) return false;
        ready_ = true;  // one report only
        const QUrl url = reply_->url();
        stall_->stop();
        dropReply();
        emit playlistFound(url);
        return true;
    }

    // Drops the reader's old bytes, keeping kBehindBytes behind it and
    // nothing the held first part has already.
    void trimLocked() {
        const qint64 keepFrom =
            qMin(s_->fetchEnd(), qMax<qint64>(s_->head.size(), s_->readPos - WebVideoDevice::kBehindBytes));
        const qint64 drop = keepFrom - s_->windowStart;
        if (drop >= kTrimStepBytes || (drop > 0 && drop == s_->window.size())) {
            s_->window.remove(0, drop);
            s_->windowStart += drop;
        }
    }

    void checkReady() {
        QMutexLocker lock(&s_->mutex);
        qint64 need = s_->holdBytes;
        const qint64 mp4 = mp4OpenBytes(s_->head);
        if (mp4 == 0 && s_->head.size() < s_->holdBytes) return;
        if (mp4 > 0) need = qMin(need, mp4);
        if (s_->total >= 0) need = qMin(need, s_->total);
        if (s_->head.size() < need) return;
        // Many servers take range requests without saying so: a seek is
        // tried, and one the server does not answer fails then.
        s_->sequential = s_->total < 0;
        ready_ = true;
        lock.unlock();
        emit readyToPlay();
    }

    void endFetch(const QString& error) {
        if (stall_) stall_->stop();
        QString reason = error;
        {
            QMutexLocker lock(&s_->mutex);
            if (reason.isEmpty() && s_->total >= 0 && s_->fetchEnd() < s_->total)
                reason = QStringLiteral("The server closed the connection after %1 of %2 bytes")
                             .arg(s_->fetchEnd())
                             .arg(s_->total);
            if (reason.isEmpty() && !ready_) {
                // The whole file is held: it is as long as what came.
                s_->total = s_->fetchEnd();
                s_->sequential = false;
            }
            s_->fetchEnded = true;
            s_->fetchError = reason;
            s_->changed.wakeAll();
        }
        dropReply();
        if (ready_) return;
        ready_ = true;  // one report only
        if (reason.isEmpty())
            emit readyToPlay();
        else
            emit failedToOpen(reason);
    }

    void failWith(const QString& reason) { endFetch(reason.isEmpty() ? QStringLiteral("the fetch failed") : reason); }

    void dropReply() {
        if (!reply_) return;
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

    QUrl url_;
    int stallMs_;
    std::shared_ptr<WebVideoShared> s_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTimer* stall_ = nullptr;
    qint64 from_ = 0;
    bool replyDone_ = false;
    bool statusSeen_ = false;  // the reply's status was one to read the body of
    bool ready_ = false;
    bool playlistTold_ = false;  // the body's start told whether it is an HLS playlist
    QString tlsRefusal_;
};

WebVideoDevice::WebVideoDevice(const QUrl& url, int stallLimitMs, QObject* parent)
    : QIODevice(parent), url_(url), stallLimitMs_(stallLimitMs), shared_(std::make_shared<WebVideoShared>()) {}

WebVideoDevice::~WebVideoDevice() {
    WebVideoDevice::close();
}

void WebVideoDevice::setLimits(qint64 holdBytes, qint64 aheadBytes, int guiWaitMs) {
    QMutexLocker lock(&shared_->mutex);
    shared_->holdBytes = holdBytes;
    shared_->aheadBytes = aheadBytes;
    shared_->guiWaitMs = guiWaitMs;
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
    connect(fetcher_, &WebVideoFetcher::readyToPlay, this, &WebVideoDevice::onFetcherReady, Qt::QueuedConnection);
    connect(fetcher_, &WebVideoFetcher::playlistFound, this, &WebVideoDevice::onFetcherPlaylist, Qt::QueuedConnection);
    connect(fetcher_, &WebVideoFetcher::failedToOpen, this, &WebVideoDevice::onFetcherFailed, Qt::QueuedConnection);
    thread_->start();
    QMetaObject::invokeMethod(fetcher_, &WebVideoFetcher::begin, Qt::QueuedConnection);
}

void WebVideoDevice::onFetcherReady() {
    if (reported_ || !thread_) return;
    reported_ = true;
    // Opened only now: whether the device is sequential is known, and the
    // base class keeps the answer from the first read or seek on.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit ready();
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

void WebVideoDevice::interruptReads() {
    QMutexLocker lock(&shared_->mutex);
    shared_->interrupted = true;
    shared_->changed.wakeAll();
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
    stopFetcher();
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->head.clear();
        shared_->window.clear();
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
        const bool held = pos < s.head.size() || (pos >= s.windowStart && pos <= s.fetchEnd() + kNearBytes);
        // The fetch for a far position starts now, not at the first read.
        if (!held && s.wantFrom != pos && s.fetcher && !s.interrupted) {
            s.wantFrom = pos;
            WebVideoFetcher* f = s.fetcher;
            QMetaObject::invokeMethod(f, [f, pos] { f->fetch(pos); }, Qt::QueuedConnection);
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
    const WebVideoShared& s = *shared_;
    if (s.readPos < s.head.size()) return s.head.size() - s.readPos;
    if (s.readPos >= s.windowStart && s.readPos < s.fetchEnd()) return s.fetchEnd() - s.readPos;
    return 0;
}

QString WebVideoDevice::contentType() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->contentType;
}

qint64 WebVideoDevice::heldBytes() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->held();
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
        const char* from = nullptr;
        qint64 n = 0;
        if (pos < s.head.size()) {
            from = s.head.constData() + pos;
            n = s.head.size() - pos;
        } else if (pos >= s.windowStart && pos < s.fetchEnd()) {
            from = s.window.constData() + (pos - s.windowStart);
            n = s.fetchEnd() - pos;
        }
        if (from) {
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
        const bool coming = pos >= s.fetchEnd() && pos <= s.fetchEnd() + kNearBytes && !s.fetchEnded;
        if (!coming) {
            if (s.fetchEnded && s.fetchError.isEmpty() && s.total < 0 && pos >= s.fetchEnd()) return 0;
            // Elsewhere in the file, or where the fetch ended early: a new
            // fetch from here, unless one from here has just failed.
            const bool failedHere = s.fetchEnded && s.fetchStart == pos && s.fetchEnd() == pos;
            if (s.total < 0 || failedHere || !s.fetcher) return -1;
            if (s.wantFrom != pos) {
                s.wantFrom = pos;
                WebVideoFetcher* f = s.fetcher;
                QMetaObject::invokeMethod(f, [f, pos] { f->fetch(pos); }, Qt::QueuedConnection);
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
            s.changed.wait(&s.mutex, backstop);
        }
    }
}

qint64 WebVideoDevice::writeData(const char*, qint64) {
    return -1;
}

}  // namespace qln

#include "WebVideoDevice.moc"
