#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace qln {

// One station of an internet-radio directory, as it travels from the
// directory download through the cache to the sources and pages. A plain
// value; lists of it are passed by value.
struct YpStation {
    QString name;
    QString url;  // identifies the station
    QString genre;
    QString codec;  // short label, see codecLabelForMime
    QString serverType;
    QString nowPlaying;
    qint32 bitrate = 0;  // kbit/s
    qint32 sampleRate = 0;
    qint32 channels = 0;
};

bool operator==(const YpStation& a, const YpStation& b);

// The short codec label for a stream's MIME type ("MP3", "AAC+", ... or "?").
// Thread-safe.
QString codecLabelForMime(const QString& mime);

// Whether a directory entry looks like a real, playable station: a name of at
// least three characters that is neither generic nor junk, an http(s) URL and
// at least 24 kbit/s. Thread-safe: the name tables are built once and only read.
bool isUsableStation(const YpStation& station);

}  // namespace qln

Q_DECLARE_METATYPE(qln::YpStation)
