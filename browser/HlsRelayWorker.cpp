/*
 * Fetches in advance what a player will read while it opens an HLS stream, keeps it in memory
 * under relay addresses, then announces the address to open. begin() asks for the first playlist;
 * each finished fetch passes through onHoldFinished(), which rewrites playlists, adds a track for
 * each one a master names and stores the result. Whenever no fetch is left in holding_, advance()
 * moves to the next stage: playlists, starts, head start, done. A live stream then goes through a
 * rehearsal before handOver(); failHold() is the other way out, and reported_ lets just one of the
 * two happen. heldStored_ and inFlight_ must follow every change to held_ and holding_, since
 * makeRoom() decides by their sum.
 */
#include "browser/HlsRelayWorker.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslError>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "browser/HlsPlaylist.h"
#include "browser/HlsRelay.h"
#include "browser/TransferGuard.h"

namespace qln {

namespace {

// The id of every address the relay does not fetch (another scheme than
// http or https): answered with 404.
const QByteArray kRefusedId = "0";
const QString kNoStartText = QStringLiteral(": its newest segments never held what the player needs to start");

}  // namespace

// Only stores its arguments. The network manager, the timer and the server are made in begin(), so
// that they belong to the thread that runs it.
HlsRelayWorker::HlsRelayWorker(const QUrl& playlist, int stallMs, int openLimitMs, int openRemainingMs,
                               std::shared_ptr<HlsRelayShared> shared)
    : playlist_(playlist),
      stallMs_(stallMs),
      openLimitMs_(openLimitMs),
      openRemainingMs_(openRemainingMs),
      s_(std::move(shared)) {}

// Sets the clock going before anything else, so that a slow start counts too, then listens and
// asks for the first playlist. Everything else follows from that one fetch.
void HlsRelayWorker::begin() {
    network_ = new QNetworkAccessManager(this);
    // Counted from here, however the servers trickle.
    openLimit_ = new QTimer(this);
    openLimit_->setSingleShot(true);
    connect(openLimit_, &QTimer::timeout, this, [this] {
        // Servers that sent nothing have been silent all along.
        const bool silent = heldStored_ == 0 && inFlight_ == 0 && followed_ == 0;
        // A silent server is told from a slow one by whether anything was stored, is arriving, or
        // was waited for in a live playlist. The live case adds that the playlist never got far
        // enough, as its bytes did arrive.
        if (silent)
            failHold(TransferGuard::silenceText(openLimitMs_));
        else if (followed_ > 0)
            failHold(TransferGuard::lateStartText(openLimitMs_) + kNoStartText);
        else
            failHold(TransferGuard::lateStartText(openLimitMs_));
    });
    // The timer runs for what is left, while the messages name the whole limit: with a limit of
    // 20000 ms and 15000 left it fires after 15 s and speaks of 20 s.
    openLimit_->start(openRemainingMs_);
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &HlsRelayWorker::onConnection);
    // Port 0 lets the system choose a free port, which relayAddress() reads back from the server.
    // So no address may be built before this succeeds.
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        failHold(QStringLiteral("the HLS relay could not listen: ") + server_->errorString());
        return;
    }
    // Once interrupted, the back-end's new connections are refused at
    // once, whatever this thread is doing.
    serverHandle_ = s_->sockets.add(server_->socketDescriptor());
    // Unguessable: other programs on the machine cannot use the relay.
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    // Each number is padded to 16 hex digits, so the prefix is 32 characters long whatever the
    // values: 0x1f becomes 000000000000001f.
    prefix_ = QByteArray::number(a, 16).rightJustified(16, '0') + QByteArray::number(b, 16).rightJustified(16, '0');
    masterId_ = registerUrl(playlist_, true);
    // Track -1 marks the playlist the relay was made for. isNeeded() holds for it, so the open
    // fails if it does not arrive or is no playlist.
    holdItem(masterId_, QByteArray(), -1, true, 0);
}

