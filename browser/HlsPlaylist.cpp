/*
 * Turns playlist text into indexed lists and those lists back into text. read() splits the body
 * with lines() and walks it once, carrying the current key, init section and byte range from tag
 * to segment. Variants, renditions, keys, maps and segments refer to their addresses by index, and
 * write() looks up the replacement addresses by the same indices. That is why extend() appends to
 * the lists and firstSegments() leaves the addresses alone. The helpers at the top read numbers
 * leniently and strip or refuse characters that could break out of a written value.
 */
#include "browser/HlsPlaylist.h"

#include <QHash>
#include <QString>

#include <cstring>

namespace qln {

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number at the start of a text, as strtoll reads it (0 when none).
qint64 leadingInteger(const QByteArray& text) {
    int i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    int end = i;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Reading stops at the first character that is no digit, so "720@100" gives 720, which is how
    // the length of a byte range is read. An empty text or a lone sign gives 0.
    return text.mid(i, end - i).toLongLong();
}

// The decimal number at the start of a text, as atof reads a plain one.
double leadingNumber(const QByteArray& text) {
    int i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    int end = i;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    // The title after the comma of an #EXTINF is cut off here: "9.009,Intro" gives 9.009.
    return text.mid(i, end - i).toDouble();
}

// `name` includes the "=", as attributes() leaves it on. The first of several equal names wins,
// and an absent attribute looks the same as an empty one.
QByteArray value(const QList<std::pair<QByteArray, QByteArray>>& pairs, const char* name) {
    for (const auto& [key, v] : pairs)
        if (key == name) return v;
    return QByteArray();
}

// A value written quoted: nothing in it may end it or the line.
QByteArray quotedText(const QByteArray& text) {
    QByteArray out;
    // The cast matters where char is signed: bytes of UTF-8 letters are 0x80 and up, and without
    // it they would compare as negative and be dropped.
    for (char c : text)
        if (uchar(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7f) out += c;
    return out;
}

// A value written bare (an enumerated one, a number): only what such a value holds.
QByteArray bareToken(const QByteArray& text, const char* allowed) {
    // One foreign character refuses the whole value instead of being dropped, since a shortened
    // number or word could mean something else.
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr(allowed, c)))
            return QByteArray();
    return text;
}

void addQuoted(QByteArray& out, const char* name, const QByteArray& text) {
    const QByteArray clean = quotedText(text);
    if (!clean.isEmpty()) out += QByteArray(",") + name + "=\"" + clean + "\"";
}

void addBare(QByteArray& out, const char* name, const QByteArray& text, const char* allowed = "-") {
    const QByteArray clean = bareToken(text, allowed);
    if (!clean.isEmpty()) out += QByteArray(",") + name + "=" + clean;
}

}  // namespace

QByteArray HlsPlaylist::Part::range() const {
    if (length <= 0) return QByteArray();
    // HTTP ranges include their last byte: offset 100 and length 50 give "100-149".
    return QByteArray::number(offset) + "-" + QByteArray::number(offset + length - 1);
}

QList<QByteArray> HlsPlaylist::lines(const QByteArray& body) {
    QList<QByteArray> out;
    const qsizetype n = body.size();
    qsizetype at = 0;
    while (at < n) {
        qsizetype end = at;
        while (end < n && body[end] != '\n' && body[end] != '\r' && body[end] != '\0') ++end;
        QByteArray line = body.mid(at, qMin<qsizetype>(end - at, kMaxLineBytes));
        // Moves on from the real end of the line, not from where it was cut, so the tail of an
        // overlong line is dropped and not read as a line of its own. A CR LF pair counts as one
        // end; "a\r\n\nb" gives "a", an empty line and "b".
        at = end + 1;
        if (end < n && body[end] == '\r' && at < n && body[at] == '\n') ++at;
        while (!line.isEmpty() && isSpace(line.back())) line.chop(1);
        out << line;
    }
    return out;
}

QList<std::pair<QByteArray, QByteArray>> HlsPlaylist::attributes(const QByteArray& list) {
    QList<std::pair<QByteArray, QByteArray>> out;
    const qsizetype n = list.size();
    qsizetype at = 0;
    while (true) {
        while (at < n && (isSpace(list[at]) || list[at] == ',')) ++at;
        if (at >= n) break;
        // Searches past commas too, so an item without "=" runs into the next name: "A,B=1" gives
        // the single name "A,B=", which matches neither A nor B.
        const qsizetype equals = list.indexOf('=', at);
        if (equals < 0) break;
        const QByteArray name = list.mid(at, equals + 1 - at);
        at = equals + 1;
        QByteArray v;
        if (at < n && list[at] == '"') {
            ++at;
            while (at < n && list[at] != '"') {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value. A backslash at the very end has nothing to escape and stops the
                // reading.
                if (list[at] == '\\') {
                    if (at + 1 >= n) break;
                    v += list[at + 1];
                    at += 2;
                } else {
                    v += list[at++];
                }
            }
            if (at < n && list[at] == '"') ++at;
        } else {
            while (at < n && !isSpace(list[at]) && list[at] != ',') v += list[at++];
        }
        out.append({name, v});
    }
    return out;
}

