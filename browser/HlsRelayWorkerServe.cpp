/*
 * Answers the back-end's HTTP requests on the relay's port, one per connection, from bodies
 * already held or from a fresh fetch. A request's head is gathered, its path matched to a known
 * id, and serve() picks the source: a held body, a live playlist cut to a version, a wait in
 * parked_, an error or an upstream fetch. Either way the bytes leave through pump(), which runs
 * again whenever the socket has written some, so neither side outruns the other. The state of each
 * connection lives in clients_, and code that may run late looks its socket up there first, since
 * dropClient() can have removed it.
 */
#include "browser/HlsRelayWorker.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "browser/HlsRelay.h"
#include "browser/RedactedUrl.h"
#include "browser/TransferGuard.h"

// The relay's worker: serving the back-end (its requests, the bodies held
// for it or passed on from the servers, the live edge).

namespace qln {

namespace {

// How much of a segment is in flight at once between a server and the
// back-end: what the network layer may hold, and what the socket to the
// back-end may hold before the relay stops reading.
constexpr qint64 kStreamChunk = 256 * 1024;
// A head that has grown past this with its closing blank line still missing is answered with 400.
constexpr int kMaxRequestHead = 16 * 1024;

// "bytes=a-b" as "a-b"; "" for the whole resource (no range, or from 0 on).
QByteArray requestedRange(const QByteArray& head) {
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off. The first Range
    // header decides, and one in a unit other than bytes counts as a request for the whole
    // resource.
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.toLower().startsWith("range:")) continue;
        QByteArray value = l.mid(6).trimmed();
        if (!value.toLower().startsWith("bytes=")) return QByteArray();
        value = value.mid(6).trimmed();
        // "bytes=0-" and no range at all must give the same text, because the range is part of the
        // key in held_: both look for "id|", while "bytes=100-199" looks for "id|100-199".
        return value == "0-" ? QByteArray() : value;
    }
    return QByteArray();
}

}  // namespace

void HlsRelayWorker::onConnection() {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (s_->interrupted) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Client client;
        // Registered so that the owner's thread can end the connection without waiting for this
        // one; dropClient() takes the handle out again.
        client.handle = s_->sockets.add(socket->socketDescriptor());
        clients_.insert(socket, client);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
    }
}

// May run several times for one request, as its head can arrive in pieces: they are joined in the
// client until the blank line is found.
void HlsRelayWorker::onRequestBytes(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    if (it->headComplete) {
        socket->readAll();  // one request per connection
        return;
    }
    it->head += socket->readAll();
    const int end = it->head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (it->head.size() > kMaxRequestHead) answer(socket, "400 Bad Request");
        return;
    }
    it->headComplete = true;
    const QByteArray head = it->head.left(end);
    const QList<QByteArray> words = head.left(head.indexOf('\n')).trimmed().split(' ');
    if (words.size() < 2 || words[0] != "GET") {
        answer(socket, "405 Method Not Allowed");
        return;
    }
    const QList<QByteArray> parts = words[1].split('/');  // "", prefix, id, name
    if (parts.size() != 4 || parts[1] != prefix_ || !resources_.contains(parts[2])) {
        answer(socket, "404 Not Found");
        return;
    }
    serve(socket, parts[2], requestedRange(head));
}