// Ends the serving of playlists from memory; segments, keys and init sections stay held. The
// tracks keep their places with empty lists, which makes liveTrack() return -1 for all of them
// from now on.
void HlsRelayWorker::onOpened() {
    // Playlists are fetched afresh from now on.
    for (Track& t : tracks_) {
        t.list = HlsPlaylist();
        t.served.clear();
        t.media.clear();
        t.segmentKeys.clear();
    }
    liveSegments_.clear();
    for (auto it = held_.begin(); it != held_.end();) {
        // A key of held_ is the id, a bar and the byte range, empty for a whole file: "7|0-99"
        // gives the id "7".
        if (resources_.value(it.key().left(it.key().indexOf('|'))).playlist) {
            heldStored_ -= it->body.size();
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    updateHeld();
}

// Runs for an interruption and again from shutdown(), so it must bear being repeated: the exchange
// gives the server's handle away once and leaves -1. The flag is set first, so whatever runs
// during the closing sees it. keys() is a copy, so the loop does not depend on what dropClient()
// does to clients_.
void HlsRelayWorker::dropClients() {
    s_->interrupted = true;
    s_->sockets.remove(std::exchange(serverHandle_, -1));
    if (server_) server_->close();
    const QList<QTcpSocket*> sockets = clients_.keys();
    for (QTcpSocket* socket : sockets) dropClient(socket);
}

// The order matters. The rehearsal reads from this relay, and this thread is the one that answers
// it, so its connections must be ended before wait(), or both would wait for each other. Fetches
// are dropped before the network manager that owns them is deleted.
void HlsRelayWorker::shutdown() {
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
    dropFetches();
    delete server_;
    server_ = nullptr;
    delete network_;
    network_ = nullptr;
    held_.clear();
    heldStored_ = 0;
    inFlight_ = 0;
    updateHeld();
}

// Builds "/prefix/id/name", for example "/prefix/12/seg1.ts". The refused id has no entry in
// resources_, so it gets a fixed name.
QByteArray HlsRelayWorker::relayPath(const QByteArray& id) const {
    const QByteArray name = id == kRefusedId ? QByteArray("x") : resources_.value(id).name;
    return "/" + prefix_ + "/" + id + "/" + name;
}

QUrl HlsRelayWorker::relayAddress(const QByteArray& id) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()) + QString::fromLatin1(relayPath(id)));
}

// Gives one id per address and use: asked again for the same pair, it returns the id given before.
// The "p " or "m " in the key keeps an address used both as playlist and as media apart, since the
// two are fetched under different caps and served differently.
QByteArray HlsRelayWorker::registerUrl(const QUrl& url, bool playlist) {
    if (!TransferGuard::isWebUrl(url) || url.host().isEmpty()) return kRefusedId;
    const QString key = (playlist ? QStringLiteral("p ") : QStringLiteral("m ")) + url.toString(QUrl::FullyEncoded);
    const auto known = ids_.constFind(key);
    if (known != ids_.constEnd()) return *known;
    const QByteArray id = QByteArray::number(++lastId_);
    // The file name stays: the back-end tells formats by it too.
    QByteArray name = QUrl::toPercentEncoding(url.fileName(), "-._~");
    if (name.isEmpty()) name = "x";
    // A playlist named "index" or "list.php" is served as "index.m3u8" or "list.php.m3u8", so its
    // name still tells its format.
    if (playlist && !name.toLower().endsWith(".m3u8") && !name.toLower().endsWith(".m3u")) name += ".m3u8";
    resources_.insert(id, Resource{url, name, key, playlist});
    ids_.insert(key, id);
    s_->addresses = int(resources_.size());
    return id;
}