// Returns the index that stands for the address from here on. The two lists must grow together, as
// addressIsPlaylist[i] describes addresses[i].
int HlsPlaylist::addAddress(const QByteArray& text, const QUrl& base, bool playlist) {
    addresses << base.resolved(QUrl(QString::fromUtf8(text)));
    addressIsPlaylist << playlist;
    return int(addresses.size()) - 1;
}

QByteArray HlsPlaylist::excess() const {
    // A list may reach its limit exactly: 256 variants pass, the 257th is reported. Only the first
    // limit exceeded is named.
    if (variants.size() > kMaxVariants) return "variants";
    if (renditions.size() > kMaxRenditions) return "renditions";
    if (segments.size() > kMaxSegments) return "segments";
    if (addresses.size() > kMaxAddresses) return "addresses";
    return QByteArray();
}

HlsPlaylist HlsPlaylist::read(const QByteArray& body, const QUrl& base) {
    HlsPlaylist p;
    const QList<QByteArray> all = lines(body);
    if (all.isEmpty() || all.first() != "#EXTM3U") return p;
    p.valid = true;
    // The two flags and `size` serve the next address line and are then reset; `key` and `map`
    // stay in force for all later segments until a tag changes them.
    bool variantNext = false;
    bool segmentNext = false;
    Variant variant;
    double seconds = 0;
    int key = -1;
    int map = -1;
    qint64 offset = 0;
    qint64 size = -1;
    for (qsizetype i = 1; i < all.size(); ++i) {
        // Checks what the previous line added, so a list goes at most one entry over its limit.
        // The last line has no round after it, hence the check after the loop. A playlist stopped
        // here still has `valid` set; callers have to look at tooMany as well.
        p.tooMany = p.excess();
        if (!p.tooMany.isEmpty()) return p;
        const QByteArray& line = all[i];
        const auto tag = [&line](const char* name, QByteArray* rest) {
            if (!line.startsWith(name)) return false;
            *rest = line.mid(qsizetype(std::strlen(name)));
            return true;
        };
        QByteArray rest;
        if (tag("#EXT-X-STREAM-INF:", &rest)) {
            const auto a = attributes(rest);
            variantNext = true;
            variant = Variant();
            variant.bandwidth = leadingInteger(value(a, "BANDWIDTH="));
            variant.audio = value(a, "AUDIO=");
            variant.video = value(a, "VIDEO=");
            variant.subtitles = value(a, "SUBTITLES=");
        } else if (tag("#EXT-X-KEY:", &rest)) {
            const auto a = attributes(rest);
            const QByteArray method = value(a, "METHOD=");
            // Cleared first, so that METHOD=NONE or a method not handled here ends the previous
            // key instead of leaving it on the segments that follow.
            key = -1;
            if (method == "AES-128" || method == "SAMPLE-AES") {
                Key k;
                k.method = method;
                const QByteArray uri = value(a, "URI=");
                if (!uri.isEmpty()) k.address = p.addAddress(uri, base, false);
                const QByteArray iv = value(a, "IV=");
                if (iv.toLower().startsWith("0x")) k.iv = iv;
                p.keys << k;
                key = int(p.keys.size()) - 1;
            }
        } else if (tag("#EXT-X-MEDIA:", &rest)) {
            const auto a = attributes(rest);
            Rendition r;
            r.type = value(a, "TYPE=");
            // Subtitles and captions the back-end leaves aside.
            if (r.type != "AUDIO" && r.type != "VIDEO") continue;
            const QByteArray uri = value(a, "URI=");
            if (!uri.isEmpty()) r.address = p.addAddress(uri, base, true);
            r.groupId = value(a, "GROUP-ID=");
            r.language = value(a, "LANGUAGE=");
            r.assocLanguage = value(a, "ASSOC-LANGUAGE=");
            r.name = value(a, "NAME=");
            r.isDefault = value(a, "DEFAULT=");
            r.forced = value(a, "FORCED=");
            r.characteristics = value(a, "CHARACTERISTICS=");
            p.renditions << r;
        } else if (tag("#EXT-X-TARGETDURATION:", &rest)) {
            p.targetDuration = leadingInteger(rest);
        } else if (tag("#EXT-X-MEDIA-SEQUENCE:", &rest)) {
            p.mediaSequence = leadingInteger(rest);
        } else if (tag("#EXT-X-PLAYLIST-TYPE:", &rest)) {
            if (rest == "EVENT" || rest == "VOD") p.playlistType = rest;
        } else if (tag("#EXT-X-MAP:", &rest)) {
            const auto a = attributes(rest);
            Part m;
            const QByteArray uri = value(a, "URI=");
            // Without an address the tag is ignored, and the init section before it stays in
            // force.
            if (uri.isEmpty()) continue;
            m.address = p.addAddress(uri, base, false);
            const QByteArray range = value(a, "BYTERANGE=");
            if (!range.isEmpty()) {
                m.length = leadingInteger(range);
                const qsizetype at = range.indexOf('@');
                if (at >= 0) m.offset = leadingInteger(range.mid(at + 1));
                // An unusable range falls back to the whole file; only the address is kept.
                if (m.length <= 0 || m.offset < 0) m = Part{m.address};
            }
            p.maps << m;
            map = int(p.maps.size()) - 1;
        } else if (tag("#EXT-X-START:", &rest)) {
            p.startOffset = bareToken(value(attributes(rest), "TIME-OFFSET="), "-+.");
        } else if (tag("#EXT-X-ENDLIST", &rest)) {
            p.ended = true;
        } else if (tag("#EXTINF:", &rest)) {
            segmentNext = true;
            seconds = leadingNumber(rest);
        } else if (tag("#EXT-X-BYTERANGE:", &rest)) {
            size = leadingInteger(rest);
            const qsizetype at = rest.indexOf('@');
            // Without "@" the offset stays where the last ranged segment ended: after "1000@0", a
            // plain "500" means the bytes 1000-1499. A segment without a range sets it back to 0.
            if (at >= 0) offset = leadingInteger(rest.mid(at + 1));
        } else if (line.startsWith('#') || line.isEmpty()) {
            // A tag the back-end skips, or nothing.
        } else {
            // The flags are tested independently: a line that follows both #EXT-X-STREAM-INF and
            // #EXTINF becomes a variant and a segment, with an address entry for each.
            if (variantNext) {
                variant.address = p.addAddress(line, base, true);
                p.variants << variant;
                variantNext = false;
            }
            if (segmentNext) {
                Segment s;
                s.address = p.addAddress(line, base, false);
                s.seconds = seconds;
                s.key = key;
                s.map = map;
                if (size >= 0) {
                    if (size > 0 && offset >= 0) {
                        s.offset = offset;
                        s.length = size;
                    }
                    offset += size;
                    size = -1;
                } else {
                    offset = 0;
                }
                p.segments << s;
                segmentNext = false;
            }
        }
    }
    p.tooMany = p.excess();
    return p;
}

