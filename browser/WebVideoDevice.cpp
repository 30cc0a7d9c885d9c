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

#include "browser/DemuxRehearsal.h"
#include "browser/HeldRuns.h"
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
// How far the second fetch runs ahead of the rehearsal's reads in it.
constexpr qint64 kSideAheadBytes = 1024 * 1024;

// What a reply's headers say of a fetch from `from`.
struct Answer {
    bool pending = true;  // no status yet, or a redirect being followed
    QString problem;      // why its body is not the file from `from`
    qint64 total = -1;    // the file's length, when said
};

Answer readAnswer(QNetworkReply* reply, qint64 from) {
    Answer answer;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) return answer;
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400) return answer;
    answer.pending = false;
    const QString phrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified().left(100);
    const QString replied = QStringLiteral("The server replied: %1 %2").arg(status).arg(phrase).trimmed();
    if (status != 200 && status != 206) {
        answer.problem = replied;
        return answer;
    }
    qint64 rangeStart = 0;
    if (status == 206) {
        // "bytes a-b/total"
        const QByteArray range = reply->rawHeader("Content-Range");
        const QByteArray spec = range.mid(range.indexOf(' ') + 1);
        rangeStart = spec.left(spec.indexOf('-')).toLongLong();
        const QByteArray length = spec.mid(spec.indexOf('/') + 1);
        if (length != "*") answer.total = length.toLongLong();
    } else {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) answer.total = length.toLongLong();
    }
    // A server that does not seek answers with the file from its start.
    if (rangeStart != from)
        answer.problem = QStringLiteral("The server did not send the part of the file asked for (%1)").arg(replied);
    return answer;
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

// What the device, its fetcher and its rehearsal share, under `mutex`.
struct WebVideoShared {
    QMutex mutex;
    QWaitCondition changed;  // bytes, an end, an interrupt, a seek asked for
    qint64 holdBytes = WebVideoDevice::kHoldBytes;
    qint64 aheadBytes = WebVideoDevice::kAheadBytes;
    int guiWaitMs = WebVideoDevice::kGuiWaitMs;
    qint64 openHoldBytes = WebVideoDevice::kOpenHoldBytes;

    QByteArray head;          // the file's first bytes, held for good
    QByteArray window;        // the file's bytes from windowStart on
    qint64 windowStart = 0;
    qint64 fetchStart = 0;    // where the running (or last) fetch began
    bool fetchEnded = false;  // it will bring no more bytes
    QString fetchError;       // why it ended early
    qint64 wantFrom = -1;     // a fetch from here has been asked for
    bool paused = false;      // the fetcher waits for the reader to make room
    bool answered = false;    // the first fetch's body is coming
    bool notPlaylist = false;  // its start shows it is not an HLS playlist

    qint64 total = -1;  // the file's length, when the server said
    bool sequential = true;
    QString contentType;

    // The second fetch, of what the rehearsal reads away from the first.
    QByteArray side;
    qint64 sideStart = 0;
    bool sideEnded = true;
    QString sideError;
    qint64 sideWant = -1;  // the second fetch runs, or has been asked to run, from here
    bool sidePaused = false;
    qint64 sideReadPos = 0;

    HeldRuns kept;      // what opening reads past the first part: held for good
    HeldRuns seekKept;  // what the last rehearsed seek read
    bool rehearsing = false;   // the rehearsal has begun: length and sequential are fixed
    bool seekingNow = false;   // it reads for a seek, not for the open
    qint64 rehearsalPos = 0;   // where it last read the first fetch's bytes
    qint64 lastReadFrom = 0;   // its last read: its read buffer may hold it still
    qint64 lastReadTo = 0;
    QString rehearsalError;    // why a read it needed could not be had
    qint64 pendingSeek = -1;
    bool handedOver = false;   // the media player reads now

    qint64 readPos = 0;
    bool interrupted = false;
    int waiting = 0;  // reads on other threads waiting for the server
    WebVideoFetcher* fetcher = nullptr;  // null once the fetch is being torn down

