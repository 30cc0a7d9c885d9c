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
// to http, and reports ready() once the first part of the body is held (the
// first kHoldBytes, or the whole file when shorter), or failed() with the
// reason: a refused certificate ("the server's TLS certificate was refused:
// ..."), an error status, a server silent for the time limit, a body that
// ends early. Only then does the player hand the device on. What the server
// sends may be an HLS playlist instead, whatever the address says: then the
// device reports playlist() in place of ready() and goes no further.
//
// Reads are served from what has arrived; the first part stays held for the
// device's life (the back-end goes back to the start more than once while it
// opens), and the fetch runs ahead of the reader by at most kAheadBytes, then
// waits for the reader, so memory stays bounded whatever the file's length.
// A read elsewhere in a file (a seek) fetches from there with a range
// request, which the server must answer with that range. A read on the
// device's own thread waits for missing bytes for at most guiWaitMs in one
// go (then it fails, and the back-end reports the source as broken); on
// any other thread it waits while the server keeps sending, and a server
// silent for the time limit ends it with an error. A file of unknown length
// is a sequential device.
//
// Threads: create, start, close and destroy on one thread (the GUI thread),
// where ready() and failed() arrive; read(), seek(), size(), atEnd() and
// bytesAvailable() from any thread, one reader at a time.
class WebVideoDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr qint64 kHoldBytes = 2 * 1024 * 1024;
    static constexpr qint64 kAheadBytes = 8 * 1024 * 1024;
    // Kept behind the reader, for the short steps back a demuxer takes.
    static constexpr qint64 kBehindBytes = 1024 * 1024;
    static constexpr int kGuiWaitMs = 120;

    WebVideoDevice(const QUrl& url, int stallLimitMs, QObject* parent = nullptr);
    ~WebVideoDevice() override;

    // For tests and benchmarks, before start().
    void setLimits(qint64 holdBytes, qint64 aheadBytes, int guiWaitMs);

    // Starts the fetch and opens the device read-only.
    void start();
    // Ends every waiting read now and lets no later read wait: called before
    // a media player that may be inside read() is stopped.
    void interruptReads();

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    void close() override;

    QUrl url() const { return url_; }
    // Whether a body of this content type starting with `head` is an HLS
    // playlist: its first line is #EXTM3U, and either the server calls it
    // one (an HLS content type) or it holds a tag that only HLS playlists
    // have (a plain M3U list of stations starts alike). 1: it is, 0: it is
    // not, -1: more of the body is needed to tell (`whole`: there is no more).
    static int isHlsPlaylist(const QString& contentType, const QByteArray& head, bool whole);
    // The server's Content-Type, once ready.
    QString contentType() const;
    // Bytes held in memory now (first part and read-ahead window).
    qint64 heldBytes() const;

signals:
    void ready();
    // The address is an HLS playlist (see isHlsPlaylist), at `url` after
    // redirects; the device has stopped.
    void playlist(QUrl url);
    void failed(QString message);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    void stopFetcher();
    void onFetcherReady();
    void onFetcherPlaylist(const QUrl& url);
    void onFetcherFailed(const QString& message);

    QUrl url_;
    int stallLimitMs_;
    std::shared_ptr<WebVideoShared> shared_;
    QThread* thread_ = nullptr;
    WebVideoFetcher* fetcher_ = nullptr;
    bool reported_ = false;
};

}  // namespace qln
