#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace qln {

// Reading yt-dlp's JSON descriptions, shared by the audio and video
// resolvers. Lenient: a missing or mistyped member reads as empty text.
// Pure functions, any thread.
class YtDlpJson {
public:
    // The document as an object; false with the reason in `error` when the
    // bytes are not JSON or not an object.
    static bool parseObject(const QByteArray& bytes, QJsonObject* object, QString* error);
    // The member as text; empty when missing or not a string.
    static QString text(const QJsonObject& object, const QString& key);
    // A whole, non-negative number of seconds; 0 for anything else
    // (missing, text, 213.5).
    static qint32 wholeSeconds(const QJsonValue& value);
    // Only http and https addresses are handed on to players: yt-dlp may
    // describe local files or other protocols.
    static bool isHttpUrl(const QString& url);
    // The "url" of the last format that has an http(s) address and passes
    // `accept` (given the format object); empty when none.
    static QString lastFormatUrl(const QJsonArray& formats,
                                 const std::function<bool(const QJsonObject&)>& accept = nullptr);
};

}  // namespace qln