// Chooses how a request is answered, by whether the stream is open, whether the rehearsal runs and
// what is held. Parked requests come through here again from retryParked(), so it must work when
// called more than once for a socket.
void HlsRelayWorker::serve(QTcpSocket* socket, const QByteArray& id, const QByteArray& range) {
    const Resource resource = resources_.value(id);
    // Read once, so that the whole request is judged by one value even if another thread sets the
    // flag meanwhile.
    const bool opened = s_->opened;
    // Until the back-end has opened the stream, playlists are what was
    // held; from then on each request fetches them again (a live one moves on).
    const QByteArray key = id + "|" + (resource.playlist ? QByteArray() : range);
    if (!opened && resource.playlist) {
        const int live = liveTrack(id);
        if (live >= 0) {
            serveVersion(socket, live);
            return;
        }
    }
    // A playlist still held after the open is passed over here, as it would be out of date; a
    // segment, key or init section is good at either time.
    const auto held = held_.find(key);
    if (held != held_.end() && (!resource.playlist || !opened)) {
        QByteArray status = "200 OK";
        QByteArray extra;
        if (!held->contentRange.isEmpty()) {
            status = "206 Partial Content";
            extra = "Content-Range: " + held->contentRange + "\r\n";
        }
        if (!held->type.isEmpty()) extra += "Content-Type: " + held->type + "\r\n";
        // The back-end reads a segment once: it goes as it is sent. Keys
        // and init sections, which each playlist asks for while the
        // stream opens, and the playlists stay till then.
        const bool take = !rehearsing_ && !resource.playlist && (opened || held->segment);
        // This copy shares the bytes and keeps them alive once the entry is erased. The lines that
        // read `held` have to come before that erase, which ends the iterator.
        const QByteArray body = held->body;
        if (resource.playlist && !rehearsing_) noteServed(id, held->lastSegment);
        // heldStored_ is left as it is: the bytes are still in memory, so they are taken off as
        // pump() sends them, or by dropClient() if the connection ends first.
        if (take) held_.erase(held);
        if (!resource.playlist && !rehearsing_) noteAsked(key);
        if (!resource.playlist && !opened) noteAskedWhileOpening(key);
        sendBody(socket, status, extra, body, take);
        return;
    }
    if (!opened) {
        bool segment = false;
        if (rehearsing_ && !resource.playlist && namedForOpen(key, &segment)) {
            // Asked for as a start and tied to no track. The request then waits, and when it is
            // served again the body is found in held_ under the same key.
            holdItem(id, range, -1, true, 0, segment);
            park(socket, id, range);
            return;
        }
        // The back-end asks on the GUI thread now: no waiting. It goes on
        // past a segment refused, and its next list names more.
        if (!resource.playlist) noteAskedWhileOpening(key);
        answer(socket, "503 Service Unavailable");
        return;
    }
    // Past what was held for the open: the rest of it is not needed.
    if (!resource.playlist) {
        dropHeadStart();
        noteAsked(key);
    }
    Client& c = clients_[socket];
    c.playlist = resource.playlist;
    c.id = id;
    c.range = resource.playlist ? QByteArray() : range;
    // Started once per request and not in fetchUpstream(), so the time spent on repeated fetches
    // of a live playlist adds up towards the stall limit.
    c.since.start();
    fetchUpstream(socket);
}

// Runs once for a segment, key or init section, but perhaps many times for a live playlist that
// has not moved on. The client's id and range must be set before the first call.
void HlsRelayWorker::fetchUpstream(QTcpSocket* socket) {
    const auto found = clients_.find(socket);
    if (found == clients_.end()) return;
    Client& c = *found;
    const Resource resource = resources_.value(c.id);
    c.reply = get(resource.upstream, c.range, resource.playlist ? HlsRelay::kMaxPlaylistBytes : -1, 0);
    if (!c.stall) {
        // Made on the first fetch and used again by later ones. As a child of the socket it is
        // deleted with it.
        c.stall = new QTimer(socket);
        c.stall->setSingleShot(true);
        c.stall->setInterval(stallMs_);
        connect(c.stall, &QTimer::timeout, this, [this, socket] {
            // The reply is looked up when the timer fires, not captured, because a later fetch may
            // have replaced the one this timer was made for.
            const auto client = clients_.constFind(socket);
            if (client == clients_.constEnd() || !client->reply) return;
            if (auto* guard = client->reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly))
                guard->abortWith(TransferGuard::silenceText(stallMs_));
        });
    }
    QNetworkReply* reply = c.reply;
    if (!resource.playlist) {
        // With a bounded buffer the network layer stops reading from the server once it is full,
        // so a paused back-end slows the download instead of filling memory.
        reply->setReadBufferSize(kStreamChunk);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, socket] { onUpstreamHeaders(socket); });
        connect(reply, &QNetworkReply::readyRead, this, [this, socket] { pump(socket); });
    }
    // A playlist's fetch has the limit as a whole: it is small, and
    // the back-end waits for all of it.
    connect(reply, &QNetworkReply::finished, this, [this, socket] { onUpstreamFinished(socket); });
    c.stall->start();
}