    bool guiBurst = false;  // a wait on the owner's thread has begun since it last ran its events
    QDeadlineTimer guiDeadline;

    qint64 fetchEnd() const { return windowStart + window.size(); }
    qint64 sideEnd() const { return sideStart + side.size(); }
    // Where the reader of the first fetch is: the rehearsal's until the media player has the device.
    qint64 leadPos() const { return handedOver ? readPos : rehearsalPos; }
    qint64 held() const { return head.size() + window.size() + kept.bytes() + seekKept.bytes() + side.size(); }
    // The rehearsal may begin once the file's length is known, or known not
    // to be said, and the file is known not to be a playlist.
    bool rehearsable() const {
        return answered && notPlaylist && (total >= 0 || fetchEnded || head.size() >= holdBytes);
    }

    // The bytes held at `pos` for the media player, from the longest run of
    // them (`n` bytes), or null.
    const char* heldAt(qint64 pos, qint64* n) const {
        const char* best = nullptr;
        *n = 0;
        const auto consider = [&](const char* at, qint64 run) {
            if (at && run > *n) {
                best = at;
                *n = run;
            }
        };
        if (pos < head.size()) consider(head.constData() + pos, head.size() - pos);
        for (const HeldRuns* runs : {&kept, &seekKept}) {
            qint64 run = 0;
            const char* at = runs->find(pos, &run);
            consider(at, run);
        }
        if (pos >= windowStart && pos < fetchEnd()) consider(window.constData() + (pos - windowStart), fetchEnd() - pos);
        return best;
    }
    // The first byte at or after `pos` that is not held.
    qint64 firstMissing(qint64 pos) const {
        qint64 n = 0;
        while (heldAt(pos, &n)) pos += n;
        return pos;
    }
};

// The fetching half, on the device's worker thread: the main fetch, which
// the media player's reads drive, and a second one for the rehearsal's reads
// elsewhere in the file.
class WebVideoFetcher : public QObject {
    Q_OBJECT
public:
    WebVideoFetcher(const QUrl& url, int stallMs, std::shared_ptr<WebVideoShared> shared)
        : url_(url), stallMs_(stallMs), s_(std::move(shared)) {}

    void begin() {
        network_ = new QNetworkAccessManager(this);
        stall_ = silenceTimer([this] { failWith(TransferGuard::silenceText(stallMs_)); });
        sideStall_ = silenceTimer([this] { endSide(TransferGuard::silenceText(stallMs_)); });
        fetch(0);
    }

    // A fresh fetch from `from`: what the window held goes.
    void fetch(qint64 from) {
        dropReply(reply_);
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
        reply_ = get(from, &tlsRefusal_);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &WebVideoFetcher::onHeaders);
        connect(reply_, &QNetworkReply::readyRead, this, &WebVideoFetcher::pump);
        connect(reply_, &QNetworkReply::finished, this, &WebVideoFetcher::onFinished);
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
                const qint64 ahead = s_->fetchEnd() - qMax(s_->leadPos(), s_->windowStart);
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
    }

    // A second fetch, from `from`, for the rehearsal; it runs beside the
    // first, which stays where the media player reads.
    void sideFetch(qint64 from) {
        dropReply(side_);
        {
            QMutexLocker lock(&s_->mutex);
            s_->side.clear();
            s_->side.squeeze();
            s_->sideStart = from;
            s_->sideReadPos = from;
            s_->sideEnded = false;
            s_->sideError.clear();
            s_->sideWant = from;
            s_->sidePaused = false;
        }
        sideFrom_ = from;
        sideDone_ = false;
        sideStatusSeen_ = false;
        sideTlsRefusal_.clear();
        side_ = get(from, &sideTlsRefusal_);
        connect(side_, &QNetworkReply::metaDataChanged, this, [this] {
            const Answer answer = readAnswer(side_, sideFrom_);
            if (answer.pending) return;
            if (!answer.problem.isEmpty()) return endSide(answer.problem);
            sideStatusSeen_ = true;
        });
        connect(side_, &QNetworkReply::readyRead, this, &WebVideoFetcher::pumpSide);
        connect(side_, &QNetworkReply::finished, this, [this] {
            if (!closedWell(side_, sideStatusSeen_, sideTlsRefusal_)) return endSide(errorOf(side_, sideTlsRefusal_));
            sideDone_ = true;
            pumpSide();
        });
        sideStall_->start();
    }

    // Takes what the second reply holds, as far as the rehearsal has room for it.
    void pumpSide() {
        if (!side_) return;
        bool paused = false;
        {
            QMutexLocker lock(&s_->mutex);
            bool grew = false;
            while (side_->bytesAvailable() > 0) {
                const qint64 room = kSideAheadBytes - (s_->sideEnd() - s_->sideReadPos);
                if (room <= 0) break;
                const QByteArray bytes = side_->read(qMin(room, side_->bytesAvailable()));
                if (bytes.isEmpty()) break;
                s_->side.append(bytes);
                grew = true;
            }
            // What the rehearsal has read it keeps itself.
            const qint64 read = s_->sideReadPos - s_->sideStart;
            if (read >= kTrimStepBytes || (read > 0 && read == s_->side.size())) {
                s_->side.remove(0, read);
                s_->sideStart += read;
            }
            paused = s_->sidePaused = side_->bytesAvailable() > 0;
            if (grew) s_->changed.wakeAll();
        }
        if (paused || sideDone_)
            sideStall_->stop();
        else
            sideStall_->start();
        if (sideDone_ && side_->bytesAvailable() == 0) endSide(QString());
    }

    // The rehearsal needs the second fetch no more.
    void endSideFetch() { endSide(QString()); }

