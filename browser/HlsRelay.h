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
// The relay serves each playlist written afresh from its own reading of it
// (HlsPlaylist, which reads it as the back-end does), every address in it
// (variant and rendition playlists, segments, EXT-X-KEY and EXT-X-MAP)
// pointing back to itself, byte ranges kept, and nothing it did not
// understand: no other address can reach the back-end. A text that is no
// playlist is an error, and so is one that names more variants,
// renditions, segments or addresses than HlsPlaylist takes, or more
// addresses in all than kMaxAddresses. Its addresses start with a random
// path of their own, so no other program on the machine can use it to
// reach elsewhere.
//
// start() fetches the playlist, its variants, and what the back-end reads
// while it opens them: it opens every variant and rendition playlist it is
// offered, reads from the segment it starts at, and its probe stops at
// kProbeBytes of them all together or kHoldSeconds. Variants after the
// first are offered only while the probe still reads kProbeSecondsEach of
// each (a variant whose frame rate the probe could not tell stops the
// back-end), by the bandwidth the master gives and then by the rate of
// their starts. The start of each playlist offered (its first segment, with
// key and init section) is held, then more of each in turn, as far in time
// as the probe may read. Everything held for the open
// (playlists, segments, keys, init sections) and what is being fetched for
// it stays within kMaxHeldTotal, however many playlists: a playlist whose
// start does not fit is not offered, never the first. The back-end, answered
// with an error for a playlist not offered while it opens, goes without it.
// Once all of it is held, and a live playlist is offered, FFmpeg's own
// open of the relay's address (HlsOpenRehearsal) runs first, served as the
// back-end will be, and what it asks for that is not held yet is held
// before it is answered. Until setOpened() a live playlist is served as it
// stood when it named the segment its reader reads next (at first: its
// first version, read from three segments before its end), that segment
// written as of no length: its reader asks again before the next segment
// and gets a list that names it, so it never sleeps at the live edge on
// the window's thread, however little the start holds (no key frame,
// segments of 0.2 s). The rehearsal, asking past what the stream names
// yet, waits while the relay fetches the playlist again (at once, then
// every half segment); the back-end, asking the same, finds it all held.
// Then the relay reports ready(), or failed() with the reason: a refused
// certificate ("the server's TLS certificate was refused: ..."), an error
// status, a server silent for the time limit, a start too large, a
// playlist past a bound, a live stream that did not move on as far as the
// back-end's start needs, or all of it not held within the open limit
// (counted from start(), however the servers trickle).
// Until setOpened() the back-end's request for anything not held is answered
// at once with an error (it asks on the GUI thread); from then on requests come
// from the back-end's own thread and wait for the real server, a silent one
// ending in an error reply after the time limit, and nothing more is held:
// a segment held for the open goes as it is sent, and what is left of the
// open's holding goes once the back-end asks for something past it (so
// after the open only the variant it plays is fetched, when it asks).
// Playlists are fetched again for every request from then on, so live ones
// move on, each fetch within the time limit as a whole; the addresses of a
// live playlist's segments are forgotten once two newer versions of it no
// longer name them. The back-end waits for a live playlist to move on by
// sleeping on its own thread, where neither Stop nor closing can end the
// wait: so the last segment of a live playlist is served as of no length,
// the back-end asks again at once, and a request for a playlist whose last
// segment it has already asked for is answered once the playlist names a
// newer one (within the time limit) or the relay is interrupted. Error pages are never passed
// on (the back-end gets the status only), and TransferGuard caps them. A
// byte range the server answers with the whole file is an error at once.
//
// Threads: create, start, setOpened, interrupt and destroy on one thread
// (the GUI thread), where ready() and failed() arrive; none of them waits
// for the worker, which ends on its own thread (the application waits for
// it as it ends). heldBytes() and addressCount() any thread.
class HlsRelay : public QObject {
    Q_OBJECT
public:
    // The most held of each playlist from the segment the back-end starts
    // at: its probe reads up to 5 s of the stream, and at most
    // kProbeBytes of all the playlists together (its default probe size).
    static constexpr int kHoldSeconds = 6;
    static constexpr int kHoldSegments = 6;
    static constexpr qint64 kProbeBytes = 5000000;
    // What the probe must read of each variant it opens at least, in time,
    // to tell its frame rate.
    static constexpr double kProbeSecondsEach = 1.0;
    // The most held of one segment, key or init section, and of a playlist.
    static constexpr qint64 kMaxHeldBytes = 32 * 1024 * 1024;
    static constexpr qint64 kMaxPlaylistBytes = 10 * 1024 * 1024;
    // The most held, and being fetched to be held, of everything at once.
    static constexpr qint64 kMaxHeldTotal = 48 * 1024 * 1024;
    // A live playlist is started this many segments from its end, as the
    // back-end does.
    static constexpr int kLiveStartSegments = 3;
    // The most addresses the relay answers for at once: its tables, with
    // the playlist read that names them, take about 1.5 KiB each (some 85
    // MiB at most). Real streams name a few thousand.
    static constexpr int kMaxAddresses = 60000;

    HlsRelay(const QUrl& playlist, int stallLimitMs, QObject* parent = nullptr);
    ~HlsRelay() override;

    // Before start(): how long the open may take (the time limit unless
    // set), of which `remainingMs` are left (an open begun elsewhere).
    void setOpenLimit(int ms, int remainingMs);
    void start();
    // The back-end has opened the source: reads may wait for the servers now.
    void setOpened();
    // Ends every connection of the back-end now (here, whatever the worker
    // is doing) and takes no more: called before a media player that may be
    // reading from the relay is stopped.
    void interrupt();

    QUrl upstreamUrl() const { return playlist_; }
    // The relay's address of the playlist, once ready.
    QUrl relayUrl() const { return relayUrl_; }
    // Bytes held in memory now (playlists, segments, keys, init sections,
    // and what is being fetched to be held).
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
    int openLimitMs_;
    int openRemainingMs_;
    QUrl relayUrl_;
    std::shared_ptr<HlsRelayShared> shared_;
    QThread* thread_ = nullptr;
    HlsRelayWorker* worker_ = nullptr;
    bool reported_ = false;
};

}  // namespace qln