void HlsRelayWorker::serveVersion(QTcpSocket* socket, int i) {
    const Track& t = tracks_[i];
    // The segment wanted next, or -1 when none has been asked for. If the list starts at sequence
    // number 100 and 105 was the last asked for, next is 106 and count is 7, which covers 100 to
    // 106. With nothing asked for, the second term is at most 0 for a list starting at 0 or later,
    // and firstCount decides.
    const qint64 next = t.askedTo < 0 ? -1 : t.askedTo + 1;
    const qsizetype count = qMax<qint64>(t.firstCount, next - t.list.sequenceOf(0) + 1);
    if (count > t.list.segments.size() && !t.list.ended) {
        if (rehearsing_) {
            park(socket, t.id, QByteArray());
            follow(i);
        } else {
            // Past what the rehearsal read: ends the back-end's read of it.
            answer(socket, "503 Service Unavailable");
        }
        return;
    }
    const HlsPlaylist version = t.list.firstSegments(count);
    // segmentKeys runs parallel to the list's segments, so the last segment of the version has its
    // key at the same index. A finished list is noted with an empty key, as nothing will follow
    // it.
    if (!rehearsing_) noteServed(t.id, version.ended ? QByteArray() : t.segmentKeys[version.segments.size() - 1]);
    sendBody(socket, "200 OK", "Content-Type: " + kPlaylistType + "\r\n", version.write(t.served, !version.ended),
             false);
}

// Leaves the socket open and unanswered, with what serve() needs to try again. A socket is listed
// once however often it is parked.
void HlsRelayWorker::park(QTcpSocket* socket, const QByteArray& id, const QByteArray& range) {
    Client& c = clients_[socket];
    c.id = id;
    c.range = range;
    if (!parked_.contains(socket)) parked_ << socket;
}

void HlsRelayWorker::retryParked() {
    // The list is emptied before the loop because serve() may park the same socket again; that one
    // then waits for the next round.
    const QList<QTcpSocket*> waiting = std::exchange(parked_, {});
    for (QTcpSocket* socket : waiting) {
        // Serving one request can drop other clients, so each socket is checked before it is used.
        const auto c = clients_.constFind(socket);
        if (c != clients_.constEnd()) serve(socket, c->id, c->range);
    }
}

// Splits the key at its bar and compares both halves with what each offered track names. `segment`
// is rewritten for each segment compared, and stays as the caller set it if there are none, so the
// caller must give it a value first. An encryption key matches only without a range.
bool HlsRelayWorker::namedForOpen(const QByteArray& key, bool* segment) const {
    const qsizetype bar = key.indexOf('|');
    const QByteArray id = key.left(bar);
    const QByteArray range = key.mid(bar + 1);
    for (const Track& t : tracks_) {
        if (!t.offered) continue;
        for (const Segment& s : t.segments) {
            *segment = s.id == id && s.range == range;
            if (*segment || (s.keyId == id && range.isEmpty()) || (s.mapId == id && s.mapRange == range)) return true;
        }
    }
    return false;
}

QByteArray HlsRelayWorker::lastSegmentOf(const Playlist& playlist) {
    if (playlist.segments.isEmpty()) return QByteArray();
    // Must have the same form as the keys of held_, since noteAsked() looks up the key of a
    // request among these.
    return playlist.segments.last().id + "|" + playlist.segments.last().range;
}

// Keeps servedLast_, lastOf_ and atEnd_ in step. If a playlist was served up to "7|" and now up to
// "8|", the entry for "7|" goes, so a late request for that segment no longer marks the playlist
// as read to its end.
void HlsRelayWorker::noteServed(const QByteArray& playlistId, const QByteArray& last) {
    const QByteArray before = servedLast_.take(playlistId);
    if (!before.isEmpty()) lastOf_.remove(before);
    atEnd_.remove(playlistId);
    if (last.isEmpty()) return;
    servedLast_.insert(playlistId, last);
    lastOf_.insert(last, playlistId);
}

// Only the last segment served of a live playlist is in lastOf_, so requests for earlier segments,
// keys and init sections change nothing.
void HlsRelayWorker::noteAsked(const QByteArray& key) {
    const auto playlist = lastOf_.constFind(key);
    if (playlist != lastOf_.constEnd()) atEnd_.insert(*playlist);
}

void HlsRelayWorker::noteAskedWhileOpening(const QByteArray& key) {
    const auto found = liveSegments_.constFind(key);
    if (found == liveSegments_.constEnd()) return;
    Track& t = tracks_[found->first];
    // Never moves back: asking again for an earlier segment must not shorten the version that
    // serveVersion() hands out next.
    t.askedTo = qMax(t.askedTo, found->second);
}

