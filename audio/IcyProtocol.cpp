/*
 * Turns the text of the ICY and HTTP protocols into plain values. A stream address is split by
 * parseUrl, the reply is judged by statusCode and read by parseHeaders, and the content type then
 * picks the codec. Playlist addresses take a side path through playlistKind and playlistEntry,
 * which yield the address to parse next. Metadata blocks go through parseMetadata. The functions
 * share no state and report bad input through their results: empty text, 0, -1, None or Unknown.
 */
#include "audio/IcyProtocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qln {

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string trim(const std::string& s, const char* blanks) {
    const size_t b = s.find_first_not_of(blanks);
    // Text made up of blanks alone ends here; past this point a non-blank exists, so e is at least
    // b.
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// A decimal number at the start of the value (leading blanks and a sign
// allowed); 0 when there is none or it lies outside 0..max.
int boundedNumber(const std::string& value, long max) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const char* begin = value.c_str();
    char* end = nullptr;
    const long n = std::strtol(begin, &end, 10);
    // Text after the digits is ignored, so "128 kbps" gives 128. A number out of range becomes 0
    // and is not clamped: with max 10000, "20000" gives 0.
    if (end == begin || errno == ERANGE || n < 0 || n > max) return 0;
    return int(n);
}

int parsePort(const std::string& text) {
    // Five digits at most keep atoi within int, as the largest value it can see is 99999; the
    // range check then drops 65536 and up.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
    const int n = std::atoi(text.c_str());
    return n >= 1 && n <= 65535 ? n : 0;
}

}  // namespace

StreamUrlParts IcyProtocol::parseUrl(const std::string& url) {
    StreamUrlParts parts;
    std::string rest;
    if (startsWith(url, "https://")) {
        parts.secure = true;
        parts.port = 443;
        rest = url.substr(8);
    } else if (startsWith(url, "http://")) {
        rest = url.substr(7);
    } else {
        rest = url;
    }
    const size_t slash = rest.find('/');
    // With no slash the position is npos, and substr takes all of rest as the authority.
    std::string authority = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last "@" divides, so a user info that itself holds an "@" stays whole and the host
    // begins after it.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        // A bracketed IPv6 literal: the host keeps its brackets.
        const size_t close = authority.find(']');
        // With no closing bracket the whole authority becomes the host and no port is looked for.
        if (close == std::string::npos) {
            parts.host = authority;
        } else {
            parts.host = authority.substr(0, close + 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':') {
                hasPort = true;
                portText = authority.substr(close + 2);
            }
        }
    } else {
        const size_t colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (hasPort) {
        // An unusable port such as "0", "70000" or "80a" gives 0 here and leaves the scheme's
        // default, 443 for https and 80 otherwise.
        const int port = parsePort(portText);
        if (port > 0) parts.port = port;
    }
    return parts;
}

std::string IcyProtocol::redactUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The user info ends at the last "@" before the path: a password typed
    // as it is may hold a "?" or "#".
    const size_t slash = url.find('/', start);
    // Searching backwards from the slash keeps an "@" in the path from being taken for the end of
    // the user info.
    const size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    // An "@" before start is not user info. The text up to start is kept as it is, so start
    // remains a valid position in address.
    const std::string address = at == std::string::npos || at < start ? url : url.substr(0, start) + url.substr(at + 1);
    // A token in the query (or the fragment) is as secret as a password.
    std::string out = address.substr(0, address.find_first_of("?#", start));
    // An RTMP address carries its stream key anywhere after the application
    // name (the first path segment): all of it goes.
    std::string name = url.substr(0, scheme == std::string::npos ? 0 : scheme);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // A prefix test, so variants such as "rtmps" count too.
    if (name.rfind("rtmp", 0) != 0) return out;
    const size_t path = out.find('/', start);
    if (path == std::string::npos) return out;
    const size_t app = out.find_first_not_of('/', path);
    if (app == std::string::npos) return out;
    const size_t appEnd = out.find('/', app);
    if (appEnd == std::string::npos || out.find_first_not_of('/', appEnd) == std::string::npos) return out;
    return out.substr(0, appEnd) + "/***";
}

int IcyProtocol::statusCode(const std::string& head) {
    const std::string line = head.substr(0, head.find('\n'));
    // "ICY 200 OK", "HTTP/1.0 200 OK", "HTTP/1.1 200 OK"
    size_t pos;
    // The position is where the three digits begin. For HTTP the blank must be at index 8, which
    // requires a version of three characters such as "1.1".
    if (startsWith(line, "ICY "))
        pos = 4;
    else if (startsWith(line, "HTTP/") && line.size() > 8 && line[8] == ' ')
        pos = 9;
    else
        return -1;
    if (line.size() < pos + 3) return -1;
    int code = 0;
    for (size_t i = pos; i < pos + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        code = code * 10 + (line[i] - '0');
    }
    // The digits must end the number: "ICY 2000" is refused, while a blank, a carriage return or
    // the end of the line is accepted.
    if (line.size() > pos + 3 && line[pos + 3] != ' ' && line[pos + 3] != '\r') return -1;
    return code;
}