// Counts how many remembered versions name each address: the current and the previous version of a
// playlist hold one reference each. With versions A, B and C, the arrival of C releases A and
// keeps B. The new references are added before the old ones go, so an address in both A and C
// never falls to zero on the way.
void HlsRelayWorker::renamed(const QByteArray& playlistId, QSet<QByteArray> media) {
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

// Removes the address, its lookup key and what is held of it in any byte range. The same address
// named again later gets a new id. The bar in the prefix keeps id "1" from matching "12|".
void HlsRelayWorker::forget(const QByteArray& id) {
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

// Has three outcomes: not valid, for a text that is no playlist; valid with an error, for one past
// a bound; and complete. A playlist past a bound is still valid, so callers must look at the error
// as well.
HlsRelayWorker::Playlist HlsRelayWorker::rewrite(const QByteArray& body, const QUrl& base) {
    Playlist out;
    out.read = HlsPlaylist::read(body, base);
    const HlsPlaylist& read = out.read;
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
    // ids and out.served run parallel to read.addresses, so an index kept by a segment, key, map
    // or variant works in all three.
    QList<QByteArray> ids;
    for (qsizetype i = 0; i < read.addresses.size(); ++i) {
        ids << registerUrl(read.addresses[i], read.addressIsPlaylist[i]);
        out.served << relayAddress(ids.last()).toEncoded();
    }
    // Counted after registering, because addresses already known add nothing to the table: a
    // playlist that repeats old ones can pass near the limit.
    if (resources_.size() > HlsRelay::kMaxAddresses) {
        out.error = QStringLiteral("The stream names more than %1 addresses").arg(HlsRelay::kMaxAddresses);
        return out;
    }
    // The back-end waits for a live playlist to move on by sleeping for
    // its last segment's length, or half its target duration (after a
    // reload, when a segment then fails to open: a Stop, say), where Stop
    // cannot end its wait: written as 0, it asks at once, and waits for
    // the relay's answer instead.
    out.text = read.write(out.served, !read.ended);
    out.master = read.isMaster();
    out.ended = read.ended;
    if (out.master) {
        // Renditions go in before variants, and this order becomes that of tracks_: the earlier
        // ones are asked for first and are the last to give way when memory runs short.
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
            // A set, so a key or init section shared by a hundred segments counts once per version
            // of the playlist in renamed().
            for (const QByteArray& id : {segment.id, segment.keyId, segment.mapId})
                if (!id.isEmpty()) out.media.insert(id);
            out.segments << segment;
        }
    }
    return out;
}

// The one way to the real servers, used for holding and for following live playlists. An empty
// range asks for the whole file; "0-99" goes out as "bytes=0-99".
QNetworkReply* HlsRelayWorker::get(const QUrl& url, const QByteArray& range, qint64 cap, int stallMs) {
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
    // Only notes the reason on the reply. The errors are not ignored, so the connection still
    // fails, and failureText() finds the reason there.
    connect(reply, &QNetworkReply::sslErrors, this, [reply](const QList<QSslError>& errors) {
        reply->setProperty("tlsRefusal", TransferGuard::certificateRefusal(errors));
    });
    return reply;
}

// The noted certificate reason comes first because it is the most exact; a handshake that failed
// without one falls back to the network's own text.
QString HlsRelayWorker::failureText(QNetworkReply* reply) {
    const QString refusal = reply->property("tlsRefusal").toString();
    if (!refusal.isEmpty()) return refusal;
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        return QStringLiteral("the server's TLS certificate was refused: ") + reply->errorString();
    return TransferGuard::errorText(reply);
}

// Status 200 to a range request means the whole file is coming. The status is known with the
// headers, so holdItem() can end the fetch before the body arrives.
bool HlsRelayWorker::ignoredRange(QNetworkReply* reply, const QByteArray& range) {
    return !range.isEmpty() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// With a range, nothing but 206 counts as success: the bytes of another reply would be kept under
// the wrong key.
bool HlsRelayWorker::failed(QNetworkReply* reply, const QByteArray& range) {
    if (TransferGuard::failed(reply)) return true;
    return !range.isEmpty() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 206;
}

void HlsRelayWorker::updateHeld() {
    s_->held = heldStored_ + inFlight_;
}

// The key must not be held yet: a replaced body would stay counted in heldStored_. holdItem() sees
// to it by passing over keys that are held or asked for.
void HlsRelayWorker::putHeld(const QByteArray& key, Held held) {
    heldStored_ += held.body.size();
    held_.insert(key, std::move(held));
    updateHeld();
}

// Does nothing for a key that is not held. The published total is left to the caller, which drops
// several items before one updateHeld().
void HlsRelayWorker::dropHeld(const QByteArray& key) {
    const auto it = held_.constFind(key);
    if (it == held_.constEnd()) return;
    heldStored_ -= it->body.size();
    held_.erase(it);
}

// Starts one fetch to be held, unless the item is held or was already asked for. A key or init
// section shared by several tracks is thus fetched once and belongs to the track that asked first.
// The growing order number tells makeRoom() which fetch is the newest.
void HlsRelayWorker::holdItem(const QByteArray& id, const QByteArray& range, int track, bool start, double seconds,
                              bool segment) {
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

void HlsRelayWorker::onHoldProgress(QNetworkReply* reply, qint64 received) {
    const auto hold = holding_.find(reply);
    if (hold == holding_.end() || holdFailed_) return;
    // The count received is a running total, so only the growth is added: 3000 after 1000 adds
    // 2000.
    inFlight_ += received - hold->received;
    hold->received = received;
    // The bytes are already in inFlight_, hence 0. This may drop the very fetch reporting here, so
    // the hold must not be touched afterwards. If it was the last one, no finished signal will
    // come to move the stages on, and advance() is called here.
    const bool room = makeRoom(0, -1);
    updateHeld();
    if (!room)
        failTooLarge();
    else if (holding_.isEmpty())
        advance();
}

void HlsRelayWorker::onHoldFinished(QNetworkReply* reply) {
    const auto found = holding_.constFind(reply);
    if (found == holding_.constEnd()) return;
    const Hold hold = *found;
    holding_.erase(found);
    reply->deleteLater();
    // Taken off before the body is counted as stored, or the same bytes would fill the limit
    // twice.
    inFlight_ -= hold.received;
    updateHeld();
    if (holdFailed_) return;
    // A failed fetch ends the open whichever track it was for. Only a text that is no playlist, or
    // a lack of room, can be let go for a track the stream starts without.
    if (failed(reply, hold.range)) {
        failHold(hold.range.isEmpty() || TransferGuard::failed(reply)
                     ? failureText(reply)
                     : QStringLiteral("The server did not send the part of the file asked for"));
        return;
    }
    const QByteArray body = reply->readAll();
    Playlist playlist;
    Held held{body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->rawHeader("Content-Range"),
              hold.segment, QByteArray()};
    if (resources_.value(hold.id).playlist) {
        // The base is the reply's address, which is where redirects led, not the one asked for.
        playlist = rewrite(body, reply->url());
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
        renamed(hold.id, playlist.media);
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
        // Holds and liveSegments_ refer to tracks by index, so a track left out keeps its place
        // with offered unset. A playlist named twice in the master becomes one track.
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
            // The first address was itself a media playlist: it becomes the only track.
            if (hold.track < 0) {
                tracks_.append(Track());
                tracks_.last().id = hold.id;
            }
            const int i = hold.track < 0 ? int(tracks_.size()) - 1 : hold.track;
            // A live list of 10 segments starts at index 7, one of 2 segments at 0, a finished one
            // at 0 always.
            const int at = playlist.ended ? 0 : qMax(0, int(playlist.segments.size()) - HlsRelay::kLiveStartSegments);
            tracks_[i].segments = playlist.segments.mid(at);
            tracks_[i].ended = playlist.ended;
            if (!playlist.ended) takeList(i, playlist);
        } else if (hold.segment && hold.track >= 0) {
            // Only segments count towards the measured rate; keys and init sections carry no
            // playing time.
            tracks_[hold.track].seconds += hold.seconds;
            tracks_[hold.track].bytes += body.size();
        }
    }
    updateHeld();
    if (holding_.isEmpty()) advance();
    retryParked();
}

int HlsRelayWorker::firstOffered() const {
    for (int i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].offered) return i;
    return -1;
}

// Tells what the stream cannot start without. Segments asked for by askHeadStart() are never
// needed, not even those of the first track.
bool HlsRelayWorker::isNeeded(const Hold& hold) const {
    return hold.track < 0 || (hold.start && hold.track == firstOffered());
}

// Drops the newest fetches that are not needed until the bytes fit; `after` limits the choice to
// those asked for later. With 46 MiB counted and 4 to add, 50 is over 48: dropping a fetch that
// had received 3 leaves 47. Returns false when nothing more may go, and what was dropped by then
// stays dropped.
bool HlsRelayWorker::makeRoom(qint64 bytes, int after) {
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

// What is lost depends on the item. Without its start a track is not offered at all; without a
// later segment it keeps what it has, and limitMet_ stops the head start for every track.
void HlsRelayWorker::leaveOut(const Hold& hold) {
    if (hold.track < 0) return;
    Track& track = tracks_[hold.track];
    if (!hold.start) {
        track.full = true;
        limitMet_ = true;
        return;
    }
    withhold(track);
}

void HlsRelayWorker::withhold(Track& track) {
    track.offered = false;
    dropHeld(track.id + "|");
    if (!track.segments.isEmpty()) dropHeld(track.segments.first().id + "|" + track.segments.first().range);
}

// Called once with the bandwidths the master gives, in bits per second and so divided by 8, and
// once with measured rates. Variants of 2.5, 2.0, 1.0 and 0.4 MB/s are taken in turn: 4.5 fits in
// 5, the third would make 5.5 and is withheld, the fourth makes 4.9 and stays. Renditions and the
// first variant stay at any rate but use up the allowance; an unknown rate counts as 0.
void HlsRelayWorker::offerWithinProbe(bool measured) {
    double bytesPerSecond = 0;
    bool variant = false;
    for (Track& t : tracks_) {
        if (!t.offered) continue;
        const double rate = measured ? (t.seconds > 0 ? double(t.bytes) / t.seconds : 0.0) : double(t.bandwidth) / 8;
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

void HlsRelayWorker::failTooLarge() {
    failHold(QStringLiteral("The stream's start does not fit in %1 MiB").arg(HlsRelay::kMaxHeldTotal >> 20));
}

// Loops because a stage may find nothing to fetch, and then no reply would ever come to call it
// again. The second offerWithinProbe() must wait for the starts, as it needs their measured rates.
void HlsRelayWorker::advance() {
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
            // From here holdItem() may ask again for an item given up earlier.
            asked_.clear();
            if (!tracks_.isEmpty() && firstOffered() < 0) {
                failTooLarge();
                return;
            }
            bool live = false;
            for (const Track& t : tracks_) live = live || (t.offered && !t.ended && !t.segments.isEmpty());
            if (live)
                rehearse();
            else
                handOver();
        }
    }
}

// From here failHold() does nothing, so late errors of fetches cannot take the stream back.
void HlsRelayWorker::handOver() {
    reported_ = true;
    openLimit_->stop();
    // The back-end asks as the rehearsal did, from the start.
    for (Track& t : tracks_) t.askedTo = -1;
    emit readyToPlay(relayAddress(masterId_));
}

// Keeps the whole first version of a live list, not just the part from its starting segment, so
// that any segment asked for can be traced to its track and sequence number. segmentKeys runs
// parallel to the list's segments.
void HlsRelayWorker::takeList(int i, const Playlist& playlist) {
    Track& track = tracks_[i];
    track.list = playlist.read;
    track.served = playlist.served;
    track.media = playlist.media;
    track.firstCount = track.list.segments.size();
    track.segmentKeys.clear();
    for (qsizetype k = 0; k < playlist.segments.size(); ++k) {
        track.segmentKeys << playlist.segments[k].id + "|" + playlist.segments[k].range;
        liveSegments_.insert(track.segmentKeys.last(), {i, track.list.sequenceOf(k)});
    }
}

int HlsRelayWorker::liveTrack(const QByteArray& id) const {
    for (int i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].id == id && tracks_[i].offered && !tracks_[i].ended && !tracks_[i].list.segments.isEmpty())
            return i;
    return -1;
}

// Needs a thread of its own, since its requests are answered by this one. The lambda shares
// ownership of the rehearsal, and the queued call brings the result back to this thread.
void HlsRelayWorker::rehearse() {
    rehearsing_ = true;
    auto rehearsal = std::make_shared<HlsOpenRehearsal>(relayAddress(masterId_).toEncoded());
    rehearsal_ = rehearsal;
    rehearsalThread_ = QThread::create([this, rehearsal] {
        rehearsal->run();
        QMetaObject::invokeMethod(this, &HlsRelayWorker::onRehearsed, Qt::QueuedConnection);
    });
    rehearsalThread_->setObjectName(QStringLiteral("HlsOpenRehearsal"));
    rehearsalThread_->start();
}

void HlsRelayWorker::onRehearsed() {
    if (rehearsalThread_) {
        rehearsalThread_->wait();
        delete rehearsalThread_;
        rehearsalThread_ = nullptr;
    }
    rehearsal_.reset();
    rehearsing_ = false;
    // Stopped or shut down since the rehearsal posted this: its end is the
    // stop's (the sockets it read were shut), and there is nothing to hand
    // over, nor any server left to name.
    if (s_->interrupted) return;
    // However it ended: the back-end, asking the same, ends the same way at
    // once and says why.
    if (!reported_ && !holdFailed_) handOver();
}

// Plans one new fetch of a live playlist; while one is under way, further calls do nothing. The
// list must name at least one segment.
void HlsRelayWorker::follow(int i) {
    Track& t = tracks_[i];
    if (t.following) return;
    t.following = true;
    ++followed_;
    const double seconds = t.list.segments.last().seconds;
    // The first fetch goes out at once. After one that brought nothing new, it waits half the last
    // segment's length: 4 s gives 2000 ms, kept within the two bounds.
    const int ms = t.stood ? qBound(kMinFollowMs, int(seconds * 500), kMaxFollowMs) : 0;
    QTimer::singleShot(ms, this, [this, i] {
        if (reported_ || holdFailed_ || s_->interrupted) return;
        QNetworkReply* reply =
            get(resources_.value(tracks_[i].id).upstream, QByteArray(), HlsRelay::kMaxPlaylistBytes, stallMs_);
        follows_.insert(reply, i);
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onFollowed(reply); });
    });
}

