#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

class QNetworkReply;
class QUrl;

namespace qln {

// What the music web clients share: the User-Agent they identify with, the
// request set-up, a size cap enforced while the body arrives, lenient JSON
// and the escaping of names put into a search phrase.
//
// Threads: the thread of the reply (the GUI thread).
class MusicWebRequest {
public:
    static constexpr qint64 kMaxJsonBytes = 1048576;
    static constexpr qint64 kMaxImageBytes = 10485760;

    // "Quillon/1.0 ( <contact address> )".
    static QByteArray userAgent();

    // A GET request with the User-Agent and an inactivity limit.
    static QNetworkRequest request(const QUrl& url, int timeoutMs);

    // For a reply read whole when it has finished: call right after the
    // request is sent. The body comes through a small window (ReplyBuffer)
    // and the reply is aborted as soon as more than maxBytes have arrived,
    // so that a peer cannot make us hold a body of any size; tooLarge() then
    // says why it ended.
    static void capBody(QNetworkReply* reply, qint64 maxBytes);
    static bool tooLarge(const QNetworkReply* reply);

    // Reads the body unless the reply failed or passed its cap: the outcome
    // and the bytes. Ok means no error and at most maxBytes.
    enum class Outcome { Ok, NetworkError, TooLarge };
    static Outcome read(QNetworkReply* reply, qint64 maxBytes, QByteArray* body);

    // The top-level object of a JSON body; anything else reads as empty.
    static QJsonObject jsonObject(const QByteArray& body);

    // A name as it may stand between the double quotes of a search phrase:
    // backslashes and double quotes escaped.
    static QString phraseText(const QString& text);

    // Whether a peer's URL may be fetched: http or https with a host.
    static bool isWebUrl(const QUrl& url);

    // base + path, with the query items in order, each key and value
    // percent-encoded as UTF-8 but for the unreserved characters.
    static QUrl url(const QString& base, const QString& path, const QList<QPair<QString, QString>>& items = {});

    // The extract of the first page (in ascending key order) of a Wikipedia
    // "query"."pages" answer that is not missing, trimmed; empty if none.
    static QString wikipediaExtract(const QJsonObject& answer);

    // A path segment taken from a peer's answer (an id), percent-encoded so
    // it cannot change the path around it.
    static QString pathSegment(const QString& text);
};

}  // namespace qln