// Reads line by line and accepts both CRLF and bare LF. Unknown names are ignored, and when a name
// is repeated the last value wins.
IcyHeaders IcyProtocol::parseHeaders(const std::string& head) {
    IcyHeaders h;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first colon divides name from value, so a value that is an address keeps its own
        // colons. A status line without a colon is skipped here.
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos) continue;
        const char* blanks = " \t\r\n";
        const std::string key = lower(trim(line.substr(0, colon), blanks));
        const std::string value = trim(line.substr(colon + 1), blanks);
        if (key == "icy-name")
            h.name = value;
        else if (key == "icy-genre")
            h.genre = value;
        else if (key == "icy-br")
            h.bitrate = boundedNumber(value, 10000);
        else if (key == "icy-metaint")
            h.metaint = boundedNumber(value, 1048576);
        else if (key == "icy-url")
            h.url = value;
        else if (key == "content-type")
            h.contentType = value;
        else if (key == "icy-sr")
            h.sampleRate = boundedNumber(value, 384000);
        else if (key == "icy-pub")
            h.isPublic = value == "1";
        else if (key == "icy2-station-id")
            h.stationId = value;
        else if (key == "icy2-show-title")
            h.showTitle = value;
        else if (key == "icy2-stream-url")
            h.streamUrl = value;
        else if (key == "icy2-artist-url")
            h.artistUrl = value;
        else if (key == "icy2-station-url")
            h.stationUrl = value;
        else if (key == "icy2-logo-url")
            h.logoUrl = value;
        else if (key == "icy2-genre")
            h.icy2Genre = value;
    }
    return h;
}

// Looks at the last four characters only, in any case: "/LIVE.M3U" is a playlist, while ".m3u8"
// ends in "m3u8" and is not.
IcyProtocol::PlaylistKind IcyProtocol::playlistKind(const std::string& path) {
    const std::string p = lower(path);
    if (p.size() < 4) return PlaylistKind::None;
    const std::string tail = p.substr(p.size() - 4);
    if (tail == ".m3u") return PlaylistKind::M3u;
    if (tail == ".pls") return PlaylistKind::Pls;
    return PlaylistKind::None;
}

std::string IcyProtocol::playlistEntry(const std::string& body, PlaylistKind kind) {
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (kind == PlaylistKind::M3u) {
            const size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) continue;
            line = line.substr(b);
            // Lines beginning with "#" are comments or directives such as "#EXTINF"; the first
            // other non-blank line is the entry.
            if (line[0] == '#') continue;
            return line;
        }
        if (kind == PlaylistKind::Pls) {
            const size_t eq = line.find('=');
            // The key must be exactly "file1" in any case, so File2 and later entries are never
            // used. An empty value gives an empty result, which means no entry to the caller.
            if (eq != std::string::npos && lower(line.substr(0, eq)) == "file1") return line.substr(eq + 1);
        }
    }
    return {};
}

std::string IcyProtocol::extractQuotedValue(const std::string& text, const std::string& key) {
    const std::string open = key + "='";
    const size_t at = text.find(open);
    if (at == std::string::npos) return {};
    const size_t begin = at + open.size();
    // Looking for the quote and semicolon together lets a value hold apostrophes:
    // StreamTitle='Don't Stop'; gives Don't Stop.
    const size_t close = text.find("';", begin);
    if (close != std::string::npos) return text.substr(begin, close - begin);
    // No "';" closes the value: it runs to the end of the block, less the
    // NUL padding and a final quote.
    std::string value = text.substr(begin);
    const size_t last = value.find_last_not_of('\0');
    // The padding has to go before the quote test, or the last character would be a NUL and the
    // final quote would stay.
    value.resize(last == std::string::npos ? 0 : last + 1);
    if (!value.empty() && value.back() == '\'') value.pop_back();
    return value;
}

// A key that is absent leaves its field empty; IcyMetaSplitter passes on no block whose title is
// empty.
IcyTrackMeta IcyProtocol::parseMetadata(const std::string& block) {
    IcyTrackMeta meta;
    meta.raw = block;
    meta.title = extractQuotedValue(block, "StreamTitle");
    meta.url = extractQuotedValue(block, "StreamUrl");
    return meta;
}

StreamCodec IcyProtocol::codecFromContentType(const std::string& contentType) {
    const std::string t = lower(contentType);
    // Matching anywhere in the text tolerates parameters after the type. Order decides between
    // matches: "audio/ogg; codecs=opus" is Ogg, not Opus.
    auto has = [&t](const char* s) { return t.find(s) != std::string::npos; };
    if (has("audio/mpeg")) return StreamCodec::Mp3;
    if (has("audio/aac") || has("audio/aacp") || has("audio/x-aac") || has("audio/mp4")) return StreamCodec::Aac;
    if (has("audio/ogg") || has("application/ogg")) return StreamCodec::Ogg;
    if (has("audio/opus")) return StreamCodec::Opus;
    if (has("audio/flac") || has("audio/x-flac")) return StreamCodec::Flac;
    return StreamCodec::Unknown;
}

}  // namespace qln