void HlsRelayWorker::dropHeadStart() {
    for (auto it = held_.begin(); it != held_.end();) {
        // The id is the part of the key before the bar. An id no longer in resources_ gives a
        // default Resource, which is not a playlist, so its body is dropped too. Bodies being sent
        // have already left held_ and are not subtracted twice here.
        if (!resources_.value(it.key().left(it.key().indexOf('|'))).playlist) {
            heldStored_ -= it->body.size();
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    updateHeld();
}

// Called when headers arrive and once more when the fetch ends; headersSent keeps the head from
// being written twice.
void HlsRelayWorker::onUpstreamHeaders(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end() || !it->reply || it->headersSent) return;
    QNetworkReply* reply = it->reply;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) return;
    const int status = statusValue.toInt();
    if (status != 200 && status != 206) return;  // a redirect followed, or a failure told at the end
    if (ignoredRange(reply, it->range)) {
        // Not waited for: the back-end gets an error at once.
        it->stall->stop();
        // Cleared first, so that a finished signal from this reply finds none in the client and
        // sends no second answer.
        it->reply = nullptr;
        log(reply, QStringLiteral("The server did not send the part of the file asked for"));
        dropReply(reply);
        answer(socket, "502 Bad Gateway");
        return;
    }
    if (failed(reply, it->range)) return;
    QByteArray headers;
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!type.isEmpty()) headers += "Content-Type: " + type + "\r\n";
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Passed on only if the server gave a length; otherwise the back-end knows the end of the body
    // by the connection closing.
    if (length.isValid()) headers += "Content-Length: " + QByteArray::number(length.toLongLong()) + "\r\n";
    if (status == 206) headers += "Content-Range: " + reply->rawHeader("Content-Range") + "\r\n";
    socket->write("HTTP/1.0 " + QByteArray(status == 206 ? "206 Partial Content" : "200 OK") + "\r\n" + headers +
                  "Connection: close\r\n\r\n");
    // Has to be set before pump(), which passes nothing on without it. Bytes that came with the
    // headers go out in that call.
    it->headersSent = true;
    pump(socket);
}

// Has two sources: a whole body the relay has (`sending`), or the reply as it arrives. Both stop
// once the socket holds a chunk or more, and go on at the next bytesWritten.
void HlsRelayWorker::pump(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    if (it->sending) {
        // With a body of 600 KiB and an empty socket, 256 KiB are written and the loop waits if
        // none has left yet; later calls write 256 and 88 KiB. A held body is counted down by the
        // same amounts.
        while (socket->bytesToWrite() < kStreamChunk && it->sent < it->body.size()) {
            const qint64 n = qMin(kStreamChunk, it->body.size() - it->sent);
            socket->write(it->body.constData() + it->sent, n);
            it->sent += n;
            if (it->bodyHeld) {
                heldStored_ -= n;
                updateHeld();
            }
        }
        // Also true at once for an empty body, which is how answer() closes its connection.
        if (it->sent == it->body.size()) {
            it->sending = false;
            // Must be cleared along with the body: dropClient() subtracts the body's size less
            // `sent`, which would be negative once the body is empty.
            it->bodyHeld = false;
            it->body.clear();
            // Bytes already in the socket are still sent before it closes. The client may be
            // dropped during this call, so its entry is not touched afterwards.
            socket->disconnectFromHost();
        }
        return;
    }
    // A playlist is never passed on in pieces: it has to be complete before its addresses can be
    // rewritten.
    if (!it->reply || !it->headersSent || it->playlist) return;
    QNetworkReply* reply = it->reply;
    while (socket->bytesToWrite() < kStreamChunk && reply->bytesAvailable() > 0)
        socket->write(reply->read(kStreamChunk));
    if (it->upstreamDone) {
        // The fetch may end with bytes still unread because the socket was full, so the reply is
        // kept until the last of them is read.
        if (reply->bytesAvailable() == 0) {
            it->reply = nullptr;
            reply->deleteLater();
            socket->disconnectFromHost();
        }
        return;
    }
    // The back-end not reading (paused) is not the server's silence.
    if (reply->bytesAvailable() > 0)
        it->stall->stop();
    else
        it->stall->start();
}

void HlsRelayWorker::log(QNetworkReply* reply, const QString& reason) {
    const QString url = reply->request().url().toString();
    std::fprintf(stderr, "[HlsRelay] %s: %s\n", qPrintable(RedactedUrl::of(url)),
                 qPrintable(RedactedUrl::inText(reason, url)));
}