QList<int> HlsPlaylist::extend(const HlsPlaylist& newer) {
    QList<int> taken;
    if (startsPast(newer)) return taken;
    // The index in `newer` of the first segment not held yet. Five segments from 100 end before
    // 105; if `newer` starts at 103, its index 2 is number 105. The check above keeps this from
    // being negative, and when it is past the end of `newer` nothing is added but `ended` is still
    // updated.
    const qsizetype from = sequenceOf(segments.size()) - newer.sequenceOf(0);
    // Copies one address and returns its index here; -1, a key without an address, stays -1. Each
    // copy also adds to `taken`, so the entries of `taken` match the newly appended addresses one
    // for one.
    const auto take = [&](int address) {
        if (address < 0) return -1;
        taken << address;
        addresses << newer.addresses[address];
        addressIsPlaylist << false;
        return int(addresses.size()) - 1;
    };
    // Each key and init section of `newer` taken once: its index here.
    const auto own = [&take](auto& mine, const auto& theirs, QHash<int, int>& seen, int i) {
        if (i < 0) return -1;
        const auto known = seen.constFind(i);
        if (known != seen.constEnd()) return *known;
        auto item = theirs[i];
        item.address = take(item.address);
        mine << item;
        seen.insert(i, int(mine.size()) - 1);
        return int(mine.size()) - 1;
    };
    // These last for one call. The first new segment therefore brings its own copy of its key and
    // init section, even when an equal one is held from before.
    QHash<int, int> keyOf;
    QHash<int, int> mapOf;
    for (qsizetype i = from; i < newer.segments.size(); ++i) {
        Segment s = newer.segments[i];
        s.key = own(keys, newer.keys, keyOf, s.key);
        s.map = own(maps, newer.maps, mapOf, s.map);
        s.address = take(s.address);
        segments << s;
    }
    ended = newer.ended;
    return taken;
}

