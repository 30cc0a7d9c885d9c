/*
 * Turns the bytes of a playlist file into entries with a location, a title and a duration in
 * seconds, where -1 stands for unknown. Control starts in read(), which loads the file under a
 * size limit, brings UTF-16 text to UTF-8 and picks one of four parsers by extension. Three
 * parsers walk trimmed lines, while the XSPF one cuts out track blocks and decodes their elements.
 * Each parser makes relative locations absolute with the playlist's folder and drops an entry
 * whose location ends up empty. Nothing is kept between calls, so a parser can also run alone on
 * text already in UTF-8.
 */
#include "library/PlaylistReader.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace qln {

namespace {

namespace fs = std::filesystem;

// Searching backwards from position 0 can match only at the very start, so a long line is not
// scanned for the prefix.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits at line feeds only; a carriage return before one is left for the
// trimming every parser does.
template <typename Fn>
void forEachLine(const std::string& content, Fn&& fn) {
    size_t start = 0;
    // The "<=" also hands over the piece after the last line feed: "a\n" gives "a" and then an
    // empty line. Callers must therefore skip empty lines.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        fn(PlaylistReader::trim(content.substr(start, end - start)));
        start = end + 1;
    }
}

// Leading white space, an optional sign, digits; whatever follows is
// ignored. Nothing when there are no digits or the value does not fit an int.
std::optional<int> readInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digitsStart = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One more than the largest int is let through here because a minus sign may still turn it
        // into the smallest int. Stopping at once keeps the 64-bit value from overflowing on a
        // long run of digits.
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (i == digitsStart) return std::nullopt;
    if (negative) value = -value;
    // Refuses 2147483648 without a minus sign, which the check in the loop let pass.
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int>(value);
}

// "215.7" gives 215, as reading stops at the first non-digit; "abc" or an empty text gives -1.
int durationOrUnknown(const std::string& text) {
    return readInt(text).value_or(-1);
}

// Writes one code point as one to four bytes: U+20AC becomes E2 82 AC. There is no check here, so
// callers must pass at most 0x10FFFF and no surrogate; fileText() replaces lone surrogates and
// numericReference() refuses them.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of a numeric reference body ("#65", "#x41"); nothing when
// it is malformed or names a character XML does not allow.
std::optional<uint32_t> numericReference(const std::string& body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    const bool hex = body[1] == 'x';
    const size_t first = hex ? 2 : 1;
    // At least one digit and at most eight: eight hexadecimal digits just fill 32 bits, so the sum
    // below cannot wrap round to a valid code point.
    if (first >= body.size() || body.size() - first > 8) return std::nullopt;
    uint32_t cp = 0;
    for (size_t i = first; i < body.size(); ++i) {
        const int digit = hex ? hexValue(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    // Zero, values beyond Unicode and the surrogate range have no place in UTF-8 text; the caller
    // then keeps the reference as written.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

}  // namespace

std::vector<PlaylistEntry> PlaylistReader::read(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A directory, pipe or device is no playlist; a pipe would block the read.
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) return {};
    // A file known to be too large is turned away before it is opened. If the size cannot be had,
    // the count in the read loop still enforces the limit.
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxFileBytes) return {};

    std::ifstream in(path);
    if (!in) return {};
    // Never more than the limit, also when the size could not be asked for
    // or the file grows while it is read.
    // Read in pieces: a buffer of the whole limit would be allocated and
    // cleared for every small playlist.
    std::string content;
    char piece[64 * 1024];
    // The last read usually comes up short and reports failure although it delivered bytes, so the
    // count is checked too. The read after that delivers none and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        content.append(piece, static_cast<size_t>(in.gcount()));
        if (content.size() > kMaxFileBytes) return {};
    }
    // Must come before parsing: a byte-order mark left in place would hide the first line's
    // prefix, and the line splitter expects single-byte line feeds.
    content = fileText(std::move(content));

    const std::string base = fs::path(path).parent_path().string();
    std::string ext;
    // For a name without a dot this may find one in a folder name. The rest then contains a slash,
    // equals none of the extensions below and is read as M3U.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        ext = path.substr(dot);
        for (char& c : ext) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (ext == ".pls") return parsePls(content, base);
    if (ext == ".xspf") return parseXspf(content, base);
    if (ext == ".txt") return parseText(content, base);
    return parseM3u(content, base);
}

