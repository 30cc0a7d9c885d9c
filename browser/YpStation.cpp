/*
 * Decides which directory entries count as stations and which short codec label a MIME type gets.
 * Both use fixed tables: the input is lowered and trimmed first, then compared whole with a table
 * text or searched for it. A text added for matching must therefore be lower case, or it can never
 * match.
 */
#include "browser/YpStation.h"

#include <QSet>
#include <QStringList>

namespace qln {

namespace {

struct CodecRule {
    const char* text;
    const char* label;
};

// Whole-type matches first, then substrings, in the order they are tried.
const CodecRule kExactCodecs[] = {
    {"audio/mpeg", "MP3"}, {"audio/aacp", "AAC+"}, {"audio/aac", "AAC"},   {"application/ogg", "OGG"},
    {"audio/ogg", "OGG"},  {"audio/opus", "Opus"}, {"audio/flac", "FLAC"}, {"audio/webm", "WebM"},
};
// "aacp" must stand before "aac", which it contains. The order also decides mixed types:
// "audio/ogg; codecs=opus" gives OGG, while "audio/webm; codecs=opus" gives Opus.
const CodecRule kContainedCodecs[] = {
    {"aacp", "AAC+"}, {"aac", "AAC"}, {"mpeg", "MP3"}, {"ogg", "OGG"}, {"opus", "Opus"}, {"flac", "FLAC"},
};

// Names directory servers fill in by default or for tests: not stations. Built
// once on first use (thread-safe) and only read afterwards.
const QStringList& junkSubstrings() {
    static const QStringList list{"shoutcastnet", "please ignore", "do not tune",
                                  "test server",  "icecast test",  "icecast default"};
    return list;
}

const QSet<QString>& genericNames() {
    static const QSet<QString> set{
        "online radio", "test",      "unknown",      "untitled",       "radio",    "stream",    "my radio",
        "my station",   "my stream", "test stream",  "test radio",     "example",  "localhost", "default",
        "new station",  "unnamed",   "your station", "internet radio", "webradio", "web radio", "radio stream",
    };
    return set;
}

}  // namespace

// Compares every field, so a changed nowPlaying alone makes two stations differ.
bool operator==(const YpStation& a, const YpStation& b) {
    return a.name == b.name && a.url == b.url && a.genre == b.genre && a.codec == b.codec &&
           a.serverType == b.serverType && a.nowPlaying == b.nowPlaying && a.bitrate == b.bitrate &&
           a.sampleRate == b.sampleRate && a.channels == b.channels;
}

QString codecLabelForMime(const QString& mime) {
    const QString type = mime.toLower().trimmed();
    for (const CodecRule& rule : kExactCodecs) {
        if (type == QLatin1String(rule.text)) return QString::fromLatin1(rule.label);
    }
    for (const CodecRule& rule : kContainedCodecs) {
        if (type.contains(QLatin1String(rule.text))) return QString::fromLatin1(rule.label);
    }
    return QStringLiteral("?");
}

bool isUsableStation(const YpStation& station) {
    const QString name = station.name.trimmed();
    if (name.isEmpty()) return false;
    if (station.url.trimmed().isEmpty()) return false;
    if (!station.url.startsWith(QLatin1String("http://")) && !station.url.startsWith(QLatin1String("https://")))
        return false;
    // 24 passes; a bitrate left at its default of 0 does not.
    if (station.bitrate < 24) return false;
    if (name.size() < 3) return false;
    const QString key = station.name.toLower().trimmed();
    // The whole name must match here: "Radio" is refused, "Jazz Radio" is not. The junk texts
    // below match anywhere in the name.
    if (genericNames().contains(key)) return false;
    for (const QString& junk : junkSubstrings()) {
        if (key.contains(junk)) return false;
    }
    return true;
}

}  // namespace qln
