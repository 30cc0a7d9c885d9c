#include "browser/HlsRelay.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSslError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

#include "browser/RedactedUrl.h"
#include "browser/TransferGuard.h"

namespace qln {

namespace {

// How much of a segment is in flight at once between a server and the
// back-end: what the network layer may hold, and what the socket to the
// back-end may hold before the relay stops reading.
constexpr qint64 kStreamChunk = 256 * 1024;
constexpr int kMaxRequestHead = 16 * 1024;
const QByteArray kPlaylistType = "application/vnd.apple.mpegurl";
// The id of every address the relay does not fetch (another scheme than
// http or https): answered with 404.
const QByteArray kRefusedId = "0";

// "bytes=a-b" as "a-b"; "" for the whole resource (no range, or from 0 on).
QByteArray requestedRange(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.toLower().startsWith("range:")) continue;
        QByteArray value = l.mid(6).trimmed();
        if (!value.toLower().startsWith("bytes=")) return QByteArray();
        value = value.mid(6).trimmed();
        return value == "0-" ? QByteArray() : value;
    }
    return QByteArray();
}

struct Segment {
    QByteArray id;
    QByteArray range;
    double seconds = 0;
    QByteArray keyId;
    QByteArray mapId;
    QByteArray mapRange;
};

// A playlist as the relay serves it, and what it names.
struct Playlist {
    QByteArray text;
    bool master = false;
    bool ended = false;
    QList<QByteArray> playlists;  // variant and rendition playlists
    QList<Segment> segments;
};

// "n@o" (o defaulting to `next`) as the inclusive range "o-(o+n-1)".
QByteArray byteRange(const QByteArray& spec, qint64 next, qint64* end) {
    const int at = spec.indexOf('@');
    const qint64 length = (at < 0 ? spec : spec.left(at)).trimmed().toLongLong();
    const qint64 offset = at < 0 ? next : spec.mid(at + 1).trimmed().toLongLong();
    if (length <= 0 || offset < 0) return QByteArray();
    *end = offset + length;
    return QByteArray::number(offset) + "-" + QByteArray::number(offset + length - 1);
}

}  // namespace

struct HlsRelayShared {
    std::atomic<bool> opened{false};
    std::atomic<bool> interrupted{false};
    std::atomic<qint64> held{0};
    std::atomic<int> addresses{0};
};

// The relay's server and fetches, on its worker thread.
class HlsRelayWorker : public QObject {
    Q_OBJECT
public:
    HlsRelayWorker(const QUrl& playlist, int stallMs, std::shared_ptr<HlsRelayShared> shared)
        : playlist_(playlist), stallMs_(stallMs), s_(std::move(shared)) {}

    void begin() {
        network_ = new QNetworkAccessManager(this);
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &HlsRelayWorker::onConnection);
        if (!server_->listen(QHostAddress::LocalHost, 0)) {
            failHold(QStringLiteral("the HLS relay could not listen: ") + server_->errorString());
            return;
        }
        // Unguessable: other programs on the machine cannot use the relay.
        const quint64 a = QRandomGenerator::system()->generate64();
        const quint64 b = QRandomGenerator::system()->generate64();
        prefix_ = QByteArray::number(a, 16).rightJustified(16, '0') + QByteArray::number(b, 16).rightJustified(16, '0');
        masterId_ = registerUrl(playlist_, true);
        hold(masterId_, QByteArray());
    }

    void dropClients() {
        s_->interrupted = true;
        if (server_) server_->close();
        const QList<QTcpSocket*> sockets = clients_.keys();
        for (QTcpSocket* socket : sockets) dropClient(socket);
    }

    // Back on the owner's thread, with nothing left running here.
    void shutdown(QThread* owner) {
        dropClients();
        for (QNetworkReply* reply : QSet<QNetworkReply*>(holding_)) dropReply(reply);
        holding_.clear();
        delete server_;
        server_ = nullptr;
        delete network_;
        network_ = nullptr;
        held_.clear();
        s_->held = 0;
        moveToThread(owner);
    }

signals:
    void readyToPlay(QUrl relayUrl);
    void failedToOpen(QString message);

