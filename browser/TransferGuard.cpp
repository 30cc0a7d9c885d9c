#include "browser/TransferGuard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "platform/ReplyBuffer.h"

namespace qln {

TransferGuard* TransferGuard::attach(QNetworkReply* reply, qint64 maxBytes, const QString& tooLargeText, int stallMs,
                                     Reading reading) {
    // Made first, so that each arrival is counted before the guard looks.
    ReplyBuffer* whole = nullptr;
    if (reading == Reading::AtEnd && maxBytes >= 0)
        whole = ReplyBuffer::holdWhole(reply);
    else
        ReplyBuffer::holdWindow(reply);
    auto* guard = new TransferGuard(reply, maxBytes, tooLargeText, stallMs);
    guard->whole_ = whole;
    return guard;
}

TransferGuard::TransferGuard(QNetworkReply* reply, qint64 maxBytes, const QString& tooLargeText, int stallMs)
    : QObject(reply), reply_(reply), maxBytes_(maxBytes), tooLargeText_(tooLargeText), stallMs_(stallMs) {
    // First, so that an error status is seen before any of the body.
    connect(reply, &QNetworkReply::metaDataChanged, this, &TransferGuard::onHeaders);
    // Before the reply's readers: bytes are counted as they come in, not by
    // the progress signal, which Qt sends only every so often.
    connect(reply, &QNetworkReply::readyRead, this, &TransferGuard::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &TransferGuard::onProgress);
    connect(reply, &QNetworkReply::finished, this, &TransferGuard::onFinished);
    if (stallMs_ > 0) {
        stallTimer_ = new QTimer(this);
        stallTimer_->setSingleShot(true);
        stallTimer_->setInterval(stallMs_);
        connect(stallTimer_, &QTimer::timeout, this, [this] { abortWith(silenceText(stallMs_)); });
        // Headers and upload count as life as well as body bytes.
        connect(reply, &QNetworkReply::metaDataChanged, stallTimer_, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::uploadProgress, stallTimer_, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::finished, stallTimer_, &QTimer::stop);
        stallTimer_->start();
    }
}

void TransferGuard::requireSuccess() {
    successRequired_ = true;
}

bool TransferGuard::isSuccess(int status) const {
    return status == 200 || (status == 206 && reply_->request().hasRawHeader("Range"));
}

QString TransferGuard::statusText(int status) const {
    const QString phrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified();
    return tr("The server replied: %1 %2").arg(QString::number(status), phrase.left(100)).trimmed();
}

bool TransferGuard::isFollowedRedirect(QNetworkReply* reply, int status) {
    if (status != 301 && status != 302 && status != 303 && status != 305 && status != 307 && status != 308)
        return false;
    QVariant policy = reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (!policy.isValid() && reply->manager()) policy = int(reply->manager()->redirectPolicy());
    return policy.toInt() != QNetworkRequest::ManualRedirectPolicy;
}

void TransferGuard::onHeaders() {
    const QVariant statusValue = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid() || !reason_.isEmpty()) return;
    const int status = statusValue.toInt();
    if (status < 400) {
        // A redirect the network layer follows shows its headers here too;
        // the status that counts is the one at its end (a redirect it does
        // not follow after all is caught when the reply finishes).
        if (successRequired_ && !isSuccess(status) && !isFollowedRedirect(reply_, status))
            abortWith(statusText(status));
        return;
    }
    reason_ = statusText(status);
    errorPage_ = true;
    // Nothing reads an error page as it comes: the page is read through and
    // counted here, at most the cap and one byte held at a time.
    if (whole_)
        reply_->setReadBufferSize(kMaxErrorBodyBytes + 1);
    else
        whole_ = ReplyBuffer::holdWhole(reply_, kMaxErrorBodyBytes + 1);
    // An error page announced as short may end the reply the ordinary way;
    // any other is cut off here, before its body comes in.
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() > kMaxErrorBodyBytes) abortWith(reason_);
}

void TransferGuard::countErrorPage(qint64 received) {
    if (errorPage_ && received > kMaxErrorBodyBytes) abortWith(reason_);
}

void TransferGuard::onReadyRead() {
    // A body read at its end, or an error page, has been read through and
    // counted as it came; anything else is read by its reader, and what is
    // buffered now came at least.
    const qint64 received = whole_ ? whole_->received() : reply_->bytesAvailable();
    countErrorPage(received);
    // Here, not only on progress, which is told every so often.
    if (maxBytes_ >= 0 && received > maxBytes_) abortWith(tooLargeText_);
}

void TransferGuard::onProgress(qint64 received, qint64 total) {
    received_ = received;
    total_ = total;
    if (stallTimer_ && reply_->isRunning()) stallTimer_->start();
    countErrorPage(received);
    if (maxBytes_ >= 0 && (received > maxBytes_ || total > maxBytes_)) abortWith(tooLargeText_);
}

void TransferGuard::onFinished() {
    if (!reason_.isEmpty() || reply_->error() != QNetworkReply::NoError) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (successRequired_ && status.isValid() && !isSuccess(status.toInt())) {
        reason_ = statusText(status.toInt());
    } else if (total_ > 0 && received_ < total_) {
        reason_ = tr("The server closed the connection after %1 of %2 bytes").arg(received_).arg(total_);
    }
}

void TransferGuard::abortWith(const QString& reason) {
    if (reason_.isEmpty()) reason_ = reason;
    if (stallTimer_) stallTimer_->stop();
    if (reply_->isRunning()) reply_->abort();
}

bool TransferGuard::failed(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) return true;
    const auto* guard = reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly);
    return guard && !guard->reason().isEmpty();
}

QString TransferGuard::errorText(QNetworkReply* reply) {
    if (const auto* guard = reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!guard->reason().isEmpty()) return guard->reason();
    }
    return reply->errorString();
}

bool TransferGuard::isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QSslConfiguration TransferGuard::verifiedTls() {
    static const QSslConfiguration tls = [] {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        const QString bundle = qEnvironmentVariable("SSL_CERT_FILE");
        if (!bundle.isEmpty()) config.setCaCertificates(QSslCertificate::fromPath(bundle));
        return config;
    }();
    return tls;
}

QString TransferGuard::certificateRefusal(const QList<QSslError>& errors) {
    QStringList texts;
    for (const QSslError& e : errors) texts << e.errorString();
    texts.removeDuplicates();
    return QStringLiteral("the server's TLS certificate was refused: ") + texts.join(QStringLiteral("; "));
}

QString TransferGuard::silenceText(int stallMs) {
    return QStringLiteral("No answer from the server for %1 s").arg(QString::number(stallMs / 1000.0));
}

QString TransferGuard::lateStartText(int limitMs) {
    return QStringLiteral("The stream did not start within %1 s").arg(QString::number(limitMs / 1000.0));
}

}  // namespace qln
