/*
 * Fills track values into templates and encodes each for its destination. expand and expandUrl
 * share one scanner, expandWith, and differ in the function that handles the template's own text.
 * expandBody decodes the escapes, derives the encoding from the content type and then uses expand.
 * There is no shared mutable state; each call builds and returns a new string.
 */
#include "broadcast/MetadataTemplate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

namespace qln {

namespace {

const char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
void appendPercent(std::string* out, unsigned char c) {
    *out += '%';
    *out += kHex[c >> 4];
    *out += kHex[c & 15];
}

// The index is a position in kPlaceholders, so both must keep the same order; the default serves
// the last entry, the duration. An unset year comes out as "0".
std::string placeholderValue(int index, const NowPlayingInfo& t) {
    switch (index) {
        case 0:
            return t.title;
        case 1:
            return t.artist;
        case 2:
            return t.album;
        case 3:
            return t.genre;
        case 4:
            return std::to_string(t.year);
        default:
            return std::to_string(t.duration_sec);
    }
}

// The scan takes the first name that matches, so a name that begins with another one would have to
// stand before it. A new entry also needs a case in placeholderValue and a higher bound in the
// scanning loop.
const char* const kPlaceholders[] = {"$songtitle", "$artist", "$album", "$genre", "$year", "$duration_sec"};

// One pass: placeholders become encoded values; the rest goes through
// `literal`, which may take more than one character and returns how many.
std::string expandWith(const std::string& tmpl, const NowPlayingInfo& track, MetadataTemplate::ValueEncoding encoding,
                       const std::function<size_t(const std::string&, size_t, std::string*)>& literal) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '$') {
            int found = -1;
            size_t length = 0;
            for (int p = 0; p < 6; ++p) {
                const size_t n = std::strlen(kPlaceholders[p]);
                // compare stops at the end of the template, so a cut-off "$art" simply does not
                // match and stays as text. Nothing checks what follows a name: "$artists" gives
                // the artist and then an "s".
                if (tmpl.compare(i, n, kPlaceholders[p]) == 0) {
                    found = p;
                    length = n;
                    break;
                }
            }
            if (found >= 0) {
                out += MetadataTemplate::encode(placeholderValue(found, track), encoding);
                i += length;
                continue;
            }
        }
        // The function must return at least 1, or the loop would never end. A "$" that starts no
        // placeholder also comes through here.
        i += literal(tmpl, i, &out);
    }
    return out;
}

size_t copyLiteral(const std::string& text, size_t i, std::string* out) {
    *out += text[i];
    return 1;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string MetadataTemplate::decodeEscapes(const std::string& text) {
    // An escape needs two characters, so anything shorter is returned unchanged.
    if (text.size() < 2) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += c;
                out += next;
        }
        // Steps over the character after the backslash, so it cannot start another escape: two
        // backslashes and an n give one backslash and an n, not a line feed.
        ++i;
    }
    return out;
}

std::string MetadataTemplate::expand(const std::string& tmpl, const NowPlayingInfo& track, ValueEncoding encoding) {
    return expandWith(tmpl, track, encoding, copyLiteral);
}

std::string MetadataTemplate::expandUrl(const std::string& tmpl, const NowPlayingInfo& track) {
    return expandWith(
        tmpl, track, ValueEncoding::UrlComponent, [](const std::string& text, size_t i, std::string* out) {
            const auto c = static_cast<unsigned char>(text[i]);
            // An escape already in the template is copied whole; otherwise "%20" would turn into
            // "%2520". The length test comes first so both digits exist, and a "%" without two hex
            // digits after it, as in "100%", becomes "%25".
            if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out->append(text, i, 3);
                return size_t(3);
            }
            if (isUnreserved(c) || std::strchr("/:?=&#$", c)) {
                *out += char(c);
            } else {
                appendPercent(out, c);
            }
            return size_t(1);
        });
}

std::string MetadataTemplate::expandBody(const std::string& tmpl, const NowPlayingInfo& track,
                                         const std::string& contentType) {
    // Decoding has to come before the values go in. JSON encoding turns a line feed in a title
    // into a backslash and n, and decoding afterwards would bring back the raw line feed, which a
    // JSON string may not contain.
    return expand(decodeEscapes(tmpl), track, encodingFor(contentType));
}

MetadataTemplate::ValueEncoding MetadataTemplate::encodingFor(const std::string& contentType) {
    // Parameters, letter case and outer spaces do not count: "Application/JSON ; charset=utf-8" is
    // compared as "application/json". Without a semicolon the whole text is taken.
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.erase(0, 1);
    const auto endsWith = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        // The size test guards the subtraction, which would wrap around for a type shorter than
        // the suffix.
        return type.size() >= n && type.compare(type.size() - n, n, suffix) == 0;
    };
    // The "+json" suffix covers structured types such as "application/ld+json".
    if (endsWith("/json") || endsWith("+json")) return ValueEncoding::Json;
    if (type == "application/x-www-form-urlencoded") return ValueEncoding::Form;
    return ValueEncoding::Raw;
}

std::string MetadataTemplate::encode(const std::string& value, ValueEncoding encoding) {
    if (encoding == ValueEncoding::Raw) return value;
    std::string out;
    out.reserve(value.size() + 8);
    for (const char ch : value) {
        // The unsigned value keeps the character tests defined and the hex digits right for UTF-8
        // bytes above 0x7F.
        const auto c = static_cast<unsigned char>(ch);
        switch (encoding) {
            case ValueEncoding::UrlComponent:
                if (isUnreserved(c))
                    out += ch;
                else
                    appendPercent(&out, c);
                break;
            case ValueEncoding::Form:
                // Unlike in a URL component, a space becomes "+" and "~" is percent-encoded: "A
                // b~" gives "A+b%7E". A real plus sign becomes "%2B", so the two stay distinct.
                if (c == ' ')
                    out += '+';
                else if (isUnreserved(c) && c != '~')
                    out += ch;
                else
                    appendPercent(&out, c);
                break;
            case ValueEncoding::Json:
                switch (ch) {
                    case '"':
                        out += "\\\"";
                        break;
                    case '\\':
                        out += "\\\\";
                        break;
                    case '\n':
                        out += "\\n";
                        break;
                    case '\r':
                        out += "\\r";
                        break;
                    case '\t':
                        out += "\\t";
                        break;
                    case '\b':
                        out += "\\b";
                        break;
                    case '\f':
                        out += "\\f";
                        break;
                    default:
                        if (c < 0x20 || c == 0x7f) {
                            char buf[8];
                            std::snprintf(buf, sizeof buf, "\\u%04x", c);
                            out += buf;
                        } else {
                            out += ch;
                        }
                }
                break;
            case ValueEncoding::Raw:
                out += ch;
                break;
        }
    }
    return out;
}

}  // namespace qln
