#include "browser/HlsRelay.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <QSslError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "browser/HlsOpenRehearsal.h"
#include "browser/HlsPlaylist.h"
#include "browser/RedactedUrl.h"
#include "browser/TransferGuard.h"
#include "platform/ServedSockets.h"
#include "platform/ThreadReaper.h"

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
const QString kNoPlaylist = QStringLiteral("The server sent no HLS playlist");
const QString kNoStartText = QStringLiteral(": its newest segments never held what the player needs to start");
// How long the relay waits for a live playlist to move on before it holds
// its start afresh: about a segment, as the back-end itself would.
constexpr int kMinFollowMs = 200;
constexpr int kMaxFollowMs = 5000;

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
    bool valid = false;  // it was an HLS playlist at all
    QByteArray text;
    bool master = false;
    bool ended = false;
    QString error;                         // it named more than the relay takes
    QList<QByteArray> playlists;           // variant and rendition playlists
    QSet<QByteArray> renditions;           // of those, the renditions
    QHash<QByteArray, qint64> bandwidths;  // of the variants, as the master says (bits per second)
    QList<Segment> segments;
    QSet<QByteArray> media;  // the ids of its segments, keys and init sections
};

}  // namespace

struct HlsRelayShared {
    std::atomic<bool> opened{false};
    std::atomic<bool> interrupted{false};
    std::atomic<qint64> held{0};
    std::atomic<int> addresses{0};
    // The back-end's connections, ended from the owner's thread at once.
    ServedSockets sockets;
};

// The relay's server and fetches, on its worker thread.
class HlsRelayWorker : public QObject {
    Q_OBJECT
public:
    HlsRelayWorker(const QUrl& playlist, int stallMs, int openLimitMs, int openRemainingMs,
                   std::shared_ptr<HlsRelayShared> shared)
        : playlist_(playlist),
          stallMs_(stallMs),
          openLimitMs_(openLimitMs),
          openRemainingMs_(openRemainingMs),
          s_(std::move(shared)) {}

    void begin() {
        network_ = new QNetworkAccessManager(this);
        // Counted from here, however the servers trickle.
        openLimit_ = new QTimer(this);
        openLimit_->setSingleShot(true);
        connect(openLimit_, &QTimer::timeout, this, [this] {
            // Servers that sent nothing have been silent all along.
            const bool silent = heldStored_ == 0 && inFlight_ == 0 && followed_ == 0;
            if (silent)
                failHold(TransferGuard::silenceText(openLimitMs_));
            else if (followed_ > 0)
                failHold(TransferGuard::lateStartText(openLimitMs_) + kNoStartText);
            else
                failHold(TransferGuard::lateStartText(openLimitMs_));
        });
        openLimit_->start(openRemainingMs_);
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
        holdItem(masterId_, QByteArray(), -1, true, 0);
    }

