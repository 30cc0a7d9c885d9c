#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QThread;

namespace qln {

class HlsRelayWorker;
struct HlsRelayShared;

// An HLS stream relayed through a small HTTP server on 127.0.0.1, run by a
// worker thread of its own. The media back-end opens an HLS address on the
// calling thread (the GUI thread here) and fetches the playlists, segments
// and keys itself, waiting on each server as long as it stays silent and
// checking no certificate. Handed the relay's address instead, it reaches
// only this relay, which fetches everything from the real servers with the
// certificate checked (the system's certificates, or the file named by
// SSL_CERT_FILE), never following a redirect from https to http.
//
// The relay serves the playlists with every address in them (variant and
// rendition playlists, segments, EXT-X-KEY and EXT-X-MAP) pointing back to
// itself, byte ranges kept. Its addresses start with a random path of their
// own, so no other program on the machine can use it to reach elsewhere.
//
// start() fetches the playlist, its variants, and what the back-end reads
// while it opens them (from the segment it starts at, some seconds of each
// playlist, with their keys and init sections), and reports ready() once all
// of it is held, or failed() with the reason: a refused certificate ("the
// server's TLS certificate was refused: ..."), an error status, a server
// silent for the time limit. Until setOpened() a request for anything not
// held is answered at once with an error (the back-end asks on the GUI
// thread); from then on requests come from the back-end's own thread and
// wait for the real server, a silent one ending in an error reply after the
// time limit. Playlists are fetched again for every request from then on, so
// live ones move on. Error pages are never passed on (the back-end gets the
// status only), and TransferGuard caps them.
//
// Threads: create, start, setOpened, interrupt and destroy on one thread
// (the GUI thread), where ready() and failed() arrive. heldBytes() any thread.
class HlsRelay : public QObject {
    Q_OBJECT
public:
    // What is held of each playlist from the segment the back-end starts at:
    // enough for its probe, which reads up to 5 s of the stream.
    static constexpr int kHoldSeconds = 6;
    static constexpr int kHoldSegments = 6;
    // The most held of one segment, key or init section, and of a playlist.
    static constexpr qint64 kMaxHeldBytes = 32 * 1024 * 1024;
    static constexpr qint64 kMaxPlaylistBytes = 10 * 1024 * 1024;
    // A live playlist is started this many segments from its end, as the
    // back-end does.
    static constexpr int kLiveStartSegments = 3;

    HlsRelay(const QUrl& playlist, int stallLimitMs, QObject* parent = nullptr);
    ~HlsRelay() override;

    void start();
    // The back-end has opened the source: reads may wait for the servers now.
    void setOpened();
    // Ends every connection of the back-end now and takes no more: called
    // before a media player that may be reading from the relay is stopped.
    void interrupt();

    QUrl upstreamUrl() const { return playlist_; }
    // The relay's address of the playlist, once ready.
    QUrl relayUrl() const { return relayUrl_; }
    // Bytes held in memory now (playlists, segments, keys).
    qint64 heldBytes() const;
    // Addresses the relay answers for now (playlists, segments, keys, maps).
    int addressCount() const;

signals:
    void ready();
    void failed(QString message);

private:
    void stopWorker();

    QUrl playlist_;
    int stallLimitMs_;
    QUrl relayUrl_;
    std::shared_ptr<HlsRelayShared> shared_;
    QThread* thread_ = nullptr;
    HlsRelayWorker* worker_ = nullptr;
    bool reported_ = false;
};

}  // namespace qln