std::string PlaylistReader::fileText(std::string bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    const bool littleEndian = bytes.compare(0, 2, "\xFF\xFE") == 0;
    if (!littleEndian && bytes.compare(0, 2, "\xFE\xFF") != 0) return bytes;
    // Reads the two bytes at i as one UTF-16 unit. The bytes are made unsigned first, or values
    // from 0x80 up would be sign-extended and spoil the result.
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<uint32_t>(littleEndian ? (b << 8 | a) : (a << 8 | b));
    };
    std::string out;
    out.reserve(bytes.size());
    // Starts after the two-byte mark; an odd byte at the end is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
                // extra step of i skips the low half, which would otherwise be taken for a lone
                // surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        appendUtf8(out, cp);
    }
    return out;
}

std::string PlaylistReader::trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string PlaylistReader::resolveLocation(const std::string& location, const std::string& baseFolder) {
    if (location.empty()) return location;
    if (startsWith(location, "http://") || startsWith(location, "https://") || startsWith(location, "rtmp://"))
        return location;
    if (startsWith(location, "file://")) return location.substr(7);
    if (location[0] == '/' || baseFolder.empty()) return location;
    // With the folder "/music/lists", "../a.mp3" becomes "/music/a.mp3".
    return (fs::path(baseFolder) / fs::path(location)).lexically_normal().string();
}

std::vector<PlaylistEntry> PlaylistReader::parseM3u(const std::string& content, const std::string& baseFolder) {
    std::vector<PlaylistEntry> entries;
    std::string title;
    int duration = -1;
    // True while an #EXTINF line waits for its location. The title and duration belong to the next
    // location line only and are cleared after it.
    bool pending = false;
    forEachLine(content, [&](const std::string& line) {
        if (line.empty() || startsWith(line, "#EXTM3U")) return;
        if (startsWith(line, "#EXTINF:")) {
            const std::string rest = line.substr(8);
            const size_t comma = rest.find(',');
            // "#EXTINF:215,One, Two" gives 215 and "One, Two": only the first comma separates,
            // later ones belong to the title.
            if (comma != std::string::npos) {
                duration = durationOrUnknown(rest.substr(0, comma));
                title = trim(rest.substr(comma + 1));
            } else {
                duration = durationOrUnknown(rest);
                title.clear();
            }
            pending = true;
            return;
        }
        // Other directives and comments leave the waiting title and duration alone, so they may
        // stand between #EXTINF and the location.
        if (line[0] == '#') return;
        PlaylistEntry entry;
        entry.location = resolveLocation(line, baseFolder);
        entry.title = pending ? title : std::string();
        entry.duration_secs = pending ? duration : -1;
        // A bare "file://" names nothing; its extended information goes with it.
        if (!entry.location.empty()) entries.push_back(std::move(entry));
        title.clear();
        duration = -1;
        pending = false;
    });
    return entries;
}

