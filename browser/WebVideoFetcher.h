#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QTimer;

namespace qln {

struct WebVideoShared;

// The fetching half of a WebVideoDevice, on the device's worker thread: the
// main fetch, which the media player's reads drive, and a second one for the
// rehearsal's reads elsewhere in the file. Each fetches with the certificate
// checked, its bytes go into the shared window as far as the reader has room
// for them, and a server silent for the time limit ends it.
//
// Threads: created on the device's thread and moved to the worker; every
// call on the worker (queued), shutdown() last.
class WebVideoFetcher : public QObject {
    Q_OBJECT
public:
    WebVideoFetcher(const QUrl& url, int stallMs, std::shared_ptr<WebVideoShared> shared);

    void begin();

    // A fresh fetch from `from`: what the window held goes.
    void fetch(qint64 from);

    // Takes what the reply holds, as far as the reader has room for it.
    void pump();

    // A second fetch, from `from`, for the rehearsal; it runs beside the
    // first, which stays where the media player reads.
    void sideFetch(qint64 from);

    // Takes what the second reply holds, as far as the rehearsal has room for it.
    void pumpSide();

    // The rehearsal needs the second fetch no more.
    void endSideFetch();

signals:
    void playlistFound(QUrl url);
    void failedToOpen(QString message);

public:
    // Back on the owner's thread, with nothing left running here.
    void shutdown(QThread* owner);

private:
    QTimer* silenceTimer(const std::function<void()>& onSilence);
    QNetworkReply* get(qint64 from, QString* tlsRefusal);

    // A reply that ended: whether without a fault (a connection closed
    // mid-body is told by the bytes that came).
    static bool closedWell(QNetworkReply* reply, bool statusSeen, const QString& tlsRefusal);
    static QString errorOf(QNetworkReply* reply, const QString& tlsRefusal);

    // What the reply's headers say, `finished` once it has ended: false when
    // they ended the fetch.
    bool onHeaders(bool finished);
    bool onSideHeaders(bool finished);
    void onFinished();

    // The body's start, until it tells whether the file is an HLS playlist:
    // the rehearsal waits for it. A playlist is not the device's to play (the
    // back-end would fetch its segments itself): it is reported instead.
    bool foundPlaylist();

    // Drops the reader's old bytes, keeping kBehindBytes behind it and
    // nothing the held first part has already.
    void trimLocked();

    void endFetch(const QString& error);
    void failWith(const QString& reason);
    void endSide(const QString& error);
    void dropReply(QNetworkReply*& slot);

    QUrl url_;
    int stallMs_;
    std::shared_ptr<WebVideoShared> s_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTimer* stall_ = nullptr;
    qint64 from_ = 0;
    bool replyDone_ = false;
    bool statusSeen_ = false;  // the reply's status was one to read the body of
    bool failed_ = false;
    bool playlistTold_ = false;  // the body's start told whether it is an HLS playlist
    QString tlsRefusal_;
    QNetworkReply* side_ = nullptr;
    QTimer* sideStall_ = nullptr;
    qint64 sideFrom_ = 0;
    bool sideDone_ = false;
    bool sideStatusSeen_ = false;
    QString sideTlsRefusal_;
};

}  // namespace qln