    // The back-end has opened the stream: it asks for every playlist afresh
    // from now on.
    void onOpened() {
        for (auto it = held_.begin(); it != held_.end();) {
            if (resources_.value(it.key().left(it.key().indexOf('|'))).playlist) {
                heldStored_ -= it->body.size();
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        updateHeld();
    }

    void dropClients() {
        s_->interrupted = true;
        if (server_) server_->close();
        const QList<QTcpSocket*> sockets = clients_.keys();
        for (QTcpSocket* socket : sockets) dropClient(socket);
    }

    // Nothing left running here.
    void shutdown() {
        if (openLimit_) openLimit_->stop();
        if (rehearsal_) rehearsal_->interrupt();
        dropClients();
        if (rehearsalThread_) {
            // Its reads of this relay have just ended; FFmpeg looks at its
            // interruption every 100 ms in any other wait.
            rehearsalThread_->wait();
            delete rehearsalThread_;
            rehearsalThread_ = nullptr;
        }
        for (QNetworkReply* reply : holding_.keys()) dropReply(reply);
        holding_.clear();
        delete server_;
        server_ = nullptr;
        delete network_;
        network_ = nullptr;
        held_.clear();
        heldStored_ = 0;
        inFlight_ = 0;
        updateHeld();
    }

signals:
    void readyToPlay(QUrl relayUrl);
    void failedToOpen(QString message);

private:
    struct Resource {
        QUrl upstream;
        QByteArray name;
        QString key;  // in ids_
        bool playlist = false;
    };
    struct Held {
        QByteArray body;
        QByteArray type;
        QByteArray contentRange;  // of a byte range, as the server sent it
        bool segment = false;
        QByteArray lastSegment;  // of a live playlist: the key of its last segment
    };
    struct Client {
        QByteArray head;
        bool headComplete = false;
        QNetworkReply* reply = nullptr;
        QTimer* stall = nullptr;
        bool playlist = false;
        QByteArray id;
        QByteArray range;
        bool headersSent = false;
        bool upstreamDone = false;
        // A body the relay has, sent as the back-end takes it.
        QByteArray body;
        qint64 sent = 0;
        bool sending = false;
        bool bodyHeld = false;  // its unsent part still counts as held
        qintptr handle = -1;    // in ServedSockets
        QElapsedTimer since;    // the first fetch for it
    };
    // A playlist the back-end opens, and what is held of it for the open.
    struct Track {
        QByteArray id;
        QList<Segment> segments;  // from the one the back-end starts at
        int asked = 0;            // of them
        double askedSeconds = 0;
        double seconds = 0;  // held
        qint64 bytes = 0;
        bool offered = true;  // its start is held: the back-end may open it
        bool full = false;    // no more is held of it
        bool rendition = false;
        bool ended = false;    // a finished list, not a live one
        qint64 bandwidth = 0;  // a variant's, as the master says
    };
    // A fetch of something held for the open. `order` is the order asked in,
    // which is the order of need: playlists, then each playlist's start,
    // then more of each in turn.
    struct Hold {
        QByteArray key;
        QByteArray id;
        QByteArray range;
        int track = -1;  // -1: the address opened
        bool start = false;
        double seconds = 0;  // of a segment
        bool segment = false;
        int order = 0;
        qint64 received = 0;
    };
    enum class Stage { Playlists, Starts, HeadStart, Done };

    QByteArray relayPath(const QByteArray& id) const {
        const QByteArray name = id == kRefusedId ? QByteArray("x") : resources_.value(id).name;
        return "/" + prefix_ + "/" + id + "/" + name;
    }

    QUrl relayAddress(const QByteArray& id) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()) +
                    QString::fromLatin1(relayPath(id)));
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
        resources_.insert(id, Resource{url, name, key, playlist});
        ids_.insert(key, id);
        s_->addresses = int(resources_.size());
        return id;
    }

    // A playlist named `media` afresh. The addresses of segments, keys and
    // init sections live as long as the last two versions of a playlist
    // name them (the back-end may still ask for one from the version before
    // the last), so a live stream's table does not grow with its segments.
    // Playlists keep theirs: only a master names them.
    void renamed(const QByteArray& playlistId, QSet<QByteArray> media) {
        Naming& naming = namings_[playlistId];
        for (const QByteArray& id : media) ++refs_[id];
        for (const QByteArray& id : naming.previous) {
            auto ref = refs_.find(id);
            if (ref == refs_.end() || --*ref > 0) continue;
            refs_.erase(ref);
            forget(id);
        }
        naming.previous = std::move(naming.current);
        naming.current = std::move(media);
    }

    void forget(const QByteArray& id) {
        const Resource resource = resources_.take(id);
        ids_.remove(resource.key);
        const QByteArray prefix = id + "|";
        for (auto it = held_.begin(); it != held_.end();) {
            if (it.key().startsWith(prefix)) {
                heldStored_ -= it->body.size();
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        updateHeld();
        s_->addresses = int(resources_.size());
    }

    // Reads playlist `ownId` as the back-end will and writes it afresh, with
    // the relay's address in place of every address it names.
    Playlist rewrite(const QByteArray& body, const QUrl& base, const QByteArray& ownId) {
        const HlsPlaylist read = HlsPlaylist::read(body, base);
        Playlist out;
        if (!read.valid) return out;
        out.valid = true;
        if (!read.tooMany.isEmpty()) {
            const int limit = read.tooMany == "variants"     ? HlsPlaylist::kMaxVariants
                              : read.tooMany == "renditions" ? HlsPlaylist::kMaxRenditions
                              : read.tooMany == "segments"   ? HlsPlaylist::kMaxSegments
                                                             : HlsPlaylist::kMaxAddresses;
            out.error =
                QStringLiteral("The playlist names more than %1 %2").arg(limit).arg(QString::fromLatin1(read.tooMany));
            return out;
        }
        QList<QByteArray> ids;
        QList<QByteArray> served;
        for (qsizetype i = 0; i < read.addresses.size(); ++i) {
            ids << registerUrl(read.addresses[i], read.addressIsPlaylist[i]);
            served << relayAddress(ids.last()).toEncoded();
        }
        if (resources_.size() > HlsRelay::kMaxAddresses) {
            out.error = QStringLiteral("The stream names more than %1 addresses").arg(HlsRelay::kMaxAddresses);
            return out;
        }
        // The back-end waits for a live playlist to move on by sleeping for
        // its last segment's length, where Stop cannot end its wait: written
        // as 0, it asks at once, and waits for the relay's answer instead.
        out.text = read.write(served, !read.ended);
        out.master = read.isMaster();
        out.ended = read.ended;
        if (out.master) {
            for (const HlsPlaylist::Rendition& r : read.renditions) {
                if (r.address < 0) continue;
                out.playlists << ids[r.address];
                out.renditions.insert(ids[r.address]);
            }
            for (const HlsPlaylist::Variant& v : read.variants) {
                out.playlists << ids[v.address];
                out.bandwidths.insert(ids[v.address], v.bandwidth);
            }
        } else {
            for (const HlsPlaylist::Segment& s : read.segments) {
                Segment segment{ids[s.address], s.range(), s.seconds, QByteArray(), QByteArray(), QByteArray()};
                if (s.key >= 0 && read.keys[s.key].address >= 0) segment.keyId = ids[read.keys[s.key].address];
                if (s.map >= 0) {
                    segment.mapId = ids[read.maps[s.map].address];
                    segment.mapRange = read.maps[s.map].range();
                }
                for (const QByteArray& id : {segment.id, segment.keyId, segment.mapId})
                    if (!id.isEmpty()) out.media.insert(id);
                out.segments << segment;
            }
        }
        renamed(ownId, out.media);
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

    // A server that ignores a byte range sends the file from its start: the
    // wrong bytes, told by its status as soon as its headers arrive.
    static bool ignoredRange(QNetworkReply* reply, const QByteArray& range) {
        return !range.isEmpty() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    }

    static bool failed(QNetworkReply* reply, const QByteArray& range) {
        if (TransferGuard::failed(reply)) return true;
        return !range.isEmpty() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 206;
    }

    void updateHeld() { s_->held = heldStored_ + inFlight_; }

    void putHeld(const QByteArray& key, Held held) {
        heldStored_ += held.body.size();
        held_.insert(key, std::move(held));
        updateHeld();
    }

    void dropHeld(const QByteArray& key) {
        const auto it = held_.constFind(key);
        if (it == held_.constEnd()) return;
        heldStored_ -= it->body.size();
        held_.erase(it);
    }

    // --- Holding what the back-end reads while it opens the stream, within
    // one limit for everything held.

    void holdItem(const QByteArray& id, const QByteArray& range, int track, bool start, double seconds,
                  bool segment = false) {
        if (id == kRefusedId || holdFailed_) return;
        const QByteArray key = id + "|" + range;
        if (held_.contains(key) || asked_.contains(key)) return;
        asked_.insert(key);
        const Resource resource = resources_.value(id);
        QNetworkReply* reply = get(resource.upstream, range,
                                   resource.playlist ? HlsRelay::kMaxPlaylistBytes : HlsRelay::kMaxHeldBytes, stallMs_);
        holding_.insert(reply, Hold{key, id, range, track, start, seconds, segment, ++lastOrder_, 0});
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            const auto hold = holding_.constFind(reply);
            if (hold != holding_.constEnd() && ignoredRange(reply, hold->range))
                failHold(QStringLiteral("The server did not send the part of the file asked for"));
        });
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, reply](qint64 received, qint64) { onHoldProgress(reply, received); });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onHoldFinished(reply); });
    }

    void onHoldProgress(QNetworkReply* reply, qint64 received) {
        const auto hold = holding_.find(reply);
        if (hold == holding_.end() || holdFailed_) return;
        inFlight_ += received - hold->received;
        hold->received = received;
        const bool room = makeRoom(0, -1);
        updateHeld();
        if (!room)
            failTooLarge();
        else if (holding_.isEmpty())
            advance();
    }

    void onHoldFinished(QNetworkReply* reply) {
        const auto found = holding_.constFind(reply);
        if (found == holding_.constEnd()) return;
        const Hold hold = *found;
        holding_.erase(found);
        reply->deleteLater();
        inFlight_ -= hold.received;
        updateHeld();
        if (holdFailed_) return;
        if (failed(reply, hold.range)) {
            failHold(hold.range.isEmpty() || TransferGuard::failed(reply)
                         ? failureText(reply)
                         : QStringLiteral("The server did not send the part of the file asked for"));
            return;
        }
        const QByteArray body = reply->readAll();
        Playlist playlist;
        Held held{body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                  reply->rawHeader("Content-Range"), hold.segment, QByteArray()};
        if (resources_.value(hold.id).playlist) {
            playlist = rewrite(body, reply->url(), hold.id);
            if (!playlist.error.isEmpty()) {
                failHold(playlist.error);
                return;
            }
            if (!playlist.valid) {
                if (isNeeded(hold)) {
                    failHold(kNoPlaylist);
                    return;
                }
                leaveOut(hold);
                if (holding_.isEmpty()) advance();
                return;
            }
            held = Held{playlist.text, kPlaylistType, QByteArray(), false,
                        playlist.ended ? QByteArray() : lastSegmentOf(playlist)};
        }
        // Room is made by the fetches asked for after this one; with none,
        // this one gives way, unless the stream cannot start without it.
        if (hold.track >= 0 && !tracks_[hold.track].offered) {
            // Its playlist gave way meanwhile.
        } else if (!makeRoom(held.body.size(), isNeeded(hold) ? -1 : hold.order)) {
            if (isNeeded(hold)) {
                failTooLarge();
                return;
            }
            leaveOut(hold);
        } else {
            putHeld(hold.key, std::move(held));
            if (hold.track < 0 && playlist.master) {
                for (const QByteArray& id : playlist.playlists) {
                    if (trackIds_.contains(id)) continue;
                    trackIds_.insert(id);
                    Track track;
                    track.id = id;
                    track.rendition = playlist.renditions.contains(id);
                    track.bandwidth = playlist.bandwidths.value(id);
                    tracks_.append(track);
                    holdItem(id, QByteArray(), int(tracks_.size()) - 1, true, 0);
                }
            } else if (resources_.value(hold.id).playlist) {
                Track track;
                track.id = hold.id;
                const int at =
                    playlist.ended ? 0 : qMax(0, int(playlist.segments.size()) - HlsRelay::kLiveStartSegments);
                track.segments = playlist.segments.mid(at);
                track.ended = playlist.ended;
                if (hold.track < 0) {
                    tracks_.append(track);
                } else {
                    tracks_[hold.track].segments = track.segments;
                    tracks_[hold.track].ended = playlist.ended;
                }
            } else if (hold.segment && hold.track >= 0) {
                tracks_[hold.track].seconds += hold.seconds;
                tracks_[hold.track].bytes += body.size();
            }
        }
        updateHeld();
        if (holding_.isEmpty()) advance();
    }

    // The first playlist still offered: the back-end needs its start at
    // least (it plays the first it finds), so it never gives way.
    int firstOffered() const {
        for (int i = 0; i < tracks_.size(); ++i)
            if (tracks_[i].offered) return i;
        return -1;
    }

    bool isNeeded(const Hold& hold) const { return hold.track < 0 || (hold.start && hold.track == firstOffered()); }

    // Drops fetches in flight, the last asked for first (after `after` in
    // order only, when given), until `bytes` more fit in the limit with all
    // that is held and in flight; never one the stream cannot start without.
    bool makeRoom(qint64 bytes, int after) {
        while (heldStored_ + inFlight_ + bytes > HlsRelay::kMaxHeldTotal) {
            QNetworkReply* last = nullptr;
            int lastOrder = after;
            for (auto it = holding_.cbegin(); it != holding_.cend(); ++it) {
                if (it->order > lastOrder && !isNeeded(*it)) {
                    last = it.key();
                    lastOrder = it->order;
                }
            }
            if (!last) return false;
            const Hold hold = holding_.take(last);
            inFlight_ -= hold.received;
            dropReply(last);
            leaveOut(hold);
        }
        return true;
    }

    // What did not fit: a playlist whose start is not held is not offered to
    // the back-end (asked for while it opens, it is answered with an error,
    // and the back-end goes without it); more of a playlist than its start is
    // a head start only, and none is asked for once the limit is met.
    void leaveOut(const Hold& hold) {
        if (hold.track < 0) return;
        Track& track = tracks_[hold.track];
        if (!hold.start) {
            track.full = true;
            limitMet_ = true;
            return;
        }
        withhold(track);
    }

    void withhold(Track& track) {
        track.offered = false;
        dropHeld(track.id + "|");
        if (!track.segments.isEmpty()) dropHeld(track.segments.first().id + "|" + track.segments.first().range);
    }

    // The back-end's probe reads the playlists it opens side by side, in
    // time, kProbeBytes in all: a variant it gets less than
    // kProbeSecondsEach of is one whose frame rate it cannot tell, and the
    // back-end divides by that rate to show the picture (a rate of 0 stops
    // the program). So variants after the first are offered only as far as
    // the probe reads that much of each, by the rate the master gives them
    // before their starts are fetched and by the rate of their starts after;
    // renditions (sound, mostly) are always offered.
    void offerWithinProbe(bool measured) {
        double bytesPerSecond = 0;
        bool variant = false;
        for (Track& t : tracks_) {
            if (!t.offered) continue;
            const double rate =
                measured ? (t.seconds > 0 ? double(t.bytes) / t.seconds : 0.0) : double(t.bandwidth) / 8;
            if (!t.rendition && variant &&
                (bytesPerSecond + rate) * HlsRelay::kProbeSecondsEach > double(HlsRelay::kProbeBytes)) {
                withhold(t);
                continue;
            }
            variant = variant || !t.rendition;
            bytesPerSecond += rate;
        }
        updateHeld();
    }

    void failTooLarge() {
        failHold(QStringLiteral("The stream's start does not fit in %1 MiB").arg(HlsRelay::kMaxHeldTotal >> 20));
    }

    // The next step once nothing is being fetched: the playlists are held,
    // then the start of each, then more of each as far as the back-end's
    // probe may read.
    void advance() {
        while (holding_.isEmpty() && !holdFailed_ && stage_ != Stage::Done) {
            if (stage_ == Stage::Playlists) {
                stage_ = Stage::Starts;
                offerWithinProbe(false);
                for (int i = 0; i < tracks_.size(); ++i)
                    if (tracks_[i].offered && !tracks_[i].segments.isEmpty()) askNext(i, true);
            } else if (stage_ == Stage::Starts) {
                stage_ = Stage::HeadStart;
                offerWithinProbe(true);
                askHeadStart();
            } else {
                stage_ = Stage::Done;
                asked_.clear();
                if (!tracks_.isEmpty() && firstOffered() < 0) {
                    failTooLarge();
                    return;
                }
                const QSet<QByteArray> ends = liveEnds();
                if (ends.isEmpty())
                    handOver();
                else
                    rehearse(ends);
            }
        }
    }

    void handOver() {
        reported_ = true;
        openLimit_->stop();
        emit readyToPlay(relayAddress(masterId_));
    }

    // The last segment of each live playlist offered: where the back-end's
    // open would wait for the playlist to move on.
    QSet<QByteArray> liveEnds() const {
        QSet<QByteArray> ends;
        for (const Track& t : tracks_)
            if (t.offered && !t.ended && !t.segments.isEmpty())
                ends.insert(relayPath(t.segments.last().id) + "|" + t.segments.last().range);
        return ends;
    }

    // The back-end opens the relay's address on the window's thread, where
    // no wait may be: FFmpeg's own open of it runs first, here on a thread
    // of its own, reading what is held as the back-end will.
    void rehearse(const QSet<QByteArray>& ends) {
        rehearsing_ = true;
        auto rehearsal = std::make_shared<HlsOpenRehearsal>(relayAddress(masterId_).toEncoded(), ends);
        rehearsal_ = rehearsal;
        rehearsalThread_ = QThread::create([this, rehearsal] {
            const HlsOpenRehearsal::Outcome outcome = rehearsal->run();
            QMetaObject::invokeMethod(
                this, [this, outcome] { onRehearsed(outcome); }, Qt::QueuedConnection);
        });
        rehearsalThread_->setObjectName(QStringLiteral("HlsOpenRehearsal"));
        rehearsalThread_->start();
    }

    void onRehearsed(HlsOpenRehearsal::Outcome outcome) {
        if (rehearsalThread_) {
            rehearsalThread_->wait();
            delete rehearsalThread_;
            rehearsalThread_ = nullptr;
        }
        rehearsal_.reset();
        rehearsing_ = false;
        if (reported_ || holdFailed_) return;
        // The back-end fails the same way, at once, and says why.
        if (outcome != HlsOpenRehearsal::Outcome::ReachedEnd) {
            handOver();
            return;
        }
        // Its probe would read past the newest segment held (its start
        // holds no key frame, say) and sleep there. A live stream moves on:
        // its newer start is held once the playlists name one, and tried
        // again, within the open limit.
        ++followed_;
        double seconds = 0;
        for (const Track& t : tracks_)
            if (t.offered && !t.ended && !t.segments.isEmpty())
                seconds = seconds > 0 ? qMin(seconds, t.segments.last().seconds) : t.segments.last().seconds;
        const int ms = qBound(kMinFollowMs, int(seconds * 1000), kMaxFollowMs);
        QTimer::singleShot(ms, this, [this] {
            if (!reported_ && !holdFailed_) restartHold();
        });
    }

    // Holds the stream's start afresh, from the playlists on.
    void restartHold() {
        held_.clear();
        heldStored_ = 0;
        updateHeld();
        tracks_.clear();
        trackIds_.clear();
        asked_.clear();
        limitMet_ = false;
        stage_ = Stage::Playlists;
        holdItem(masterId_, QByteArray(), -1, true, 0);
    }

    // Asks for the next segment of track `i`, with its key and init section.
    void askNext(int i, bool start) {
        Track& track = tracks_[i];
        const Segment s = track.segments[track.asked++];
        track.askedSeconds += s.seconds;
        if (!s.keyId.isEmpty()) holdItem(s.keyId, QByteArray(), i, start, 0);
        if (!s.mapId.isEmpty()) holdItem(s.mapId, s.mapRange, i, start, 0);
        holdItem(s.id, s.range, i, start, s.seconds, true);
    }

    // The back-end's probe reads the playlists side by side, in time, until
    // it has kProbeBytes in all (or kHoldSeconds): from the rate of each
    // playlist's start, how far in time that is, and each is held twice as
    // far, as far as the limit allows.
    void askHeadStart() {
        double bytesPerSecond = 0;
        for (const Track& t : tracks_)
            if (t.offered && t.seconds > 0) bytesPerSecond += double(t.bytes) / t.seconds;
        double seconds = HlsRelay::kHoldSeconds;
        if (bytesPerSecond > 0) seconds = qMin(seconds, 2.0 * double(HlsRelay::kProbeBytes) / bytesPerSecond);
        bool asked = true;
        while (asked && !limitMet_) {
            asked = false;
            for (int i = 0; i < tracks_.size(); ++i) {
                const Track& t = tracks_[i];
                if (!t.offered || t.full || t.asked >= t.segments.size() || t.asked >= HlsRelay::kHoldSegments ||
                    t.askedSeconds >= seconds)
                    continue;
                askNext(i, false);
                asked = true;
            }
        }
    }

    void failHold(const QString& reason) {
        if (holdFailed_ || reported_) return;
        holdFailed_ = true;
        reported_ = true;
        openLimit_->stop();
        if (rehearsal_) rehearsal_->interrupt();
        for (QNetworkReply* reply : holding_.keys()) dropReply(reply);
        holding_.clear();
        inFlight_ = 0;
        updateHeld();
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
            Client client;
            client.handle = s_->sockets.add(socket->socketDescriptor());
            clients_.insert(socket, client);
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
        const QByteArray key = id + "|" + (resource.playlist ? QByteArray() : range);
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
            const QByteArray body = held->body;
            if (resource.playlist && !rehearsing_) noteServed(id, held->lastSegment);
            if (take) held_.erase(held);
            if (!resource.playlist && !rehearsing_) noteAsked(key);
            sendBody(socket, status, extra, body, take);
            return;
        }
        if (!opened) {
            // The back-end asks on the GUI thread now: no waiting.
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
        c.since.start();
        fetchUpstream(socket);
    }

    // The server's answer for a client of the back-end's, passed on as it comes.
    void fetchUpstream(QTcpSocket* socket) {
        const auto found = clients_.find(socket);
        if (found == clients_.end()) return;
        Client& c = *found;
        const Resource resource = resources_.value(c.id);
        c.reply = get(resource.upstream, c.range, resource.playlist ? HlsRelay::kMaxPlaylistBytes : -1, 0);
        if (!c.stall) {
            c.stall = new QTimer(socket);
            c.stall->setSingleShot(true);
            c.stall->setInterval(stallMs_);
            connect(c.stall, &QTimer::timeout, this, [this, socket] {
                const auto client = clients_.constFind(socket);
                if (client == clients_.constEnd() || !client->reply) return;
                if (auto* guard = client->reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly))
                    guard->abortWith(TransferGuard::silenceText(stallMs_));
            });
        }
        QNetworkReply* reply = c.reply;
        if (!resource.playlist) {
            reply->setReadBufferSize(kStreamChunk);
            connect(reply, &QNetworkReply::metaDataChanged, this, [this, socket] { onUpstreamHeaders(socket); });
            connect(reply, &QNetworkReply::readyRead, this, [this, socket] { pump(socket); });
        }
        // A playlist's fetch has the limit as a whole: it is small, and
        // the back-end waits for all of it.
        connect(reply, &QNetworkReply::finished, this, [this, socket] { onUpstreamFinished(socket); });
        c.stall->start();
    }

    static QByteArray lastSegmentOf(const Playlist& playlist) {
        if (playlist.segments.isEmpty()) return QByteArray();
        return playlist.segments.last().id + "|" + playlist.segments.last().range;
    }

    // A live playlist went to the back-end, ending at `last` (empty: a
    // finished one): it has not read that far yet.
    void noteServed(const QByteArray& playlistId, const QByteArray& last) {
        const QByteArray before = servedLast_.take(playlistId);
        if (!before.isEmpty()) lastOf_.remove(before);
        atEnd_.remove(playlistId);
        if (last.isEmpty()) return;
        servedLast_.insert(playlistId, last);
        lastOf_.insert(last, playlistId);
    }

    // The back-end asked for a segment: the last of a live playlist means
    // its next request for that playlist comes when it wants what follows.
    void noteAsked(const QByteArray& key) {
        const auto playlist = lastOf_.constFind(key);
        if (playlist != lastOf_.constEnd()) atEnd_.insert(*playlist);
    }

    // Drops the segments, keys and init sections held for the open.
    void dropHeadStart() {
        for (auto it = held_.begin(); it != held_.end();) {
            if (!resources_.value(it.key().left(it.key().indexOf('|'))).playlist) {
                heldStored_ -= it->body.size();
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        updateHeld();
    }

    void onUpstreamHeaders(QTcpSocket* socket) {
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
        if (length.isValid()) headers += "Content-Length: " + QByteArray::number(length.toLongLong()) + "\r\n";
        if (status == 206) headers += "Content-Range: " + reply->rawHeader("Content-Range") + "\r\n";
        socket->write("HTTP/1.0 " + QByteArray(status == 206 ? "206 Partial Content" : "200 OK") + "\r\n" + headers +
                      "Connection: close\r\n\r\n");
        it->headersSent = true;
        pump(socket);
    }

    // Passes what the server sent, or the body the relay has, on as far as
    // the back-end takes it.
    void pump(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end()) return;
        if (it->sending) {
            while (socket->bytesToWrite() < kStreamChunk && it->sent < it->body.size()) {
                const qint64 n = qMin(kStreamChunk, it->body.size() - it->sent);
                socket->write(it->body.constData() + it->sent, n);
                it->sent += n;
                if (it->bodyHeld) {
                    heldStored_ -= n;
                    updateHeld();
                }
            }
            if (it->sent == it->body.size()) {
                it->sending = false;
                it->bodyHeld = false;
                it->body.clear();
                socket->disconnectFromHost();
            }
            return;
        }
        if (!it->reply || !it->headersSent || it->playlist) return;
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

    static void log(QNetworkReply* reply, const QString& reason) {
        const QString url = reply->request().url().toString();
        std::fprintf(stderr, "[HlsRelay] %s: %s\n", qPrintable(RedactedUrl::of(url)),
                     qPrintable(RedactedUrl::inText(reason, url)));
    }

    void onUpstreamFinished(QTcpSocket* socket) {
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
            const Playlist playlist = rewrite(body, reply->url(), it->id);
            if (!playlist.valid || !playlist.error.isEmpty()) {
                log(reply, playlist.error.isEmpty() ? kNoPlaylist : playlist.error);
                answer(socket, "502 Bad Gateway");
                return;
            }
            const QByteArray last = playlist.ended ? QByteArray() : lastSegmentOf(playlist);
            if (!last.isEmpty() && atEnd_.contains(it->id) && last == servedLast_.value(it->id)) {
                // The back-end has all of it: answered now, it would sleep
                // on its own (where nothing can wake it) before it asks
                // again. It waits here instead, until the playlist moves on.
                if (it->since.elapsed() >= stallMs_) {
                    log(reply, QStringLiteral("The live playlist did not move on within %1 s").arg(stallMs_ / 1000));
                    answer(socket, "504 Gateway Timeout");
                    return;
                }
                const int ms = qBound(kMinFollowMs, int(playlist.segments.last().seconds * 500), kMaxFollowMs);
                QTimer::singleShot(ms, socket, [this, socket] { fetchUpstream(socket); });
                return;
            }
            noteServed(it->id, last);
            sendBody(socket, "200 OK", "Content-Type: " + kPlaylistType + "\r\n", playlist.text, false);
            return;
        }
        it->upstreamDone = true;
        if (!it->headersSent) onUpstreamHeaders(socket);
        pump(socket);
    }

    // Sends `body` as the back-end takes it; `held`: it counts as held till sent.
    void sendBody(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body,
                  bool held) {
        socket->write("HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n");
        Client& c = clients_[socket];
        c.body = body;
        c.sent = 0;
        c.sending = true;
        c.bodyHeld = held;
        pump(socket);
    }

    void answer(QTcpSocket* socket, const QByteArray& status) {
        sendBody(socket, status, QByteArray(), QByteArray(), false);
    }

    void dropClient(QTcpSocket* socket) {
        auto it = clients_.find(socket);
        if (it == clients_.end()) return;
        QNetworkReply* reply = it->reply;
        if (it->stall) it->stall->stop();
        if (it->bodyHeld) {
            heldStored_ -= it->body.size() - it->sent;
            updateHeld();
        }
        const qintptr handle = it->handle;
        clients_.erase(it);
        if (reply) dropReply(reply);
        socket->disconnect(this);
        socket->abort();
        s_->sockets.remove(handle);
        socket->deleteLater();
    }

    struct Naming {
        QSet<QByteArray> current;
        QSet<QByteArray> previous;
    };

    QUrl playlist_;
    int stallMs_;
    int openLimitMs_;
    int openRemainingMs_;
    std::shared_ptr<HlsRelayShared> s_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* openLimit_ = nullptr;
    QTcpServer* server_ = nullptr;
    QByteArray prefix_;
    QByteArray masterId_;
    qint64 lastId_ = 0;
    QHash<QByteArray, Resource> resources_;
    QHash<QString, QByteArray> ids_;
    QHash<QByteArray, Naming> namings_;  // per playlist
    QHash<QByteArray, int> refs_;        // per segment, key and init section
    QHash<QByteArray, Held> held_;
    qint64 heldStored_ = 0;
    qint64 inFlight_ = 0;  // received by the fetches being held
    QSet<QByteArray> asked_;
    QHash<QNetworkReply*, Hold> holding_;
    QList<Track> tracks_;
    QSet<QByteArray> trackIds_;
    Stage stage_ = Stage::Playlists;
    // FFmpeg's own open of the relay's address, and its thread, while it runs.
    std::shared_ptr<HlsOpenRehearsal> rehearsal_;
    QThread* rehearsalThread_ = nullptr;
    bool rehearsing_ = false;
    // How often the stream's start was held afresh as it moved on.
    int followed_ = 0;
    // Of each live playlist the back-end reads: the last segment it was
    // served (its key), the playlist of each such segment, and those whose
    // last segment it has asked for.
    QHash<QByteArray, QByteArray> servedLast_;
    QHash<QByteArray, QByteArray> lastOf_;
    QSet<QByteArray> atEnd_;
    int lastOrder_ = 0;
    bool limitMet_ = false;
    QHash<QTcpSocket*, Client> clients_;
    bool holdFailed_ = false;
    bool reported_ = false;
};

HlsRelay::HlsRelay(const QUrl& playlist, int stallLimitMs, QObject* parent)
    : QObject(parent),
      playlist_(playlist),
      stallLimitMs_(stallLimitMs),
      openLimitMs_(stallLimitMs),
      openRemainingMs_(stallLimitMs),
      shared_(std::make_shared<HlsRelayShared>()) {}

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

#include "HlsRelay.moc"