void HlsRelayWorker::onUpstreamFinished(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end() || !it->reply) return;
    QNetworkReply* reply = it->reply;
    it->stall->stop();
    if (failed(reply, it->range)) {
        log(reply, failureText(reply));
        it->reply = nullptr;
        reply->deleteLater();
        if (it->headersSent) {
            socket->abort();  // the back-end sees the body end short
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The server's own error is passed on, such as "404 Not Found". simplified() turns line
        // breaks in the phrase into spaces, so it stays within the status line. Other failures
        // become 504 if the fetch was cancelled, else 502.
        if (status >= 400 && status < 600)
            answer(socket, QByteArray::number(status) + " " +
                               reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                   .toString()
                                   .simplified()
                                   .left(100)
                                   .toLatin1());
        else
            answer(socket,
                   reply->error() == QNetworkReply::OperationCanceledError ? "504 Gateway Timeout" : "502 Bad Gateway");
        return;
    }
    if (it->playlist) {
        const QByteArray body = reply->readAll();
        it->reply = nullptr;
        // Deletion waits for the event loop, so the reply's address and the log calls below can
        // still use it. That address is the one after redirects, against which relative addresses
        // in the playlist resolve.
        reply->deleteLater();
        const Playlist playlist = rewrite(body, reply->url());
        if (!playlist.valid || !playlist.error.isEmpty()) {
            log(reply, playlist.error.isEmpty() ? kNoPlaylist : playlist.error);
            answer(socket, "502 Bad Gateway");
            return;
        }
        renamed(it->id, playlist.media);
        const QByteArray last = playlist.ended ? QByteArray() : lastSegmentOf(playlist);
        // All three must hold: the list is live, its last segment was already asked for, and the
        // new fetch ends at that same segment. If it was not asked for yet, the back-end still has
        // something to read and gets the list at once.
        if (!last.isEmpty() && atEnd_.contains(it->id) && last == servedLast_.value(it->id)) {
            // The back-end has all of it: answered now, it would sleep
            // on its own (where nothing can wake it) before it asks
            // again. It waits here instead, until the playlist moves on.
            if (it->since.elapsed() >= stallMs_) {
                log(reply, QStringLiteral("The live playlist did not move on within %1 s").arg(stallMs_ / 1000));
                answer(socket, "504 Gateway Timeout");
                return;
            }
            // Seconds times 500 is half the segment in milliseconds: 6 s gives 3000, 0.3 s gives
            // 150 raised to 200, and 12 s gives 6000 cut to 5000.
            const int ms = qBound(kMinFollowMs, int(playlist.segments.last().seconds * 500), kMaxFollowMs);
            // The socket is the timer's context, so the call is not made once the socket is
            // deleted.
            QTimer::singleShot(ms, socket, [this, socket] { fetchUpstream(socket); });
            return;
        }
        noteServed(it->id, last);
        sendBody(socket, "200 OK", "Content-Type: " + kPlaylistType + "\r\n", playlist.text, false);
        return;
    }
    // Set before the calls below, so that pump() closes the connection when the reply is empty.
    // Either call may drop the client, so `it` is not used after them.
    it->upstreamDone = true;
    if (!it->headersSent) onUpstreamHeaders(socket);
    pump(socket);
}

// The socket must still be in clients_, as the lookup would otherwise add an entry for it. Only
// the body is sent in steps; the head is written at once and does not count as held.
void HlsRelayWorker::sendBody(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers,
                              const QByteArray& body, bool held) {
    socket->write("HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n");
    Client& c = clients_[socket];
    c.body = body;
    c.sent = 0;
    c.sending = true;
    c.bodyHeld = held;
    pump(socket);
}

void HlsRelayWorker::answer(QTcpSocket* socket, const QByteArray& status) {
    sendBody(socket, status, QByteArray(), QByteArray(), false);
}

// The one place a client is removed, whether its answer is complete or its connection broke. A
// second call for the same socket does nothing.
void HlsRelayWorker::dropClient(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    QNetworkReply* reply = it->reply;
    if (it->stall) it->stall->stop();
    if (it->bodyHeld) {
        // Only the unsent part is still counted: of 600 KiB with 256 sent, 344 are taken off.
        heldStored_ -= it->body.size() - it->sent;
        updateHeld();
    }
    const qintptr handle = it->handle;
    // Erased before the reply and socket are ended, since their signals can lead back into this
    // class and must find no client.
    clients_.erase(it);
    parked_.removeOne(socket);
    if (reply) dropReply(reply);
    socket->disconnect(this);
    socket->abort();
    s_->sockets.remove(handle);
    // Deferred, because this often runs inside one of the socket's own signals.
    socket->deleteLater();
}

}  // namespace qln
