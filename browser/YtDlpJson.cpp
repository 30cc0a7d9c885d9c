/*
 * Reads yt-dlp's JSON with Qt's parser and answers bad input with a plain fallback: false with a
 * reason, empty text, or 0.
 */
#include "browser/YtDlpJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace qln {

bool YtDlpJson::parseObject(const QByteArray& bytes, QJsonObject* object, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return false;
    }
    if (!doc.isObject()) {
        *error = "not a JSON object";
        return false;
    }
    *object = doc.object();
    return true;
}

QString YtDlpJson::text(const QJsonObject& object, const QString& key) {
    return object.value(key).toString();
}

qint32 YtDlpJson::wholeSeconds(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    // The range is tested before the cast, because converting a double that does not fit in qint32
    // is undefined. 213.0 gives 213; 213.5, -1 and infinity give 0.
    if (!std::isfinite(d) || d < 0 || d > std::numeric_limits<qint32>::max() || std::floor(d) != d) return 0;
    return static_cast<qint32>(d);
}

bool YtDlpJson::isHttpUrl(const QString& url) {
    return url.startsWith("http://", Qt::CaseInsensitive) || url.startsWith("https://", Qt::CaseInsensitive);
}

QString YtDlpJson::lastFormatUrl(const QJsonArray& formats, const std::function<bool(const QJsonObject&)>& accept) {
    // Walks from the end, so the first match is the last acceptable format. An entry that is not
    // an object becomes an empty one and fails the address test.
    for (qsizetype i = formats.size() - 1; i >= 0; --i) {
        const QJsonObject format = formats.at(i).toObject();
        const QString url = text(format, "url");
        if (isHttpUrl(url) && (!accept || accept(format))) return url;
    }
    return {};
}

}  // namespace qln
