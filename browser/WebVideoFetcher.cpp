/*
 * Pulls one URL over HTTP into the shared state, through a main reply and a second one for the
 * side fetch. begin() makes the network manager and the timers, so it has to run before either
 * fetch. A reply's headers are judged, a pump moves its bytes as far as the reader's room allows,
 * and an end function records how it closed, unless the body proves to be a playlist. Readers see
 * the result in WebVideoShared, under its mutex, and are woken for new bytes and ends. The end
 * functions take that mutex themselves, so they are called with it released.
 */
#include "browser/WebVideoFetcher.h"

#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QThread>
#include <QTimer>

#include "browser/RangeAnswer.h"
#include "browser/TransferGuard.h"
#include "browser/WebVideoDevice.h"
#include "browser/WebVideoShared.h"

namespace qln {

WebVideoFetcher::WebVideoFetcher(const QUrl& url, int stallMs, std::shared_ptr<WebVideoShared> shared)
    : url_(url), stallMs_(stallMs), s_(std::move(shared)) {}

// The manager and the timers are made here, not in the constructor, because a QObject belongs to
// the thread that creates it and this call runs on the worker.
void WebVideoFetcher::begin() {
    network_ = new QNetworkAccessManager(this);
    stall_ = silenceTimer([this] { failWith(TransferGuard::silenceText(stallMs_)); });
    sideStall_ = silenceTimer([this] { endSide(TransferGuard::silenceText(stallMs_)); });
    fetch(0);
}

void WebVideoFetcher::fetch(qint64 from) {
    dropReply(reply_);
    {
        // With the window empty and windowStart at `from`, fetchEnd() equals `from`, so the next
        // bytes appended land at their true file offset. Clearing wantFrom marks the request for a
        // new fetch as taken up.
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
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(false); });
    connect(reply_, &QNetworkReply::readyRead, this, &WebVideoFetcher::pump);
    connect(reply_, &QNetworkReply::finished, this, &WebVideoFetcher::onFinished);
    stall_->start();
}

