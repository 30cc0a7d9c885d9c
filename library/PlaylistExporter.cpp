/*
 * Turns a list of tracks into the bytes of a playlist file and hands them to writeWholeFile in one
 * piece. write() picks a writer by format; each writer builds its complete output in memory and
 * returns what save() returns. The line formats (M3U, PLS) join bytes by hand and use
 * displayTitle() as a one-line label, while the XML ones (XSPF, ASX) go through QXmlStreamWriter
 * and pass library text through xmlSafe(). No state is kept between calls.
 */
#include "library/PlaylistExporter.h"
#include "platform/WholeFileWrite.h"

#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamWriter>

namespace qln {

namespace {

// Bytes that are not valid UTF-8 become replacement characters here, so the line formats write
// file_path straight from the std::string instead.
QString utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The fraction is dropped, not rounded: 61999 ms gives 61, and 999 ms gives 0.
qint64 durationSecs(const TrackRecord& track) {
    return track.duration_ms / 1000;
}

// A title is one line of an M3U or PLS file: a line break taken from a tag
// would start a line of its own, read back as an entry.
QByteArray oneLine(const QString& text) {
    // Replacing after the conversion cannot damage a character, since all bytes of a multi-byte
    // UTF-8 character are 0x80 or above. A CR LF pair becomes two spaces.
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes;
}

// XML 1.0 has no place for most control characters; the writer would put
// them out as they are and make the file unreadable for strict parsers.
QString xmlSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The test runs on UTF-16 units. Surrogates lie above 0x20, so characters stored as pairs
        // pass through whole. A dropped unit leaves no gap: A, U+0001, B becomes AB.
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') {
            if (c.unicode() != 0xFFFE && c.unicode() != 0xFFFF) out += c;
        }
    }
    return out;
}

// A file's URL; a stream in the play list already is one and stays as it is
// (as a local file it would become a broken file URL).
QString fileUrl(const TrackRecord& track) {
    const QString path = utf8(track.file_path);
    // The match is on the exact lower-case prefix; a path with none of these is taken as a local
    // file.
    for (const char* scheme : {"http://", "https://", "rtmp://"}) {
        if (path.startsWith(QLatin1String(scheme))) return xmlSafe(path);
    }
    return xmlSafe(QUrl::fromLocalFile(path).toString());
}

bool save(const QString& path, const QByteArray& bytes) {
    return writeWholeFile(path, bytes);
}

void startXml(QXmlStreamWriter& xml) {
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
}

void textElementIfAny(QXmlStreamWriter& xml, const QString& name, const std::string& value) {
    if (!value.empty()) xml.writeTextElement(name, xmlSafe(utf8(value)));
}

}  // namespace

bool PlaylistExporter::write(const std::vector<TrackRecord>& tracks, const QString& path, PlaylistFormat format,
                             const QString& playlistTitle) {
    switch (format) {
        case M3U:
        // Both formats share one writer and so give the same bytes for the same tracks.
        case M3U8:
            return writeM3u(tracks, path);
        case PLS:
            return writePls(tracks, path);
        case XSPF:
            return writeXspf(tracks, path, playlistTitle);
        case ASX:
            return writeAsx(tracks, path, playlistTitle);
    }
    // Reached only by a value outside the enum; no file is touched then.
    return false;
}

bool PlaylistExporter::writeM3u(const std::vector<TrackRecord>& tracks, const QString& path) {
    QByteArray out = "#EXTM3U\n";
    for (const TrackRecord& t : tracks) {
        // A length under one second is written as 0 here, while writePls() turns it into -1.
        out += "#EXTINF:" + QByteArray::number(durationSecs(t)) + ',' + oneLine(displayTitle(t)) + '\n';
        // The path's own bytes: a name that is not valid UTF-8 still plays.
        out += QByteArray::fromStdString(t.file_path) + '\n';
    }
    return save(path, out);
}

bool PlaylistExporter::writePls(const std::vector<TrackRecord>& tracks, const QString& path) {
    QByteArray out = "[playlist]\n";
    int number = 0;
    for (const TrackRecord& t : tracks) {
        // Counting up before use makes the keys start at File1, and leaves number equal to the
        // count of entries for NumberOfEntries below.
        const QByteArray n = QByteArray::number(++number);
        const qint64 secs = durationSecs(t);
        out += "File" + n + '=' + QByteArray::fromStdString(t.file_path) + '\n';
        out += "Title" + n + '=' + oneLine(displayTitle(t)) + '\n';
        // PLS marks an unknown length with -1: 999 ms gives -1, 1000 ms gives 1.
        out += "Length" + n + '=' + QByteArray::number(secs >= 1 ? secs : -1) + '\n';
    }
    out += "NumberOfEntries=" + QByteArray::number(number) + '\n';
    out += "Version=2\n";
    return save(path, out);
}