signals:
    void playlistFound(QUrl url);
    void failedToOpen(QString message);

public:
    // Back on the owner's thread, with nothing left running here.
    void shutdown(QThread* owner) {
        dropReply(reply_);
        dropReply(side_);
        delete stall_;
        stall_ = nullptr;
        delete sideStall_;
        sideStall_ = nullptr;
        delete network_;
        network_ = nullptr;
        moveToThread(owner);
    }

private:
    QTimer* silenceTimer(const std::function<void()>& onSilence) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(stallMs_);
        connect(timer, &QTimer::timeout, this, onSilence);
        return timer;
    }

    QNetworkReply* get(qint64 from, QString* tlsRefusal) {
        QNetworkRequest request(url_);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Offsets are the file's own: nothing may be decoded on the way.
        request.setRawHeader("Accept-Encoding", "identity");
        if (from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + "-");
        request.setSslConfiguration(TransferGuard::verifiedTls());
        QNetworkReply* reply = network_->get(request);
        reply->setReadBufferSize(kReplyBufferBytes);
        connect(reply, &QNetworkReply::sslErrors, this, [tlsRefusal](const QList<QSslError>& errors) {
            *tlsRefusal = TransferGuard::certificateRefusal(errors);
        });
        return reply;
    }

    // A reply that ended: whether without a fault (a connection closed
    // mid-body is told by the bytes that came).
    static bool closedWell(QNetworkReply* reply, bool statusSeen, const QString& tlsRefusal) {
        const QNetworkReply::NetworkError error = reply->error();
        return error == QNetworkReply::NoError ||
               (error == QNetworkReply::RemoteHostClosedError && tlsRefusal.isEmpty() && statusSeen);
    }
    static QString errorOf(QNetworkReply* reply, const QString& tlsRefusal) {
        return tlsRefusal.isEmpty() ? reply->errorString() : tlsRefusal;
    }

    void onHeaders() {
        if (!reply_) return;
        const Answer answer = readAnswer(reply_, from_);
        if (answer.pending) return;
        if (!answer.problem.isEmpty()) {
            failWith(answer.problem);
            return;
        }
        statusSeen_ = true;
        QMutexLocker lock(&s_->mutex);
        if (!s_->rehearsing && (from_ == 0 || s_->total < 0)) s_->total = answer.total;
        if (from_ == 0) {
            s_->contentType = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
            s_->answered = true;
            s_->changed.wakeAll();
        }
    }

    void onFinished() {
        if (!reply_) return;
        if (!closedWell(reply_, statusSeen_, tlsRefusal_)) {
            failWith(errorOf(reply_, tlsRefusal_));
            return;
        }
        replyDone_ = true;
        pump();
    }

    // The body's start, until it tells whether the file is an HLS playlist:
    // the rehearsal waits for it. A playlist is not the device's to play (the
    // back-end would fetch its segments itself): it is reported instead.
    bool foundPlaylist() {
        if (from_ != 0 || playlistTold_) return false;
        QByteArray head;
        QString type;
        {
            QMutexLocker lock(&s_->mutex);
            head = s_->head.left(kPlaylistLookBytes);
            type = s_->contentType;
        }
        const int playlist = WebVideoDevice::isHlsPlaylist(type, head, replyDone_ && reply_->bytesAvailable() == 0);
        if (playlist < 0) return false;
        playlistTold_ = true;
        if (playlist == 0) {
            QMutexLocker lock(&s_->mutex);
            s_->notPlaylist = true;
            s_->changed.wakeAll();
            return false;
        }
        const QUrl url = reply_->url();
        stall_->stop();
        dropReply(reply_);
        emit playlistFound(url);
        return true;
    }

    // Drops the reader's old bytes, keeping kBehindBytes behind it and
    // nothing the held first part has already.
    void trimLocked() {
        const qint64 keepFrom =
            qMin(s_->fetchEnd(), qMax<qint64>(s_->head.size(), s_->leadPos() - WebVideoDevice::kBehindBytes));
        const qint64 drop = keepFrom - s_->windowStart;
        if (drop >= kTrimStepBytes || (drop > 0 && drop == s_->window.size())) {
            s_->window.remove(0, drop);
            s_->windowStart += drop;
        }
    }

    void endFetch(const QString& error) {
        if (stall_) stall_->stop();
        QString reason = error;
        bool beforeHandOver = false;
        {
            QMutexLocker lock(&s_->mutex);
            if (reason.isEmpty() && s_->total >= 0 && s_->fetchEnd() < s_->total)
                reason = QStringLiteral("The server closed the connection after %1 of %2 bytes")
                             .arg(s_->fetchEnd())
                             .arg(s_->total);
            if (reason.isEmpty() && !s_->rehearsing && s_->total < 0) {
                // The whole file is held: it is as long as what came.
                s_->total = s_->fetchEnd();
            }
            s_->fetchEnded = true;
            s_->fetchError = reason;
            beforeHandOver = !s_->handedOver;
            s_->changed.wakeAll();
        }
        dropReply(reply_);
        if (!reason.isEmpty() && beforeHandOver && !failed_) {
            failed_ = true;  // one report only
            emit failedToOpen(reason);
        }
    }

    void failWith(const QString& reason) { endFetch(reason.isEmpty() ? QStringLiteral("the fetch failed") : reason); }

    void endSide(const QString& error) {
        if (sideStall_) sideStall_->stop();
        {
            QMutexLocker lock(&s_->mutex);
            QString reason = error;
            if (reason.isEmpty() && sideDone_ && s_->total >= 0 && s_->sideEnd() < s_->total)
                reason = QStringLiteral("The server closed the connection after %1 of %2 bytes")
                             .arg(s_->sideEnd())
                             .arg(s_->total);
            s_->sideEnded = true;
            s_->sideError = reason;
            s_->sideWant = -1;
            s_->changed.wakeAll();
        }
        dropReply(side_);
    }

    void dropReply(QNetworkReply*& slot) {
        if (!slot) return;
        QNetworkReply* reply = slot;
        slot = nullptr;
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
    bool failed_ = false;
    bool playlistTold_ = false;  // the body's start told whether it is an HLS playlist
    QString tlsRefusal_;
    QNetworkReply* side_ = nullptr;
    QTimer* sideStall_ = nullptr;
    qint64 sideFrom_ = 0;
    bool sideDone_ = false;
    bool sideStatusSeen_ = false;
    QString sideTlsRefusal_;
};

