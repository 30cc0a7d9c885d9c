/*
 * Turns the free text of an AI answer into cells for the tag table. parse cuts out the span
 * between the outermost braces, reads it as JSON and then takes the known keys one by one. textOf
 * and integerOf reduce a value of the wrong type to an empty text or 0, which the checks in parse
 * then drop, so one bad value does not cost the others.
 */
#include "tools/AiTagReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

#include "tools/TagColumn.h"

namespace qln {

namespace {

QString textOf(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    // The shortest text that reads back as the same number: 0.1 is "0.1".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (value.isBool()) return value.toBool() ? "true" : "false";
    // Null, arrays, objects and missing keys end here, and parse skips the empty text.
    return QString();
}

// A whole number that fits an int; 0 for anything else (text, fractions,
// numbers out of range).
int integerOf(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. The limit is the same on both sides, so -2147483648 also gives 0.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return 0;
    return int(d);
}

}  // namespace

AiTagReply AiTagReply::parse(const QString& text) {
    AiTagReply reply;
    const qsizetype start = text.indexOf('{');
    const qsizetype end = text.lastIndexOf('}');
    // Covers a missing brace as well as a "}" that comes before the first "{". The outcome stays
    // NoJson.
    if (start < 0 || start >= end) return reply;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(start, end - start + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reply.outcome = Outcome::ParseError;
        reply.error = error.error != QJsonParseError::NoError ? error.errorString() : QString("not an object");
        return reply;
    }
    // Set before any value is looked at, so an object without usable tags still gives this
    // outcome, with no cells.
    reply.outcome = Outcome::Object;
    const QJsonObject object = document.object();
    const std::pair<const char*, int> texts[] = {
        {"title", ColTitle}, {"artist", ColArtist}, {"album_artist", ColAlbumArtist}, {"album", ColAlbum},
        {"genre", ColGenre}, {"key", ColKey},       {"composer", ColComposer}};
    for (const auto& [key, col] : texts) {
        const QString value = textOf(object.value(key)).trimmed();
        if (!value.isEmpty()) reply.cells.append({col, value});
    }
    const int year = integerOf(object.value("year"));
    // A year sent as text, such as "1994", became 0 in integerOf and is left out; the number 1994
    // is kept.
    if (year > 1900 && year < 2100) reply.cells.append({ColYear, QString::number(year)});
    const int track = integerOf(object.value("track_num"));
    if (track > 0) reply.cells.append({ColTrack, QString::number(track)});
    const QJsonValue bpm = object.value("bpm");
    const double tempo = bpm.isDouble() ? bpm.toDouble() : 0.0;
    // The range is checked before rounding to one decimal: 127.96 passes and becomes "128.0".
    if (tempo > 10.0 && tempo < 300.0) reply.cells.append({ColBpm, QString::number(tempo, 'f', 1)});
    return reply;
}

}  // namespace qln
