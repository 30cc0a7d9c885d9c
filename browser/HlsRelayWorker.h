#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

#include "browser/HlsOpenRehearsal.h"
#include "browser/HlsPlaylist.h"
#include "platform/ServedSockets.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;

namespace qln {

// What the HLS relay and its worker share across their threads.
struct HlsRelayShared {
    std::atomic<bool> opened{false};
    std::atomic<bool> interrupted{false};
    std::atomic<qint64> held{0};
    std::atomic<int> addresses{0};
    // The back-end's connections, ended from the owner's thread at once.
    ServedSockets sockets;
};

// The HLS relay's server and fetches (HlsRelay says what it does), on the
// relay's worker thread: holding what the back-end reads while it opens
// the stream, FFmpeg's own open of the relay's address run first to hold
// all it reads (following a live stream as it moves on), and serving the
// back-end (HlsRelayWorkerServe.cpp).
//
// Threads: created on the relay's thread, then moved to its own, where
// every call but the constructor runs (queued from the relay); shutdown()
// leaves nothing running, and the worker is deleted on its thread.
class HlsRelayWorker : public QObject {
    Q_OBJECT
public:
    HlsRelayWorker(const QUrl& playlist, int stallMs, int openLimitMs, int openRemainingMs,
                   std::shared_ptr<HlsRelayShared> shared);

    // Starts the open limit, the server and the fetch of the playlist.
    void begin();

    // The back-end has opened the stream: it asks for every playlist afresh
    // from now on.
    void onOpened();

    void dropClients();

    // Nothing left running here.
    void shutdown();

signals:
    void readyToPlay(QUrl relayUrl);
    void failedToOpen(QString message);

private:
    static inline const QByteArray kPlaylistType{"application/vnd.apple.mpegurl"};
    static inline const QString kNoPlaylist{QStringLiteral("The server sent no HLS playlist")};
    // How long the relay waits before it fetches again a live playlist that
    // named nothing new: half its last segment, within these.
    static constexpr int kMinFollowMs = 200;
    static constexpr int kMaxFollowMs = 5000;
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
        HlsPlaylist read;        // as read, and the relay's address of each address in it
        QList<QByteArray> served;
    };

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
        // Of a live playlist, until the back-end has opened the stream: all
        // of it read so far (its first version, then what later ones
        // added) with the relay's address of each address in it, the ids
        // they have and the key of each segment; how many segments its
        // first version named, and the sequence number of the last segment
        // asked for.
        HlsPlaylist list;
        QList<QByteArray> served;
        QSet<QByteArray> media;
        QList<QByteArray> segmentKeys;  // of list's segments, as held_ keys them
        qsizetype firstCount = 0;       // segments in its first version
        qint64 askedTo = -1;
        bool following = false;  // its playlist is being fetched again, or soon
        bool stood = false;      // and last time named nothing new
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

    QByteArray relayPath(const QByteArray& id) const;

    QUrl relayAddress(const QByteArray& id) const;

    // The relay's id of an address it fetches; the same address has the
    // same id, so a refreshed playlist names the same segments alike.
    QByteArray registerUrl(const QUrl& url, bool playlist);

    // A playlist named `media` afresh. The addresses of segments, keys and
    // init sections live as long as the last two versions of a playlist
    // name them (the back-end may still ask for one from the version before
    // the last), so a live stream's table does not grow with its segments.
    // Playlists keep theirs: only a master names them.
    void renamed(const QByteArray& playlistId, QSet<QByteArray> media);

    void forget(const QByteArray& id);

    // Reads a playlist as the back-end will and writes it afresh, with the
    // relay's address in place of every address it names (renamed() is
    // the caller's).
    Playlist rewrite(const QByteArray& body, const QUrl& base);

    QNetworkReply* get(const QUrl& url, const QByteArray& range, qint64 cap, int stallMs);

    static QString failureText(QNetworkReply* reply);

    // A server that ignores a byte range sends the file from its start: the
    // wrong bytes, told by its status as soon as its headers arrive.
    static bool ignoredRange(QNetworkReply* reply, const QByteArray& range);

    static bool failed(QNetworkReply* reply, const QByteArray& range);

    void updateHeld();

    void putHeld(const QByteArray& key, Held held);

    void dropHeld(const QByteArray& key);

    // --- Holding what the back-end reads while it opens the stream, within
    // one limit for everything held.

    void holdItem(const QByteArray& id, const QByteArray& range, int track, bool start, double seconds,
                  bool segment = false);

    void onHoldProgress(QNetworkReply* reply, qint64 received);

    void onHoldFinished(QNetworkReply* reply);

    // The first playlist still offered: the back-end needs its start at
    // least (it plays the first it finds), so it never gives way.
    int firstOffered() const;

    bool isNeeded(const Hold& hold) const;

    // Drops fetches in flight, the last asked for first (after `after` in
    // order only, when given), until `bytes` more fit in the limit with all
    // that is held and in flight; never one the stream cannot start without.
    bool makeRoom(qint64 bytes, int after);

