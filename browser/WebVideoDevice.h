#pragma once

#include <QIODevice>
#include <QString>
#include <QUrl>

#include <memory>

class QThread;

namespace qln {

class WebVideoFetcher;
struct WebVideoShared;

// A web video file (http or https) as a read-only device for the media
// player, fetched by a worker thread of its own. The media back-end opens a
// source, and seeks in it, on the calling thread (the GUI thread here) and
// would wait there on the server for as long as the server stays silent;
// handed this device instead of the address, it reads from memory only.
//
// start() fetches the address with checked TLS (the system's certificates,
// or the file named by SSL_CERT_FILE), never following a redirect from https
// to http. Meanwhile a rehearsal (DemuxRehearsal, on a thread of its own)
// opens the file as the back-end will, reading through the fetch: wherever
// it reads away from the fetch (an MP4's index after its pictures, the end
// of a long index) a second fetch of that range brings the bytes. Everything
// it reads is held for the device's life, and only then does the device
// report ready(); or failed() with the reason: a refused certificate ("the
// server's TLS certificate was refused: ..."), an error status or any other
// answer that is not the file (a 304, a redirect not followed), a server
// silent for the time limit, all of it not held within the time limit from
// start() (however the server trickles), a body that ends early, a range the server
// would not send, a file whose length changed between answers, more to hold
// than the limit, a format that names further addresses (a DASH manifest,
// an ffconcat list: "This kind of address is not supported: ..."), nothing
// the back-end can play. A file the rehearsal could not open is never
// handed over. So the
// back-end's open on the GUI thread reads only held bytes, whatever the
// file's layout or the server's delay. What the server sends may be an HLS
// playlist instead, whatever the address says: then the device reports
// playlist() in place of ready() and goes no further.
//
// Reads are served from what has arrived; the file's first part stays held
// too (the back-end goes back to the start more than once), and the fetch
// runs ahead of the reader by at most kAheadBytes, then waits for the
// reader. Everything the device holds at once stays within kMaxHeldBytes:
// the first part, the windows ahead of and behind the reader and the second
// fetch's take their fixed share (windowShare()), what opening and the last
// seek read the rest, checked before it is added. A read
// elsewhere in a file (a seek) fetches from there with a range request,
// which the server must answer with that range. A seek of the back-end reads
// on the GUI thread too: prepareSeek() rehearses it first and seekPrepared()
// tells when its bytes are held. A read on the device's own thread waits for
// missing bytes for at most guiWaitMs in one go (then it fails, and the
// back-end reports the source as broken); on any other thread it waits while
// the server keeps sending, and a server silent for the time limit ends it
// with an error. A file of unknown length is a sequential device.
//
// Threads: create, start, prepareSeek, close and destroy on one thread (the
// GUI thread), where ready(), failed() and seekPrepared() arrive; read(),
// seek(), size(), atEnd() and bytesAvailable() from any thread, one reader
// at a time.
class WebVideoDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr qint64 kHoldBytes = 2 * 1024 * 1024;
    static constexpr qint64 kAheadBytes = 8 * 1024 * 1024;
    // Kept behind the reader, for the short steps back a demuxer takes.
    static constexpr qint64 kBehindBytes = 1024 * 1024;
    static constexpr int kGuiWaitMs = 120;
    // The most the device holds at once, of everything. What opening and a
    // seek read beyond the first part is what the windows leave (a long
    // film's index is some MiB, one of tens of hours some tens).
    static constexpr qint64 kMaxHeldBytes = 80 * 1024 * 1024;

    WebVideoDevice(const QUrl& url, int stallLimitMs, QObject* parent = nullptr);
    ~WebVideoDevice() override;

    // For tests and benchmarks, before start().
    void setLimits(qint64 holdBytes, qint64 aheadBytes, int guiWaitMs, qint64 maxHeldBytes = kMaxHeldBytes);
    // The most held of the first part, the windows ahead and behind and the
    // second fetch, given the first part's and the window ahead's limits.
    static qint64 windowShare(qint64 holdBytes, qint64 aheadBytes);

    // Starts the fetch and opens the device read-only.
    void start();
    // Ends every waiting read now and lets no later read wait: called before
    // a media player that may be inside read() is stopped.
    void interruptReads();

    // After ready(): fetches what the media player reads on its own thread
    // when it seeks to `ms` (as it will be asked to, within the duration);
    // seekPrepared(ms) follows when that is held, or when it could not be
    // had (the player's read then fails at once). A later call replaces one
    // still running.
    void prepareSeek(qint64 ms);
    // Whether a read on another thread waits for the server now: the media
    // player takes no seek until that read returns.
    bool readerWaiting() const;

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    void close() override;

    QUrl url() const { return url_; }
    // Whether a body starting with `head` is an HLS playlist: its first line
    // is #EXTM3U and it holds a tag that only HLS playlists have, as the
    // back-end tells them (a plain M3U list of stations starts alike, and
    // servers give both the same content types). 1: it is, 0: it is not,
    // -1: more of the body is needed to tell (`whole`: there is no more).
    static int isHlsPlaylist(const QByteArray& head, bool whole);
    // How much of a body starting with #EXTM3U is looked through for an HLS tag.
    static constexpr qint64 kPlaylistLookBytes = 64 * 1024;
    // The server's Content-Type, once ready.
    QString contentType() const;
    // Bytes held in memory now (first part, what opening and the last seek
    // read, read-ahead window).
    qint64 heldBytes() const;
    // Of them, what opening and the last seek read beyond the first part.
    qint64 keptBytes() const;

signals:
    void ready();
    // The address is an HLS playlist (see isHlsPlaylist), at `url` after
    // redirects; the device has stopped.
    void playlist(QUrl url);
    void failed(QString message);
    void seekPrepared(qint64 ms);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    void stopFetcher();
    void stopRehearsal();
    void rehearse();
    qint64 rehearsalRead(qint64 pos, char* data, qint64 len);
    void endSideFetch();
    void onRehearsed();
    void onFetcherPlaylist(const QUrl& url);
    void onFetcherFailed(const QString& message);

    QUrl url_;
    int stallLimitMs_;
    std::shared_ptr<WebVideoShared> shared_;
    QThread* thread_ = nullptr;
    WebVideoFetcher* fetcher_ = nullptr;
    QThread* rehearsal_ = nullptr;
    bool reported_ = false;
};

}  // namespace qln