WebVideoDevice::WebVideoDevice(const QUrl& url, int stallLimitMs, QObject* parent)
    : QIODevice(parent), url_(url), stallLimitMs_(stallLimitMs), shared_(std::make_shared<WebVideoShared>()) {}

WebVideoDevice::~WebVideoDevice() {
    WebVideoDevice::close();
}

void WebVideoDevice::setLimits(qint64 holdBytes, qint64 aheadBytes, int guiWaitMs, qint64 openHoldBytes) {
    QMutexLocker lock(&shared_->mutex);
    shared_->holdBytes = holdBytes;
    shared_->aheadBytes = aheadBytes;
    shared_->guiWaitMs = guiWaitMs;
    shared_->openHoldBytes = openHoldBytes;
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
}

// On the rehearsal's thread: opens the file as the media player will, then
// rehearses each seek asked for, until the device closes.
void WebVideoDevice::rehearse() {
    WebVideoShared& s = *shared_;
    qint64 size = -1;
    {
        QMutexLocker lock(&s.mutex);
        while (!s.interrupted && !s.rehearsable()) s.changed.wait(&s.mutex);
        if (s.interrupted) return;
        // Many servers take range requests without saying so: a seek is
        // tried, and one the server does not answer fails then.
        s.sequential = s.total < 0;
        s.rehearsing = true;
        size = s.sequential ? -1 : s.total;
    }
    DemuxRehearsal rehearsal([this](qint64 pos, char* data, qint64 len) { return rehearsalRead(pos, data, len); },
                             size, url_.toString(QUrl::PreferLocalFile).toUtf8());
    rehearsal.open();
    endSideFetch();
    QMetaObject::invokeMethod(this, &WebVideoDevice::onRehearsed, Qt::QueuedConnection);
    while (true) {
        qint64 ms = -1;
        {
            QMutexLocker lock(&s.mutex);
            while (!s.interrupted && s.pendingSeek < 0) s.changed.wait(&s.mutex);
            if (s.interrupted) return;
            std::swap(ms, s.pendingSeek);
            // What the rehearsal's read buffer may still hold is kept: it
            // reads no more of it.
            HeldRuns last;
            for (qint64 pos = s.lastReadFrom, n = 0; pos < s.lastReadTo; pos += n) {
                const char* at = s.heldAt(pos, &n);
                if (!at) break;
                n = qMin(n, s.lastReadTo - pos);
                last.add(pos, at, n);
            }
            s.seekKept = last;
            s.seekingNow = true;
            s.rehearsalError.clear();
        }
        rehearsal.seek(ms);
        endSideFetch();
        QMetaObject::invokeMethod(
            this,
            [this, ms] {
                QMutexLocker lock(&shared_->mutex);
                // A later seek is on its way.
                if (shared_->pendingSeek >= 0) return;
                lock.unlock();
                emit seekPrepared(ms);
            },
            Qt::QueuedConnection);
    }
}