private:
    struct Resource {
        QUrl upstream;
        QByteArray name;
        bool playlist = false;
    };
    struct Held {
        QByteArray body;
        QByteArray type;
        QByteArray contentRange;  // of a byte range, as the server sent it
    };
    struct Client {
        QByteArray head;
        bool headComplete = false;
        QNetworkReply* reply = nullptr;
        QTimer* stall = nullptr;
        bool playlist = false;
        QByteArray range;
        bool headersSent = false;
        bool upstreamDone = false;
    };

    QByteArray relayPath(const QByteArray& id) const {
        const QByteArray name = id == kRefusedId ? QByteArray("x") : resources_.value(id).name;
        return "/" + prefix_ + "/" + id + "/" + name;
    }

    QUrl relayAddress(const QByteArray& id) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()) + QString::fromLatin1(relayPath(id)));
    }

    // The relay's id of an address it fetches; the same address has the
    // same id, so a refreshed playlist names the same segments alike.
    QByteArray registerUrl(const QUrl& url, bool playlist) {
        if (!TransferGuard::isWebUrl(url) || url.host().isEmpty()) return kRefusedId;
        const QString key = (playlist ? QStringLiteral("p ") : QStringLiteral("m ")) + url.toString(QUrl::FullyEncoded);
        const auto known = ids_.constFind(key);
        if (known != ids_.constEnd()) return *known;
        const QByteArray id = QByteArray::number(++lastId_);
        // The file name stays: the back-end tells formats by it too.
        QByteArray name = QUrl::toPercentEncoding(url.fileName(), "-._~");
        if (name.isEmpty()) name = "x";
        if (playlist && !name.toLower().endsWith(".m3u8") && !name.toLower().endsWith(".m3u")) name += ".m3u8";
        resources_.insert(id, Resource{url, name, playlist});
        ids_.insert(key, id);
        s_->addresses = int(resources_.size());
        return id;
    }

    QByteArray relayed(const QByteArray& uri, const QUrl& base, bool playlist, QByteArray* id) {
        *id = registerUrl(base.resolved(QUrl(QString::fromUtf8(uri))), playlist);
        return relayAddress(*id).toEncoded();
    }

    // Rewrites a playlist so that every address in it is the relay's.
    Playlist rewrite(const QByteArray& body, const QUrl& base) {
        static const QRegularExpression uriAttribute(QStringLiteral("URI=\"([^\"]*)\""));
        static const QRegularExpression mapRangeAttribute(QStringLiteral("BYTERANGE=\"([^\"]*)\""));
        Playlist out;
        QByteArrayList lines;
        bool nextIsPlaylist = false;
        double seconds = 0;
        QByteArray pendingRange;
        QHash<QByteArray, qint64> rangeEnds;  // per address, where its last byte range ended
        QByteArray keyId, mapId, mapRange;
        for (QByteArray line : body.split('\n')) {
            if (line.endsWith('\r')) line.chop(1);
            const QByteArray t = line.trimmed();
            if (t.isEmpty()) {
                lines << line;
                continue;
            }
            if (t.startsWith('#')) {
                if (t.startsWith("#EXT-X-STREAM-INF")) {
                    out.master = true;
                    nextIsPlaylist = true;
                } else if (t.startsWith("#EXT-X-ENDLIST")) {
                    out.ended = true;
                } else if (t.startsWith("#EXTINF:")) {
                    seconds = t.mid(8, t.indexOf(',') < 0 ? -1 : t.indexOf(',') - 8).toDouble();
                } else if (t.startsWith("#EXT-X-BYTERANGE:")) {
                    pendingRange = t.mid(17);
                } else if (t.startsWith("#EXT-X-KEY") || t.startsWith("#EXT-X-SESSION-KEY")) {
                    keyId.clear();
                }
                const QString text = QString::fromUtf8(t);
                const QRegularExpressionMatch m = uriAttribute.match(text);
                if (!m.hasMatch()) {
                    lines << line;
                    continue;
                }
                const bool isPlaylist = t.startsWith("#EXT-X-MEDIA") || t.startsWith("#EXT-X-I-FRAME-STREAM-INF");
                QByteArray id;
                const QByteArray address = relayed(m.captured(1).toUtf8(), base, isPlaylist, &id);
                if (t.startsWith("#EXT-X-MEDIA:")) {
                    out.master = true;
                    out.playlists << id;
                } else if (t.startsWith("#EXT-X-KEY")) {
                    keyId = id;
                } else if (t.startsWith("#EXT-X-MAP")) {
                    mapId = id;
                    mapRange.clear();
                    const QRegularExpressionMatch r = mapRangeAttribute.match(text);
                    qint64 end = 0;
                    if (r.hasMatch()) mapRange = byteRange(r.captured(1).toUtf8(), 0, &end);
                }
                lines << (text.left(m.capturedStart(1)) + QString::fromUtf8(address) + text.mid(m.capturedEnd(1))).toUtf8();
                continue;
            }
            QByteArray id;
            const QByteArray address = relayed(t, base, nextIsPlaylist, &id);
            lines << address;
            if (nextIsPlaylist) {
                out.playlists << id;
                nextIsPlaylist = false;
                continue;
            }
            Segment segment{id, QByteArray(), seconds, keyId, mapId, mapRange};
            if (!pendingRange.isEmpty()) {
                qint64 end = 0;
                segment.range = byteRange(pendingRange, rangeEnds.value(id), &end);
                rangeEnds[id] = end;
            }
            out.segments << segment;
            seconds = 0;
            pendingRange.clear();
        }
        out.text = lines.join('\n') + '\n';
        return out;
    }

    QNetworkReply* get(const QUrl& url, const QByteArray& range, qint64 cap, int stallMs) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Byte ranges are the file's own: nothing may be decoded on the way.
        request.setRawHeader("Accept-Encoding", "identity");
        if (!range.isEmpty()) request.setRawHeader("Range", "bytes=" + range);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            request.setSslConfiguration(TransferGuard::verifiedTls());
        QNetworkReply* reply = network_->get(request);
        TransferGuard::attach(reply, cap, QStringLiteral("The server sent more than %1 bytes").arg(cap), stallMs)
            ->requireSuccess();
        connect(reply, &QNetworkReply::sslErrors, this, [reply](const QList<QSslError>& errors) {
            reply->setProperty("tlsRefusal", TransferGuard::certificateRefusal(errors));
        });
        return reply;
    }

    static QString failureText(QNetworkReply* reply) {
        const QString refusal = reply->property("tlsRefusal").toString();
        if (!refusal.isEmpty()) return refusal;
        if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            return QStringLiteral("the server's TLS certificate was refused: ") + reply->errorString();
        return TransferGuard::errorText(reply);
    }

    static bool failed(QNetworkReply* reply, const QByteArray& range) {
        if (TransferGuard::failed(reply)) return true;
        // A server that ignores a byte range sends the wrong bytes.
        return !range.isEmpty() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 206;
    }

    void putHeld(const QByteArray& key, Held held) {
        s_->held += held.body.size();
        held_.insert(key, std::move(held));
    }

    // --- Holding what the back-end reads while it opens the stream.

    void hold(const QByteArray& id, const QByteArray& range) {
        if (id == kRefusedId || holdFailed_) return;
        const QByteArray key = id + "|" + range;
        if (held_.contains(key) || asked_.contains(key)) return;
        asked_.insert(key);
        const Resource resource = resources_.value(id);
        QNetworkReply* reply =
            get(resource.upstream, range, resource.playlist ? HlsRelay::kMaxPlaylistBytes : HlsRelay::kMaxHeldBytes, stallMs_);
        holding_.insert(reply);
        connect(reply, &QNetworkReply::finished, this, [this, reply, id, range, key] {
            holding_.remove(reply);
            reply->deleteLater();
            if (holdFailed_) return;
            if (failed(reply, range)) {
                failHold(range.isEmpty() || TransferGuard::failed(reply)
                             ? failureText(reply)
                             : QStringLiteral("The server did not send the part of the file asked for"));
                return;
            }
            const QByteArray body = reply->readAll();
            if (resources_.value(id).playlist) {
                const Playlist playlist = rewrite(body, reply->url());
                putHeld(key, Held{playlist.text, kPlaylistType, QByteArray()});
                holdFrom(playlist);
            } else {
                putHeld(key, Held{body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                                  reply->rawHeader("Content-Range")});
            }
            if (holding_.isEmpty() && !reported_) {
                reported_ = true;
                emit readyToPlay(relayAddress(masterId_));
            }
        });
    }

    void holdFrom(const Playlist& playlist) {
        for (const QByteArray& id : playlist.playlists) hold(id, QByteArray());
        if (playlist.segments.isEmpty()) return;
        int at = playlist.ended ? 0 : qMax(0, int(playlist.segments.size()) - HlsRelay::kLiveStartSegments);
        double seconds = 0;
        for (int n = 0; at < playlist.segments.size() && n < HlsRelay::kHoldSegments; ++at, ++n) {
            const Segment& s = playlist.segments[at];
            hold(s.id, s.range);
            if (!s.keyId.isEmpty()) hold(s.keyId, QByteArray());
            if (!s.mapId.isEmpty()) hold(s.mapId, s.mapRange);
            seconds += s.seconds;
            if (seconds >= HlsRelay::kHoldSeconds) break;
        }
    }

    void failHold(const QString& reason) {
        if (holdFailed_ || reported_) return;
        holdFailed_ = true;
        reported_ = true;
        for (QNetworkReply* reply : QSet<QNetworkReply*>(holding_)) dropReply(reply);
        holding_.clear();
        emit failedToOpen(reason);
    }

    void dropReply(QNetworkReply* reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

    // --- Serving the back-end.

    void onConnection() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            if (s_->interrupted) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            clients_.insert(socket, Client{});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
        }
    }

    void onRequestBytes(QTcpSocket* socket) {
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

    void serve(QTcpSocket* socket, const QByteArray& id, const QByteArray& range) {
        const Resource resource = resources_.value(id);
        const bool opened = s_->opened;
        // Until the back-end has opened the stream, playlists are what was
        // held; from then on each request fetches them again (a live one moves on).
        const auto held = held_.constFind(id + "|" + (resource.playlist ? QByteArray() : range));
        if (held != held_.constEnd() && (!resource.playlist || !opened)) {
            QByteArray status = "200 OK";
            QByteArray extra;
            if (!held->contentRange.isEmpty()) {
                status = "206 Partial Content";
                extra = "Content-Range: " + held->contentRange + "\r\n";
            }
            if (!held->type.isEmpty()) extra += "Content-Type: " + held->type + "\r\n";
            send(socket, status, extra, held->body);
            return;
        }
        if (!opened) {
            // The back-end asks on the GUI thread now: no waiting.
            answer(socket, "503 Service Unavailable");
            return;
        }
        Client& c = clients_[socket];
        c.playlist = resource.playlist;
        c.range = resource.playlist ? QByteArray() : range;
        c.reply = get(resource.upstream, c.range, resource.playlist ? HlsRelay::kMaxPlaylistBytes : -1, 0);
        c.stall = new QTimer(socket);
        c.stall->setSingleShot(true);
        c.stall->setInterval(stallMs_);
        QNetworkReply* reply = c.reply;
        connect(c.stall, &QTimer::timeout, this, [this, socket] {
            const auto client = clients_.constFind(socket);
            if (client == clients_.constEnd() || !client->reply) return;
            if (auto* guard = client->reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly))
                guard->abortWith(TransferGuard::silenceText(stallMs_));
        });
        if (!resource.playlist) {
            reply->setReadBufferSize(kStreamChunk);
            connect(reply, &QNetworkReply::metaDataChanged, this, [this, socket] { onUpstreamHeaders(socket); });
            connect(reply, &QNetworkReply::readyRead, this, [this, socket] { pump(socket); });
        } else {
            connect(reply, &QNetworkReply::downloadProgress, c.stall, qOverload<>(&QTimer::start));
        }
        connect(reply, &QNetworkReply::finished, this, [this, socket] { onUpstreamFinished(socket); });
        c.stall->start();
    }

    void onUpstreamHeaders(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end() || !it->reply || it->headersSent) return;
        QNetworkReply* reply = it->reply;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid()) return;
        const int status = statusValue.toInt();
        if (status != 200 && status != 206) return;  // a redirect followed, or a failure told at the end
        if (failed(reply, it->range)) return;
        QByteArray headers;
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (!type.isEmpty()) headers += "Content-Type: " + type + "\r\n";
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) headers += "Content-Length: " + QByteArray::number(length.toLongLong()) + "\r\n";
        if (status == 206) headers += "Content-Range: " + reply->rawHeader("Content-Range") + "\r\n";
        socket->write("HTTP/1.0 " + QByteArray(status == 206 ? "206 Partial Content" : "200 OK") + "\r\n" + headers +
                      "Connection: close\r\n\r\n");
        it->headersSent = true;
        pump(socket);
    }

    // Passes what the server sent on, as far as the back-end takes it.
    void pump(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end() || !it->reply || !it->headersSent || it->playlist) return;
        QNetworkReply* reply = it->reply;
        while (socket->bytesToWrite() < kStreamChunk && reply->bytesAvailable() > 0)
            socket->write(reply->read(kStreamChunk));
        if (it->upstreamDone) {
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

    void onUpstreamFinished(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end() || !it->reply) return;
        QNetworkReply* reply = it->reply;
        it->stall->stop();
        if (failed(reply, it->range)) {
            const QString reason = failureText(reply);
            std::fprintf(stderr, "[HlsRelay] %s: %s\n",
                         qPrintable(RedactedUrl::of(reply->request().url().toString())),
                         qPrintable(RedactedUrl::inText(reason, reply->request().url().toString())));
            it->reply = nullptr;
            reply->deleteLater();
            if (it->headersSent) {
                socket->abort();  // the back-end sees the body end short
                return;
            }
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 400 && status < 600)
                answer(socket, QByteArray::number(status) + " " +
                                   reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                       .toString()
                                       .simplified()
                                       .left(100)
                                       .toLatin1());
            else
                answer(socket, reply->error() == QNetworkReply::OperationCanceledError ? "504 Gateway Timeout"
                                                                                         : "502 Bad Gateway");
            return;
        }
        if (it->playlist) {
            const QByteArray body = reply->readAll();
            it->reply = nullptr;
            reply->deleteLater();
            send(socket, "200 OK", "Content-Type: " + kPlaylistType + "\r\n", rewrite(body, reply->url()).text);
            return;
        }
        it->upstreamDone = true;
        if (!it->headersSent) onUpstreamHeaders(socket);
        pump(socket);
    }

    void send(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
        socket->write("HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n");
        socket->write(body);
        socket->disconnectFromHost();
    }

    void answer(QTcpSocket* socket, const QByteArray& status) { send(socket, status, QByteArray(), QByteArray()); }

    void dropClient(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end()) return;
        QNetworkReply* reply = it->reply;
        if (it->stall) it->stall->stop();
        clients_.erase(it);
        if (reply) dropReply(reply);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    QUrl playlist_;
    int stallMs_;
    std::shared_ptr<HlsRelayShared> s_;
    QNetworkAccessManager* network_ = nullptr;
    QTcpServer* server_ = nullptr;
    QByteArray prefix_;
    QByteArray masterId_;
    qint64 lastId_ = 0;
    QHash<QByteArray, Resource> resources_;
    QHash<QString, QByteArray> ids_;
    QHash<QByteArray, Held> held_;
    QSet<QByteArray> asked_;
    QSet<QNetworkReply*> holding_;
    QHash<QTcpSocket*, Client> clients_;
    bool holdFailed_ = false;
    bool reported_ = false;
};