void HlsRelayWorker::onFollowed(QNetworkReply* reply) {
    const auto found = follows_.constFind(reply);
    if (found == follows_.constEnd()) return;
    const int i = *found;
    Track& t = tracks_[i];
    follows_.erase(found);
    reply->deleteLater();
    t.following = false;
    // Too late for the rehearsal: the list is the back-end's to fetch now.
    if (reported_) return;
    if (failed(reply, QByteArray())) {
        failHold(failureText(reply));
        return;
    }
    const Playlist playlist = rewrite(reply->readAll(), reply->url());
    if (!playlist.valid || !playlist.error.isEmpty()) {
        failHold(playlist.error.isEmpty() ? kNoPlaylist : playlist.error);
        return;
    }
    if (t.list.startsPast(playlist.read)) {
        // Segments named by no version the relay read: it cannot serve the
        // back-end the stream as it went.
        failHold(QStringLiteral("The live playlist moved on faster than it could be followed"));
        return;
    }
    const qsizetype before = t.list.segments.size();
    // The served addresses are appended in the order extend() gives, so t.served keeps the same
    // indices as the list's addresses.
    for (int address : t.list.extend(playlist.read)) t.served << playlist.served[address];
    const qsizetype added = t.list.segments.size() - before;
    // The new segments are the last ones of the newer version. With 5 known and a version of 5
    // that adds 2, from is 3, and its segments 3 and 4 become 5 and 6 of the joined list.
    const qsizetype from = playlist.segments.size() - added;
    for (qsizetype k = from; k < playlist.segments.size(); ++k) {
        const Segment& s = playlist.segments[k];
        t.segments << s;
        t.segmentKeys << s.id + "|" + s.range;
        liveSegments_.insert(t.segmentKeys.last(), {i, t.list.sequenceOf(before + k - from)});
        for (const QByteArray& id : {s.id, s.keyId, s.mapId})
            if (!id.isEmpty()) t.media.insert(id);
    }
    // Every segment since the first version stays named while the open runs.
    renamed(t.id, t.media);
    t.stood = added == 0;
    retryParked();
}