void WebVideoDevice::endSideFetch() {
    QMutexLocker lock(&shared_->mutex);
    if (WebVideoFetcher* f = shared_->fetcher)
        QMetaObject::invokeMethod(f, &WebVideoFetcher::endSideFetch, Qt::QueuedConnection);
}

// On the rehearsal's thread: its reads are served as the media player's
// will be, and whatever they are served is kept for it.
qint64 WebVideoDevice::rehearsalRead(qint64 pos, char* data, qint64 len) {
    WebVideoShared& s = *shared_;
    QMutexLocker lock(&s.mutex);
    const QDeadlineTimer backstop(stallLimitMs_ + 1000);
    while (true) {
        if (s.interrupted) return -1;
        if (s.total >= 0 && pos >= s.total) return 0;
        qint64 n = 0;
        const char* from = s.heldAt(pos, &n);
        const bool inSide = !from && pos >= s.sideStart && pos < s.sideEnd();
        if (inSide) {
            from = s.side.constData() + (pos - s.sideStart);
            n = s.sideEnd() - pos;
        }
        if (from) {
            n = qMin(n, len);
            std::memcpy(data, from, size_t(n));
            HeldRuns& keep = s.seekingNow ? s.seekKept : s.kept;
            const qint64 inHead = qBound<qint64>(0, s.head.size() - pos, n);
            keep.add(pos + inHead, data + inHead, n - inHead);
            if (keep.bytes() > s.openHoldBytes) {
                const qint64 mib = 1024 * 1024;
                s.rehearsalError = QStringLiteral("Opening the file needs more than %1 of it held")
                                       .arg(s.openHoldBytes % mib ? QString("%1 KiB").arg(s.openHoldBytes / 1024)
                                                                  : QString("%1 MiB").arg(s.openHoldBytes / mib));
                return -1;
            }
            s.lastReadFrom = pos;
            s.lastReadTo = pos + n;
            WebVideoFetcher* f = s.fetcher;
            if (inSide) {
                s.sideReadPos = pos + n;
                if (s.sidePaused && f) {
                    s.sidePaused = false;
                    QMetaObject::invokeMethod(f, &WebVideoFetcher::pumpSide, Qt::QueuedConnection);
                }
            } else if (!s.handedOver && pos < s.fetchEnd()) {
                // Reading the first fetch, it leads it until the hand-over.
                s.rehearsalPos = pos + n;
                if (s.paused && f) {
                    s.paused = false;
                    QMetaObject::invokeMethod(f, &WebVideoFetcher::pump, Qt::QueuedConnection);
                }
            }
            return n;
        }
        if (s.sequential) {
            // Only the first fetch brings bytes, in order.
            if (s.fetchEnded) {
                s.rehearsalError = s.fetchError;
                return s.fetchError.isEmpty() ? 0 : -1;
            }
        } else {
            const bool mainComing =
                !s.fetchEnded && !s.paused && pos >= s.fetchEnd() && pos <= s.fetchEnd() + kNearBytes;
            const bool sideComing = !s.sideEnded && pos >= s.sideStart && pos <= s.sideEnd() + kNearBytes;
            if (s.sideEnded && s.sideStart == pos && s.sideEnd() == pos && !s.sideError.isEmpty()) {
                s.rehearsalError = s.sideError;
                return -1;
            }
            if (sideComing && pos > s.sideReadPos) {
                // Skipped ahead within it: what it passed over need not be kept for it.
                s.sideReadPos = pos;
                if (s.sidePaused && s.fetcher) {
                    s.sidePaused = false;
                    QMetaObject::invokeMethod(s.fetcher, &WebVideoFetcher::pumpSide, Qt::QueuedConnection);
                }
            }
            if (!mainComing && !sideComing && s.sideWant != pos && s.fetcher) {
                s.sideWant = pos;
                WebVideoFetcher* f = s.fetcher;
                QMetaObject::invokeMethod(f, [f, pos] { f->sideFetch(pos); }, Qt::QueuedConnection);
            }
        }
        if (backstop.hasExpired()) {
            s.rehearsalError = TransferGuard::silenceText(stallLimitMs_);
            return -1;
        }
        s.changed.wait(&s.mutex, backstop);
    }
}

void WebVideoDevice::onRehearsed() {
    if (reported_ || !thread_) return;
    reported_ = true;
    QString error;
    {
        QMutexLocker lock(&shared_->mutex);
        error = shared_->rehearsalError;
        if (error.isEmpty()) {
            shared_->handedOver = true;
            shared_->readPos = 0;
        }
    }
    // A file the media player will not open either is handed over all the
    // same: it reads only what the rehearsal held, and says why itself.
    if (!error.isEmpty()) {
        emit failed(error);
        return;
    }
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
        const bool coming = missing >= s.windowStart && missing <= s.fetchEnd() + kNearBytes && !s.fetchEnded;
        if (!coming && (s.total < 0 || missing < s.total) && s.wantFrom != missing && s.fetcher && !s.interrupted &&
            s.handedOver) {
            s.wantFrom = missing;
            WebVideoFetcher* f = s.fetcher;
            QMetaObject::invokeMethod(f, [f, missing] { f->fetch(missing); }, Qt::QueuedConnection);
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

#include "WebVideoDevice.moc"