void WebVideoFetcher::pump() {
    if (!reply_) return;
    bool grew = false;
    bool paused = false;
    {
        QMutexLocker lock(&s_->mutex);
        while (reply_->bytesAvailable() > 0) {
            // Room is counted from the reader, or from the window's start if the reader stands
            // before it. With aheadBytes 1000, a window of 500..1300 and the reader at 700, 600
            // bytes lie ahead and 400 more may come; with the reader at 100, 800 lie ahead and 200
            // may come.
            const qint64 ahead = s_->fetchEnd() - qMax(s_->leadPos(), s_->windowStart);
            const qint64 room = s_->aheadBytes - ahead;
            if (room <= 0) break;
            const QByteArray bytes = reply_->read(qMin(room, reply_->bytesAvailable()));
            if (bytes.isEmpty()) break;
            // The head grows only when it ends exactly where these bytes begin, so it never has a
            // gap. This must precede the append, which moves fetchEnd(). With holdBytes 100 and a
            // head of 90, a read of 30 gives the head 10 and the window all 30.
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
    // Starting a running timer begins its interval anew. While the reader leaves no room the timer
    // rests, or a paused player would be taken for a silent server.
    if (paused || replyDone_)
        stall_->stop();
    else
        stall_->start();
    // A playlist has dropped reply_ by now, so nothing below may touch it. A finished reply ends
    // the fetch only when its buffer is drown empty; until then a later pump() does it.
    if (foundPlaylist()) return;
    if (replyDone_ && reply_->bytesAvailable() == 0) endFetch(QString());
}

void WebVideoFetcher::sideFetch(qint64 from) {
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
    connect(side_, &QNetworkReply::metaDataChanged, this, [this] { onSideHeaders(false); });
    connect(side_, &QNetworkReply::readyRead, this, &WebVideoFetcher::pumpSide);
    // sideDone_ is set before the last pumpSide(), which ends the fetch itself if it can take all
    // that is left. When onSideHeaders() gives false it has already ended the side fetch and
    // dropped the reply.
    connect(side_, &QNetworkReply::finished, this, [this] {
        if (!closedWell(side_, sideStatusSeen_, sideTlsRefusal_)) return endSide(errorOf(side_, sideTlsRefusal_));
        // A reply that ended on a status it never read the body of (a 304).
        if (!sideStatusSeen_ && !onSideHeaders(true)) return;
        sideDone_ = true;
        pumpSide();
    });
    sideStall_->start();
}

void WebVideoFetcher::pumpSide() {
    if (!side_) return;
    bool paused = false;
    {
        QMutexLocker lock(&s_->mutex);
        bool grew = false;
        while (side_->bytesAvailable() > 0) {
            const qint64 room = WebVideoShared::kSideAheadBytes - (s_->sideEnd() - s_->sideReadPos);
            if (room <= 0) break;
            const QByteArray bytes = side_->read(qMin(room, side_->bytesAvailable()));
            if (bytes.isEmpty()) break;
            s_->side.append(bytes);
            grew = true;
        }
        // What the rehearsal has read it keeps itself.
        const qint64 read = s_->sideReadPos - s_->sideStart;
        // Read bytes are cut once they make a full step, or at once when they are the whole
        // buffer. sideStart moves by the same amount, so sideEnd() stays where it was.
        if (read >= WebVideoShared::kTrimStepBytes || (read > 0 && read == s_->side.size())) {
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

// Everything tied to the worker's event loop is deleted before the move, which Qt allows only from
// the thread the object lives in now. The pointers are nulled because the end functions test the
// timers.
void WebVideoFetcher::shutdown(QThread* owner) {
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

QTimer* WebVideoFetcher::silenceTimer(const std::function<void()>& onSilence) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(stallMs_);
    connect(timer, &QTimer::timeout, this, onSilence);
    return timer;
}

// `tlsRefusal` is written from a signal later on, so it must outlive the reply; both callers pass
// a member.
QNetworkReply* WebVideoFetcher::get(qint64 from, QString* tlsRefusal) {
    QNetworkRequest request(url_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Offsets are the file's own: nothing may be decoded on the way.
    request.setRawHeader("Accept-Encoding", "identity");
    // A fetch from 0 asks for the whole file without a range; one from 500 sends "bytes=500-".
    if (from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + "-");
    request.setSslConfiguration(TransferGuard::verifiedTls());
    QNetworkReply* reply = network_->get(request);
    // A bounded buffer makes the network layer stop reading the socket when pump() leaves bytes
    // behind, which is what holds the server back during a pause.
    reply->setReadBufferSize(WebVideoShared::kReplyBufferBytes);
    connect(reply, &QNetworkReply::sslErrors, this,
            [tlsRefusal](const QList<QSslError>& errors) { *tlsRefusal = TransferGuard::certificateRefusal(errors); });
    return reply;
}

// A connection closed by the server passes here once a good status was seen, because endFetch()
// and endSide() compare the bytes that came with the known length.
bool WebVideoFetcher::closedWell(QNetworkReply* reply, bool statusSeen, const QString& tlsRefusal) {
    const QNetworkReply::NetworkError error = reply->error();
    return error == QNetworkReply::NoError ||
           (error == QNetworkReply::RemoteHostClosedError && tlsRefusal.isEmpty() && statusSeen);
}

QString WebVideoFetcher::errorOf(QNetworkReply* reply, const QString& tlsRefusal) {
    if (!tlsRefusal.isEmpty()) return tlsRefusal;
    // A redirect to nowhere (no Location, another scheme): the server's
    // answer says more than the network layer's complaint of it.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::ProtocolUnknownError && status >= 300 && status < 400)
        return RangeAnswer::read(reply, -1, -1, true).problem;
    return reply->errorString();
}

bool WebVideoFetcher::onSideHeaders(bool finished) {
    qint64 knownTotal = -1;
    {
        QMutexLocker lock(&s_->mutex);
        knownTotal = s_->total;
    }
    const RangeAnswer answer = RangeAnswer::read(side_, sideFrom_, knownTotal, finished);
    // Pending is no failure: the status flag stays false, so the finished handler asks again with
    // `finished` set.
    if (answer.pending) return true;
    if (!answer.problem.isEmpty()) {
        endSide(answer.problem);
        return false;
    }
    sideStatusSeen_ = true;
    return true;
}

bool WebVideoFetcher::onHeaders(bool finished) {
    if (!reply_) return false;
    qint64 knownTotal = -1;
    {
        QMutexLocker lock(&s_->mutex);
        // The first answer says the file's length; every later one must agree.
        if (s_->rehearsing || from_ != 0) knownTotal = s_->total;
    }
    const RangeAnswer answer = RangeAnswer::read(reply_, from_, knownTotal, finished);
    if (answer.pending) return true;
    if (!answer.problem.isEmpty()) {
        failWith(answer.problem);
        return false;
    }
    statusSeen_ = true;
    QMutexLocker lock(&s_->mutex);
    // Once the rehearsal has begun the length stays fixed. Before that, a fetch from 0 sets it,
    // and a fetch from elsewhere only fills it in while it is unknown.
    if (!s_->rehearsing && (from_ == 0 || s_->total < 0)) s_->total = answer.total;
    if (from_ == 0) {
        s_->contentType = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
        s_->answered = true;
        s_->changed.wakeAll();
    }
    return true;
}

void WebVideoFetcher::onFinished() {
    if (!reply_) return;
    if (!closedWell(reply_, statusSeen_, tlsRefusal_)) {
        failWith(errorOf(reply_, tlsRefusal_));
        return;
    }
    // A reply that ended on a status it never read the body of (a 304).
    if (!statusSeen_ && !onHeaders(true)) return;
    // Set before pump(), which needs it to end the fetch and to judge a short body as complete.
    replyDone_ = true;
    pump();
}

bool WebVideoFetcher::foundPlaylist() {
    if (from_ != 0 || playlistTold_) return false;
    QByteArray head;
    {
        QMutexLocker lock(&s_->mutex);
        head = s_->head.left(WebVideoDevice::kPlaylistLookBytes);
    }
    // A negative answer means too few bytes to tell, so the question comes up again at the next
    // pump(); zero means no playlist.
    const int playlist = WebVideoDevice::isHlsPlaylist(head, replyDone_ && reply_->bytesAvailable() == 0);
    if (playlist < 0) return false;
    playlistTold_ = true;
    if (playlist == 0) {
        QMutexLocker lock(&s_->mutex);
        s_->notPlaylist = true;
        s_->changed.wakeAll();
        return false;
    }
    // The address is read before the reply goes; it is the one reached after redirects. The signal
    // is sent with the mutex free.
    const QUrl url = reply_->url();
    stall_->stop();
    dropReply(reply_);
    emit playlistFound(url);
    return true;
}

// Needs the mutex held. With kBehindBytes taken as 1000 KiB, a reader at 3800 KiB, a smaller head
// and a window of 2000..4000 KiB, keepFrom is 2800 and the 800 KiB before it go. A drop of 300 KiB
// would wait for a full step, unless it were the whole window.
void WebVideoFetcher::trimLocked() {
    const qint64 keepFrom =
        qMin(s_->fetchEnd(), qMax<qint64>(s_->head.size(), s_->leadPos() - WebVideoDevice::kBehindBytes));
    const qint64 drop = keepFrom - s_->windowStart;
    if (drop >= WebVideoShared::kTrimStepBytes || (drop > 0 && drop == s_->window.size())) {
        s_->window.remove(0, drop);
        s_->windowStart += drop;
    }
}

void WebVideoFetcher::endFetch(const QString& error) {
    if (stall_) stall_->stop();
    QString reason = error;
    bool beforeHandOver = false;
    {
        QMutexLocker lock(&s_->mutex);
        // A clean end is checked against the length: 600 bytes of a known 1000 become an error,
        // while an unknown length lets the end pass and, before the rehearsal, become the length.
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
    // After the hand-over a failure is left in fetchError for the readers and no signal is sent.
    if (!reason.isEmpty() && beforeHandOver && !failed_) {
        failed_ = true;  // one report only
        emit failedToOpen(reason);
    }
}

void WebVideoFetcher::endSide(const QString& error) {
    if (sideStall_) sideStall_->stop();
    {
        QMutexLocker lock(&s_->mutex);
        QString reason = error;
        // sideDone_ tells a reply that ran out from one ended early by endSideFetch(), where
        // missing bytes are no error.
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

// The slot is cleared and the signals cut before abort(), which emits finished() at once and would
// otherwise re-enter the handlers. deleteLater() is needed because this may run inside one of the
// reply's own signals.
void WebVideoFetcher::dropReply(QNetworkReply*& slot) {
    if (!slot) return;
    QNetworkReply* reply = slot;
    slot = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void WebVideoFetcher::endSideFetch() {
    endSide(QString());
}

// An empty reason would read as a clean end in endFetch(), so a failure is given some text.
void WebVideoFetcher::failWith(const QString& reason) {
    endFetch(reason.isEmpty() ? QStringLiteral("the fetch failed") : reason);
}

}  // namespace qln