HlsRelay::HlsRelay(const QUrl& playlist, int stallLimitMs, QObject* parent)
    : QObject(parent), playlist_(playlist), stallLimitMs_(stallLimitMs), shared_(std::make_shared<HlsRelayShared>()) {}

HlsRelay::~HlsRelay() {
    stopWorker();
}

void HlsRelay::start() {
    if (thread_) return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("HlsRelay"));
    worker_ = new HlsRelayWorker(playlist_, stallLimitMs_, shared_);
    worker_->moveToThread(thread_);
    connect(
        worker_, &HlsRelayWorker::readyToPlay, this,
        [this](const QUrl& url) {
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
}

void HlsRelay::interrupt() {
    shared_->interrupted = true;
    if (worker_) QMetaObject::invokeMethod(worker_, &HlsRelayWorker::dropClients, Qt::BlockingQueuedConnection);
}

qint64 HlsRelay::heldBytes() const {
    return shared_->held;
}

int HlsRelay::addressCount() const {
    return shared_->addresses;
}

void HlsRelay::stopWorker() {
    if (!thread_) return;
    HlsRelayWorker* worker = worker_;
    QThread* owner = thread();
    QMetaObject::invokeMethod(
        worker, [worker, owner] { worker->shutdown(owner); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker_;
    worker_ = nullptr;
    delete thread_;
    thread_ = nullptr;
}

}  // namespace qln

#include "HlsRelay.moc"