HlsPlaylist HlsPlaylist::firstSegments(qsizetype count) const {
    // Copies all addresses, keys and maps, also those only later segments use, so the indices stay
    // valid and the same `served` list fits the shorter playlist.
    HlsPlaylist out = *this;
    if (count < segments.size()) {
        out.segments.resize(qMax<qsizetype>(0, count));
        out.ended = false;
    }
    return out;
}

QByteArray HlsPlaylist::write(const QList<QByteArray>& served, bool lastAsNow) const {
    QByteArray out = "#EXTM3U\n";
    // value() gives an empty text for an index outside the list, where operator[] would not be
    // allowed.
    const auto address = [&served](int i) { return served.value(i); };
    if (isMaster()) {
        for (const Rendition& r : renditions) {
            out += "#EXT-X-MEDIA:TYPE=" + r.type;
            addQuoted(out, "GROUP-ID", r.groupId);
            addQuoted(out, "LANGUAGE", r.language);
            addQuoted(out, "ASSOC-LANGUAGE", r.assocLanguage);
            addQuoted(out, "NAME", r.name);
            addBare(out, "DEFAULT", r.isDefault);
            addBare(out, "FORCED", r.forced);
            addQuoted(out, "CHARACTERISTICS", r.characteristics);
            if (r.address >= 0) out += ",URI=\"" + address(r.address) + "\"";
            out += "\n";
        }
        for (const Variant& v : variants) {
            out += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(qMax<qint64>(0, v.bandwidth));
            addQuoted(out, "AUDIO", v.audio);
            addQuoted(out, "VIDEO", v.video);
            addQuoted(out, "SUBTITLES", v.subtitles);
            out += "\n" + address(v.address) + "\n";
        }
        // A playlist with variants or renditions is written as a master alone; segments it may
        // also hold are left out.
        return out;
    }
    // After a reload that named nothing new, and after a segment it could
    // not open, the back-end sleeps for half the target duration.
    if (lastAsNow)
        out += "#EXT-X-TARGETDURATION:0\n";
    else if (targetDuration >= 0)
        out += "#EXT-X-TARGETDURATION:" + QByteArray::number(targetDuration) + "\n";
    if (mediaSequence >= 0) out += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(mediaSequence) + "\n";
    if (!playlistType.isEmpty()) out += "#EXT-X-PLAYLIST-TYPE:" + playlistType + "\n";
    if (!startOffset.isEmpty()) out += "#EXT-X-START:TIME-OFFSET=" + startOffset + "\n";
    int key = -1;
    int map = -1;
    for (const Segment& s : segments) {
        // Tags are written only where the key changes. Starting from -1, leading segments without
        // a key get no tag, and METHOD=NONE appears only when an earlier key has to be ended.
        if (s.key != key) {
            key = s.key;
            if (key < 0) {
                out += "#EXT-X-KEY:METHOD=NONE\n";
            } else {
                const Key& k = keys[key];
                out += "#EXT-X-KEY:METHOD=" + k.method;
                addBare(out, "IV", k.iv, "");
                if (k.address >= 0) out += ",URI=\"" + address(k.address) + "\"";
                out += "\n";
            }
        }
        if (s.map != map && s.map >= 0) {
            map = s.map;
            const Part& m = maps[map];
            out += "#EXT-X-MAP:URI=\"" + address(m.address) + "\"";
            if (m.length > 0)
                out += ",BYTERANGE=\"" + QByteArray::number(m.length) + "@" + QByteArray::number(m.offset) + "\"";
            out += "\n";
        }
        // Compared by address, not by value, so an equal segment earlier in the list keeps its
        // length.
        const double seconds = lastAsNow && &s == &segments.last() ? 0.0 : qMax(0.0, s.seconds);
        out += "#EXTINF:" + QByteArray::number(seconds, 'f', 3) + ",\n";
        // The offset is always spelled out, so the reader need not work it out from the segment
        // before.
        if (s.length > 0)
            out += "#EXT-X-BYTERANGE:" + QByteArray::number(s.length) + "@" + QByteArray::number(s.offset) + "\n";
        out += address(s.address) + "\n";
    }
    if (ended) out += "#EXT-X-ENDLIST\n";
    return out;
}

}  // namespace qln
