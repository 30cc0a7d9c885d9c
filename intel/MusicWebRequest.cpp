/*
 * Builds requests for the music web services and turns finished replies into bounded bytes, JSON
 * or text. A caller sends what url() and request() prepared, attaches capBody() to the reply and
 * calls read() once it has finished. The cap and the reading share one flag, kept as a dynamic
 * property on the reply, so it lives exactly as long as the reply does.
 */
#include "intel/MusicWebRequest.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QUrl>

#include "platform/AppVersion.h"
#include "platform/ReplyBuffer.h"

namespace qln {

namespace {
constexpr const char* kTooLargeProperty = "qln_tooLarge";
}

QByteArray MusicWebRequest::userAgent() {
    return QByteArray("Quillon/1.0 ( ") + kContactAddress + " )";
}

QNetworkRequest MusicWebRequest::request(const QUrl& url, int timeoutMs) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent());
    request.setTransferTimeout(timeoutMs);
    return request;
}

void MusicWebRequest::capBody(QNetworkReply* reply, qint64 maxBytes) {
    const ReplyBuffer* whole = ReplyBuffer::holdWhole(reply);
    // Counted at every arrival, not on progress (told only every so often).
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, whole, maxBytes] {
        if (whole->received() <= maxBytes || reply->property(kTooLargeProperty).toBool()) return;
        // Set before abort(), which can run the finished handlers at once: they must already find
        // tooLarge() true. It also keeps a later arrival from aborting again.
        reply->setProperty(kTooLargeProperty, true);
        reply->abort();
    });
}

bool MusicWebRequest::tooLarge(const QNetworkReply* reply) {
    return reply->property(kTooLargeProperty).toBool();
}

MusicWebRequest::Outcome MusicWebRequest::read(QNetworkReply* reply, qint64 maxBytes, QByteArray* body) {
    // Tested before error(), because an aborted reply carries an error too and would read as
    // NetworkError. Both early returns leave body untouched.
    if (tooLarge(reply)) return Outcome::TooLarge;
    if (reply->error() != QNetworkReply::NoError) return Outcome::NetworkError;
    *body = reply->readAll();
    // Also covers a reply that never had capBody() attached; exactly maxBytes still passes.
    if (body->size() > maxBytes) {
        body->clear();
        return Outcome::TooLarge;
    }
    return Outcome::Ok;
}

QJsonObject MusicWebRequest::jsonObject(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

QString MusicWebRequest::phraseText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') out += u'\\';
        out += c;
    }
    return out;
}

bool MusicWebRequest::isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QUrl MusicWebRequest::url(const QString& base, const QString& path, const QList<QPair<QString, QString>>& items) {
    QUrl url(base + path);
    if (!items.isEmpty()) {
        // Web services read a bare "+" in a query as a blank: "Florence + the
        // Machine" must arrive with its plus sign, so it is encoded with the
        // rest.
        QByteArray query;
        for (const auto& item : items) {
            if (!query.isEmpty()) query += '&';
            // An '&' or '=' inside a value is encoded as well, so "a&b" arrives as "a%26b" and
            // cannot start another item.
            query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

QString MusicWebRequest::wikipediaExtract(const QJsonObject& answer) {
    const QJsonObject pages = answer.value(QLatin1String("query")).toObject().value(QLatin1String("pages")).toObject();
    // QJsonObject keeps its keys sorted, so this walks them in ascending order.
    for (auto it = pages.constBegin(); it != pages.constEnd(); ++it) {
        const QJsonObject page = it.value().toObject();
        // The key's presence counts, whatever its value. The first page without it decides, even
        // if its extract is empty.
        if (!page.contains(QLatin1String("missing"))) return page.value(QLatin1String("extract")).toString().trimmed();
    }
    return QString();
}

// url() appends its path unescaped, so names go through here first: "AC/DC" becomes "AC%2FDC" and
// stays one segment.
QString MusicWebRequest::pathSegment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace qln