    // What did not fit: a playlist whose start is not held is not offered to
    // the back-end (asked for while it opens, it is answered with an error,
    // and the back-end goes without it); more of a playlist than its start is
    // a head start only, and none is asked for once the limit is met.
    void leaveOut(const Hold& hold);

    void withhold(Track& track);

    // The back-end's probe reads the playlists it opens side by side, in
    // time, kProbeBytes in all: a variant it gets less than
    // kProbeSecondsEach of is one whose frame rate it cannot tell, and the
    // back-end divides by that rate to show the picture (a rate of 0 stops
    // the program). So variants after the first are offered only as far as
    // the probe reads that much of each, by the rate the master gives them
    // before their starts are fetched and by the rate of their starts after;
    // renditions (sound, mostly) are always offered.
    void offerWithinProbe(bool measured);

    void failTooLarge();

    // The next step once nothing is being fetched: the playlists are held,
    // then the start of each, then more of each as far as the back-end's
    // probe may read.
    void advance();

    void handOver();

    // Live playlist `i` read: kept whole while the back-end opens it, to be
    // served version by version (serveVersion()).
    void takeList(int i, const Playlist& playlist);

    // The index of the live playlist `id` offered for the open, or -1.
    int liveTrack(const QByteArray& id) const;

    // The back-end opens the relay's address on the window's thread, where
    // no wait may be: FFmpeg's own open of it runs first, here on a thread
    // of its own, served as the back-end will be. What it asks for that is
    // not held is held, the stream followed as far as it reads; then the
    // back-end finds all it asks for held.
    void rehearse();

    void onRehearsed();

    // Fetches live playlist `i` again (at once, or after about half a
    // segment when it last named nothing new) for what the rehearsal waits on.
    void follow(int i);

    void onFollowed(QNetworkReply* reply);

    // Asks for the next segment of track `i`, with its key and init section.
    void askNext(int i, bool start);

    // The back-end's probe reads the playlists side by side, in time, until
    // it has kProbeBytes in all (or kHoldSeconds): from the rate of each
    // playlist's start, how far in time that is, and each is held twice as
    // far, as far as the limit allows.
    void askHeadStart();

    void failHold(const QString& reason);

    // Ends every fetch for the open.
    void dropFetches();

    void dropReply(QNetworkReply* reply);

    // --- Serving the back-end.

    void onConnection();

    // While the back-end opens the stream, live playlist `i` as it stood
    // when it named the segment the back-end reads next (and, first, the
    // two after the one it starts at), that segment written as of no
    // length: so each reload is answered at once with a list naming more
    // than the back-end has read, and it never sleeps. The rehearsal,
    // asking past what the stream names yet, waits here till it does.
    void serveVersion(QTcpSocket* socket, int i);

    // The rehearsal's request for what is not held yet: answered once it is.
    void park(QTcpSocket* socket, const QByteArray& id, const QByteArray& range);

    void retryParked();

    // Whether `key` is a segment, key or init section an offered playlist
    // names; `segment`: a segment.
    bool namedForOpen(const QByteArray& key, bool* segment) const;

    void onRequestBytes(QTcpSocket* socket);

    void serve(QTcpSocket* socket, const QByteArray& id, const QByteArray& range);

    // The server's answer for a client of the back-end's, passed on as it comes.
    void fetchUpstream(QTcpSocket* socket);

    static QByteArray lastSegmentOf(const Playlist& playlist);

    // A live playlist went to the back-end, ending at `last` (empty: a
    // finished one): it has not read that far yet.
    void noteServed(const QByteArray& playlistId, const QByteArray& last);

    // The back-end asked for a segment: the last of a live playlist means
    // its next request for that playlist comes when it wants what follows.
    void noteAsked(const QByteArray& key);

    // Before the open ends: the back-end (or the rehearsal) asked for a
    // segment of a live playlist.
    void noteAskedWhileOpening(const QByteArray& key);

    // Drops the segments, keys and init sections held for the open.
    void dropHeadStart();

    void onUpstreamHeaders(QTcpSocket* socket);

    // Passes what the server sent, or the body the relay has, on as far as
    // the back-end takes it.
    void pump(QTcpSocket* socket);

    static void log(QNetworkReply* reply, const QString& reason);

    void onUpstreamFinished(QTcpSocket* socket);

    // Sends `body` as the back-end takes it; `held`: it counts as held till sent.
    void sendBody(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body,
                  bool held);

    void answer(QTcpSocket* socket, const QByteArray& status);

    void dropClient(QTcpSocket* socket);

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
    qintptr serverHandle_ = -1;  // in ServedSockets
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
    // How often a live playlist was fetched again for the rehearsal.
    int followed_ = 0;
    QHash<QNetworkReply*, int> follows_;  // and the track each fetch is for
    // Of each segment of a live playlist offered for the open: its track and
    // sequence number.
    QHash<QByteArray, std::pair<int, qint64>> liveSegments_;
    // The rehearsal's requests waiting for what they ask to be held.
    QList<QTcpSocket*> parked_;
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

}  // namespace qln