// Asks for the track's next segment, which must exist. Its key and init section go first and so
// get lower order numbers: the segment gives way before them.
void HlsRelayWorker::askNext(int i, bool start) {
    Track& track = tracks_[i];
    const Segment s = track.segments[track.asked++];
    track.askedSeconds += s.seconds;
    if (!s.keyId.isEmpty()) holdItem(s.keyId, QByteArray(), i, start, 0);
    if (!s.mapId.isEmpty()) holdItem(s.mapId, s.mapRange, i, start, 0);
    holdItem(s.id, s.range, i, start, s.seconds, true);
}

void HlsRelayWorker::askHeadStart() {
    double bytesPerSecond = 0;
    for (const Track& t : tracks_)
        if (t.offered && t.seconds > 0) bytesPerSecond += double(t.bytes) / t.seconds;
    double seconds = HlsRelay::kHoldSeconds;
    // At 2500000 bytes/s this gives 4 s; at 1000000 it would give 10, so the 6 s of kHoldSeconds
    // stand.
    if (bytesPerSecond > 0) seconds = qMin(seconds, 2.0 * double(HlsRelay::kProbeBytes) / bytesPerSecond);
    bool asked = true;
    // One segment per track and round, so that the tracks advance together and no single one uses
    // up the memory. The start already asked for counts in both limits.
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

// The first reason wins, and after handOver() none is reported. What is stored stays until
// shutdown().
void HlsRelayWorker::failHold(const QString& reason) {
    if (holdFailed_ || reported_) return;
    holdFailed_ = true;
    reported_ = true;
    openLimit_->stop();
    if (rehearsal_) rehearsal_->interrupt();
    dropFetches();
    inFlight_ = 0;
    updateHeld();
    emit failedToOpen(reason);
}

// Both callers set inFlight_ to 0 afterwards, as the bytes received so far go with the replies.
void HlsRelayWorker::dropFetches() {
    for (QNetworkReply* reply : holding_.keys()) dropReply(reply);
    holding_.clear();
    for (QNetworkReply* reply : follows_.keys()) dropReply(reply);
    follows_.clear();
}

// Disconnected first, because abort() emits finished at once and would re-enter the handlers.
// Deletion is deferred, since this can run inside a signal of the same reply.
void HlsRelayWorker::dropReply(QNetworkReply* reply) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

}  // namespace qln
