#pragma once

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QNetworkReply;
class QSslError;
class QTimer;
class QUrl;

namespace qln {

class ReplyBuffer;

// Holds a network reply to a size cap and a time limit. Peers are untrusted:
// from the moment the guard is attached the network layer holds no more of
// the body than a small window (ReplyBuffer), which a reply read as it
// arrives has its reader drain, and one read whole at its end is read
// through and counted as it comes, so that a cap bounds memory whatever this
// thread is busy with while the bytes come.
// A reply whose status is 400 or more has failed whatever its body, and is
// aborted when its headers arrive unless they announce an error page of at
// most kMaxErrorBodyBytes; what they announce is not believed either (a
// small length and a chunked body): the page is counted as it arrives, the
// network layer is told to hold no more of it than the cap, and a page that
// passes the cap ends the reply, so a failing server cannot fill memory;
// a reply that grows past its cap is aborted as soon as what is buffered or
// its progress shows it, without waiting for the rest; a reply that moves no
// byte for the time limit (a server that never answers or stalls mid-body)
// is aborted too, and a body that ends short of its announced length counts
// as failed even when the network layer calls it complete. The guard is a
// child of the reply and goes with it; attach it before connecting to the
// reply's finished().
//
// Threads: the reply's thread (the GUI thread here).
class TransferGuard : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxErrorBodyBytes = 64 * 1024;

    // How the reply's body is read: whole when the reply has finished, or as
    // it arrives (the reader takes every chunk out at its readyRead).
    enum class Reading { AtEnd, AsItArrives };

    // Attach right after the request is sent, before control returns to the
    // event loop. maxBytes < 0: no cap (the body is then read as it
    // arrives); stallMs <= 0: no time limit. tooLargeText is the message a
    // reply aborted for its size reports.
    static TransferGuard* attach(QNetworkReply* reply, qint64 maxBytes, const QString& tooLargeText, int stallMs,
                                 Reading reading = Reading::AtEnd);

    // From now on only a 200, or a 206 answering a range the request asked
    // for, is a success: any other final status (a 204, a 300 page, a 206
    // nobody asked for) fails the reply with the server's status and reason
    // as soon as its headers arrive, before any of its body is taken.
    void requireSuccess();

    // Why the guard aborted or refused its reply; empty when it did not.
    QString reason() const { return reason_; }
    // Aborts the reply with the given reason (kept when one is already set).
    void abortWith(const QString& reason);

    // Whether the reply failed: a network error, or its guard refused it (the
    // whole body may have arrived before the guard saw its size).
    static bool failed(QNetworkReply* reply);
    // The text to report for a failed reply: the guard's reason when its guard
    // ended it, else the network layer's own error text.
    static QString errorText(QNetworkReply* reply);

    // Whether the network layer follows a redirect of this status for this
    // reply (by its request's policy): its headers show before those of
    // the answer at its end. Any other 3xx is the server's last word.
    static bool isFollowedRedirect(QNetworkReply* reply, int status);

    // The schemes a peer may send us to.
    static bool isWebUrl(const QUrl& url);

    // The TLS settings of a request to a peer: its certificate is verified
    // against the system's certificates, or the file named by SSL_CERT_FILE.
    // Made once per process, on the first call (reading the certificates
    // takes about a tenth of a second); any thread.
    static QSslConfiguration verifiedTls();
    // "the server's TLS certificate was refused: " and why.
    static QString certificateRefusal(const QList<QSslError>& errors);
    // What a reply silent for `stallMs` reports.
    static QString silenceText(int stallMs);
    // What an open that has not started within its limit reports.
    static QString lateStartText(int limitMs);

private:
    TransferGuard(QNetworkReply* reply, qint64 maxBytes, const QString& tooLargeText, int stallMs);
    void onHeaders();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void countErrorPage(qint64 received);
    bool isSuccess(int status) const;
    QString statusText(int status) const;
    void onFinished();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    QString tooLargeText_;
    int stallMs_;
    QTimer* stallTimer_ = nullptr;
    QString reason_;
    qint64 received_ = 0;
    qint64 total_ = -1;
    bool successRequired_ = false;
    bool errorPage_ = false;        // the status is 400 or more: the body is counted against the cap
    ReplyBuffer* whole_ = nullptr;  // the body read through as it arrives, when nothing else reads it
};

}  // namespace qln
