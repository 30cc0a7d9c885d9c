#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

namespace qln {

// An HLS playlist as the media back-end reads it, and the playlist the HLS
// relay serves in its place, written afresh from that reading.
//
// The back-end ends a line at a line feed, a carriage return, both together
// or a NUL byte, drops the white space at its end and keeps no more than
// kMaxLineBytes of it; the first line must be "#EXTM3U". It knows a tag only
// by its exact name, reads an attribute list as comma-separated NAME=value
// pairs whose value is quoted (with backslash escapes) or runs to the next
// comma or blank, and takes an address from an attribute named exactly URI
// (so X-URI is not one) or from the first line that is no tag after
// #EXT-X-STREAM-INF or #EXTINF. read() does the same, and write() puts out
// only what it read and understood, each address replaced by the one it is
// handed and every value reduced to characters that cannot end it. Whatever
// else the server sent (tags the back-end skips, look-alike attributes,
// lines it would not take for addresses) is left out, so the served text
// names no address but those given.
//
// Threads: a plain value; any thread.
class HlsPlaylist {
public:
    static constexpr int kMaxLineBytes = 4095;
    // The most a playlist may name: real masters name a few dozen variants
    // and renditions, and a day of 2 s segments is 43,200. Past any of
    // them the reading stops and tooMany says which.
    static constexpr int kMaxVariants = 256;
    static constexpr int kMaxRenditions = 256;
    static constexpr int kMaxSegments = 50000;
    static constexpr int kMaxAddresses = 60000;

    struct Variant {
        int address = -1;  // in addresses
        qint64 bandwidth = 0;
        QByteArray audio, video, subtitles;  // rendition groups
    };
    struct Rendition {
        int address = -1;  // -1: carried in the variants' own segments
        QByteArray type, groupId, language, assocLanguage, name, isDefault, forced, characteristics;
    };
    struct Key {
        QByteArray method;  // "AES-128" or "SAMPLE-AES" (a key of any other method is none)
        int address = -1;
        QByteArray iv;
    };
    // A part of a file: the whole of it, or `length` bytes from `offset`.
    struct Part {
        int address = -1;  // in addresses
        qint64 offset = 0;
        qint64 length = -1;  // -1: the whole file
        // The inclusive "a-b" of a part, or empty for the whole file.
        QByteArray range() const;
    };
    struct Segment : Part {
        double seconds = 0;
        int key = -1;  // in keys
        int map = -1;  // in maps
    };

    // Whether the text was a playlist at all (its first line "#EXTM3U").
    bool valid = false;
    // Every address it names, resolved against the playlist's own; an
    // address is a playlist (variant or rendition) or media.
    QList<QUrl> addresses;
    QList<bool> addressIsPlaylist;
    QList<Variant> variants;
    QList<Rendition> renditions;
    QList<Key> keys;
    QList<Part> maps;
    QList<Segment> segments;
    qint64 targetDuration = -1;
    qint64 mediaSequence = -1;
    QByteArray playlistType;  // "EVENT" or "VOD"
    QByteArray startOffset;   // EXT-X-START's TIME-OFFSET
    bool ended = false;
    // Empty, or what the playlist named more of than it may ("variants",
    // "renditions", "segments", "addresses"); it was read only that far.
    QByteArray tooMany;

    bool isMaster() const { return !variants.isEmpty() || !renditions.isEmpty(); }

    // The sequence number of segments[i], as the back-end counts them.
    qint64 sequenceOf(qsizetype i) const { return qMax<qint64>(0, mediaSequence) + i; }
    // A live playlist extended by the segments `newer`, a later version of
    // it, names past its own last (with their keys and init sections), and
    // ended when `newer` is. Returns the addresses of `newer` it took, in
    // the order it added them. A `newer` that starts past its end (segments
    // named by neither) adds nothing: see startsPast().
    QList<int> extend(const HlsPlaylist& newer);
    bool startsPast(const HlsPlaylist& newer) const { return newer.sequenceOf(0) > sequenceOf(segments.size()); }
    // The playlist as it stood when its first `count` segments were all it
    // named: ended only when that is all of it.
    HlsPlaylist firstSegments(qsizetype count) const;

    static HlsPlaylist read(const QByteArray& body, const QUrl& base);
    // The playlist with addresses[i] replaced by served[i]; `lastAsNow`: its
    // last segment's length and its target duration written as 0.
    QByteArray write(const QList<QByteArray>& served, bool lastAsNow = false) const;

    // The lines of a text as the back-end splits and trims them.
    static QList<QByteArray> lines(const QByteArray& body);
    // The NAME=value pairs of an attribute list as the back-end reads them
    // (names with their "=").
    static QList<std::pair<QByteArray, QByteArray>> attributes(const QByteArray& list);

private:
    int addAddress(const QByteArray& text, const QUrl& base, bool playlist);
    QByteArray excess() const;
};

}  // namespace qln