bool PlaylistExporter::writeXspf(const std::vector<TrackRecord>& tracks, const QString& path,
                                 const QString& playlistTitle) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startXml(xml);
    xml.writeStartElement("playlist");
    xml.writeAttribute("version", "1");
    xml.writeAttribute("xmlns", "http://xspf.org/ns/0/");
    if (!playlistTitle.isEmpty()) xml.writeTextElement("title", xmlSafe(playlistTitle));
    xml.writeStartElement("trackList");
    for (const TrackRecord& t : tracks) {
        xml.writeStartElement("track");
        xml.writeTextElement("location", fileUrl(t));
        // The tags go out as stored, without the fallbacks of displayTitle(), so a track with no
        // title gets no title element.
        textElementIfAny(xml, "title", t.title);
        textElementIfAny(xml, "creator", t.artist);
        textElementIfAny(xml, "album", t.album);
        // XSPF counts in milliseconds, so the value is not divided as in the line formats; zero or
        // less is left out.
        if (t.duration_ms > 0) xml.writeTextElement("duration", QString::number(t.duration_ms));
        xml.writeEndElement();
    }
    // Each call closes the innermost open element: trackList first, then playlist.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return save(path, out);
}

bool PlaylistExporter::writeAsx(const std::vector<TrackRecord>& tracks, const QString& path,
                                const QString& playlistTitle) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startXml(xml);
    xml.writeStartElement("asx");
    xml.writeAttribute("version", "3.0");
    if (!playlistTitle.isEmpty()) xml.writeTextElement("title", xmlSafe(playlistTitle));
    for (const TrackRecord& t : tracks) {
        xml.writeStartElement("entry");
        // Attributes written right after an empty element still belong to it, so href must come
        // next. The element needs no end call of its own: the writeEndElement() below closes
        // entry.
        xml.writeEmptyElement("ref");
        xml.writeAttribute("href", fileUrl(t));
        textElementIfAny(xml, "title", t.title);
        textElementIfAny(xml, "author", t.artist);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    // Must come before save(), as the bytes in out are complete only after it.
    xml.writeEndDocument();
    return save(path, out);
}

PlaylistFormat PlaylistExporter::formatFromPath(const QString& path) {
    // The suffix is what follows the last dot, so mix.v2.PLS gives pls. A name without a dot has
    // an empty suffix and falls through to M3U.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "m3u8") return M3U8;
    if (suffix == "pls") return PLS;
    if (suffix == "xspf") return XSPF;
    if (suffix == "asx") return ASX;
    return M3U;
}

QString PlaylistExporter::formatName(PlaylistFormat format) {
    switch (format) {
        case M3U:
            return "M3U Playlist";
        case M3U8:
            return "M3U8 Playlist (UTF-8)";
        case PLS:
            return "PLS Playlist (Winamp)";
        case XSPF:
            return "XSPF Playlist (XML Shareable)";
        case ASX:
            return "ASX Playlist (Windows Media)";
    }
    return "Playlist";
}

QString PlaylistExporter::formatExtension(PlaylistFormat format) {
    switch (format) {
        case M3U8:
            return "m3u8";
        case PLS:
            return "pls";
        case XSPF:
            return "xspf";
        case ASX:
            return "asx";
        // M3U shares the last return with values outside the enum. formatFromPath() maps each
        // extension given here back to its own format, so the two must change together.
        case M3U:
            break;
    }
    return "m3u";
}

QString PlaylistExporter::displayTitle(const TrackRecord& track) {
    const QString artist = utf8(track.artist);
    const QString title = utf8(track.title);
    if (!artist.isEmpty() && !title.isEmpty()) return artist + QStringLiteral(" \u2014 ") + title;
    if (!artist.isEmpty()) return artist;
    if (!title.isEmpty()) return title;
    // With neither tag set, /music/song.flac is shown as song.
    return QFileInfo(utf8(track.file_path)).baseName();
}

}  // namespace qln