std::vector<PlaylistEntry> PlaylistReader::parsePls(const std::string& content, const std::string& baseFolder) {
    // Gathers the File, Title and Length lines of an entry by number, in whatever order they come.
    // The map's sorting also sets the order of the result.
    std::map<int, PlaylistEntry> byIndex;
    forEachLine(content, [&](const std::string& line) {
        if (line.empty() || line[0] == '[') return;
        if (startsWith(line, "NumberOfEntries") || startsWith(line, "Version")) return;
        // The first "=" separates, so a URL with "=" in its query stays whole.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // Walks back over the trailing digits: "File12" splits into "File" and 12. A key without
        // digits is ignored.
        size_t digits = key.size();
        while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
        if (digits == key.size()) return;
        // An index beyond the largest int names no entry: the line is ignored.
        const std::optional<int> index = readInt(key.substr(digits));
        if (!index) return;
        const std::string prefix = key.substr(0, digits);
        if (prefix == "File") {
            byIndex[*index].location = resolveLocation(value, baseFolder);
        } else if (prefix == "Title") {
            byIndex[*index].title = value;
        } else if (prefix == "Length") {
            byIndex[*index].duration_secs = durationOrUnknown(value);
        }
    });
    std::vector<PlaylistEntry> entries;
    for (auto& [index, entry] : byIndex) {
        // A number that had only a Title or Length line has no location and is left out.
        if (!entry.location.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<PlaylistEntry> PlaylistReader::parseText(const std::string& content, const std::string& baseFolder) {
    std::vector<PlaylistEntry> entries;
    forEachLine(content, [&](const std::string& line) {
        if (line.empty() || line[0] == '#') return;
        PlaylistEntry entry;
        entry.location = resolveLocation(line, baseFolder);
        if (entry.location.empty()) return;
        entry.duration_secs = -1;
        entries.push_back(std::move(entry));
    });
    return entries;
}

std::vector<std::string> PlaylistReader::xmlBlocks(const std::string& text, const std::string& tag) {
    std::vector<std::string> blocks;
    // Left without ">" so that a tag with attributes matches. "<trackList>" matches "<track" as
    // well; its block runs to the first "</track>" and so holds the first track's elements.
    const std::string open = "<" + tag;
    const std::string close = "</" + tag + ">";
    size_t from = 0;
    while (true) {
        const size_t start = text.find(open, from);
        if (start == std::string::npos) break;
        const size_t gt = text.find('>', start);
        if (gt == std::string::npos) break;
        // A self-closing tag has no content and no closing tag; searching for one would swallow
        // the next block.
        if (text[gt - 1] == '/') {
            from = gt + 1;
            continue;
        }
        const size_t end = text.find(close, gt);
        // An unclosed block ends the scan, but the blocks found before it are kept.
        if (end == std::string::npos) break;
        blocks.push_back(text.substr(gt + 1, end - gt - 1));
        from = end + close.size();
    }
    return blocks;
}

// Only a tag without attributes matches. A missing, unclosed or empty element all give an empty
// string.
std::string PlaylistReader::xmlText(const std::string& block, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const size_t start = block.find(open);
    if (start == std::string::npos) return {};
    const size_t from = start + open.size();
    const size_t end = block.find("</" + tag + ">", from);
    if (end == std::string::npos) return {};
    return block.substr(from, end - from);
}

// Works in a single pass and never decodes its own output: "&amp;lt;" becomes "&lt;", not "<".
std::string PlaylistReader::xmlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", i + 9);
            // An unclosed CDATA section runs to the end of the text.
            const size_t stop = end == std::string::npos ? text.size() : end;
            out.append(text, i + 9, stop - i - 9);
            i = end == std::string::npos ? text.size() : end + 3;
            continue;
        }
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // Entity names and references are short: look for the ";" only
        // nearby, so that text full of "&" is still read in one pass.
        const size_t semi = text.substr(i + 1, 12).find(';');
        if (semi == std::string::npos) {
            out += text[i++];
            continue;
        }
        const std::string body = text.substr(i + 1, semi);
        if (body == "amp") {
            out += '&';
        } else if (body == "lt") {
            out += '<';
        } else if (body == "gt") {
            out += '>';
        } else if (body == "quot") {
            out += '"';
        } else if (body == "apos") {
            out += '\'';
        } else if (const auto cp = numericReference(body)) {
            appendUtf8(out, *cp);
        } else {
            // Only the "&" is copied; the rest of the unknown entity follows as ordinary text.
            out += text[i++];
            continue;
        }
        // The position counts from after the "&", so 2 covers the "&" and the ";": for "&amp;" it
        // is 3 and i moves on by 5.
        i += semi + 2;
    }
    return out;
}

std::string PlaylistReader::percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            const char c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // A zero byte would cut the path short wherever it is used as a C string.
            if (c != '\0') {
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<PlaylistEntry> PlaylistReader::parseXspf(const std::string& content, const std::string& baseFolder) {
    std::vector<PlaylistEntry> entries;
    for (const std::string& block : xmlBlocks(content, "track")) {
        // Trimmed after decoding, since white space may come from a CDATA section or a character
        // reference.
        std::string location = trim(xmlDecode(xmlText(block, "location")));
        if (location.empty()) location = trim(xmlDecode(xmlText(block, "identifier")));
        // XSPF locations are URIs: a file URL carries its path percent-encoded.
        location =
            startsWith(location, "file://") ? percentDecode(location.substr(7)) : resolveLocation(location, baseFolder);
        if (location.empty()) continue;
        PlaylistEntry entry;
        entry.location = std::move(location);
        entry.title = trim(xmlDecode(xmlText(block, "title")));
        const std::string creator = trim(xmlDecode(xmlText(block, "creator")));
        // Gives "Creator - Title", or whichever of the two is present.
        if (!creator.empty()) entry.title = entry.title.empty() ? creator : creator + " - " + entry.title;
        entry.duration_secs = -1;
        const std::string duration = trim(xmlDecode(xmlText(block, "duration")));
        if (!duration.empty()) {
            // XSPF gives milliseconds; the division drops the fraction, so 215999 becomes 215. An
            // unreadable value leaves -1.
            if (const auto ms = readInt(duration)) entry.duration_secs = *ms / 1000;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace qln
