/*
 * Walks a JSON text once with a recursive descent that checks the document while keeping only
 * references to the wanted values. A bit mask, one bit per path, says which paths still match:
 * each object key or array index narrows it, and a path whose segments are used up at a string or
 * boolean takes that value. Strings are kept as raw spans in the caller's bytes and decoded on
 * request by the same reader that checked them. The reading functions share the cursor at_ and, on
 * success, leave it just behind what they read.
 */
#include "intel/JsonPicker.h"

#include <cstdio>
#include <cstring>

namespace qln {

namespace {

// Objects and arrays recurse on the call stack, so nesting has to be bounded. The outermost
// container has depth 0: 512 nested levels pass, the 513th makes the parse fail.
constexpr int kMaxDepth = 512;

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 if invalid.
int utf8Sequence(const unsigned char* p, qsizetype left) {
    const unsigned char c = p[0];
    int length;
    unsigned min;
    unsigned code;
    if (c < 0x80) return 1;
    // The lead byte gives the sequence length and the first payload bits; min is the smallest code
    // point that needs this length. The bytes C0 80 decode to 0, below 0x80, and are refused as an
    // overlong form.
    if ((c & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Besides overlong forms this refuses surrogates and values beyond Unicode. E2 82 AC passes:
    // 0x02 becomes 0x82, then 0x20AC, which is at least 0x800 and no surrogate, so the length 3 is
    // returned.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Splits each path at its slashes into pointers into the caller's text, without copying. Paths
// beyond kMaxPaths are ignored.
JsonPicker::JsonPicker(std::initializer_list<const char*> paths) {
    for (const char* text : paths) {
        if (pathCount_ == kMaxPaths) break;
        Path path;
        for (const char* start = text;;) {
            const char* slash = std::strchr(start, '/');
            const int length = slash ? int(slash - start) : int(std::strlen(start));
            // Segments past the limit are counted but not stored. Such a path then matches
            // nothing, since narrow() stops at kMaxSegments, instead of matching its shortened
            // beginning.
            if (path.segments < kMaxSegments) {
                path.segment[size_t(path.segments)] = start;
                path.length[size_t(path.segments)] = length;
            }
            ++path.segments;
            if (!slash) break;
            start = slash + 1;
        }
        paths_[size_t(pathCount_++)] = path;
    }
}

bool JsonPicker::parse(const QByteArray& json) {
    values_.fill(Value());
    at_ = json.constData();
    end_ = at_ + json.size();
    // One bit for each path, all set at the root: three paths give (1 << 3) - 1 = 7.
    const unsigned all = (1u << pathCount_) - 1;
    skipSpace();
    if (!value(all, 0)) {
        // Values may have been picked before the error was met; they are cleared so that a broken
        // document yields nothing.
        values_.fill(Value());
        return false;
    }
    skipSpace();
    if (at_ != end_) {
        values_.fill(Value());
        return false;
    }
    return true;
}

void JsonPicker::skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
}

// Keeps the paths that continue through this key. With the paths "a/b" and "c", key "a" at depth 0
// turns mask 3 into 1, and key "b" at depth 1 keeps 1.
unsigned JsonPicker::narrow(unsigned mask, int depth, const char* key, qsizetype length) const {
    unsigned kept = 0;
    for (int i = 0; i < pathCount_; ++i) {
        const Path& path = paths_[size_t(i)];
        // A path with no segment left at this depth ended at the container itself, so nothing
        // inside can match it.
        if (!(mask & (1u << i)) || path.segments <= depth || depth >= kMaxSegments) continue;
        if (path.length[size_t(depth)] == length && std::memcmp(path.segment[size_t(depth)], key, size_t(length)) == 0)
            kept |= 1u << i;
    }
    return kept;
}

// A path ends at this value when its segment count equals the depth. Only the span between the
// quotes is stored, hence the parsed bytes must outlive the picks.
void JsonPicker::pickString(unsigned mask, int depth, const char* raw, qsizetype length, bool escaped) {
    for (int i = 0; i < pathCount_; ++i)
        if ((mask & (1u << i)) && paths_[size_t(i)].segments == depth)
            values_[size_t(i)] = Value{Kind::String, raw, length, escaped, false};
}

QString JsonPicker::string(int index) const {
    const Value& v = values_[size_t(index)];
    if (v.kind != Kind::String) return QString();
    if (!v.escaped) return QString::fromUtf8(v.raw, v.length);
    // Decode again, on a scratch cursor over the same bytes.
    JsonPicker scratch({});
    // The string reader expects the cursor on the opening quote and needs the closing one to
    // finish, so the span is widened by one byte on both sides. The separate picker leaves this
    // one's cursor alone and lets the method stay const.
    scratch.at_ = v.raw - 1;
    scratch.end_ = v.raw + v.length + 1;
    QString text;
    scratch.string(&text);
    return text;
}

bool JsonPicker::equals(int index, const char* text) const {
    const Value& v = values_[size_t(index)];
    if (v.kind != Kind::String) return false;
    // A string written with escapes can equal the text although its bytes differ, so it has to be
    // decoded before comparing.
    if (v.escaped) return string(index) == QLatin1String(text);
    return qsizetype(std::strlen(text)) == v.length && std::memcmp(v.raw, text, size_t(v.length)) == 0;
}

void JsonPicker::pickBool(unsigned mask, int depth, bool flag) {
    for (int i = 0; i < pathCount_; ++i)
        if ((mask & (1u << i)) && paths_[size_t(i)].segments == depth)
            values_[size_t(i)] = Value{Kind::Bool, nullptr, 0, false, flag};
}

void JsonPicker::unpick(unsigned mask, int depth) {
    for (int i = 0; i < pathCount_; ++i)
        if ((mask & (1u << i)) && paths_[size_t(i)].segments == depth) values_[size_t(i)] = Value();
}

// Expects the cursor on the value's first character, with white space already skipped. `depth` is
// the number of segments used to get here.
bool JsonPicker::value(unsigned mask, int depth) {
    if (at_ >= end_) return false;
    switch (*at_) {
        case '{':
            unpick(mask, depth);  // a later duplicate replaces an earlier value
            return object(mask, depth);
        case '[':
            unpick(mask, depth);
            return array(mask, depth);
        case '"': {
            bool wanted = false;
            for (int i = 0; i < pathCount_; ++i) wanted |= (mask & (1u << i)) && paths_[size_t(i)].segments == depth;
            // Taken before string() moves the cursor behind the closing quote. For "abc" with its
            // opening quote at offset 10, raw is 11 and at_ ends at 15, so the length is 15 - 1 -
            // 11 = 3.
            const char* raw = at_ + 1;
            bool escaped = false;
            if (!string(nullptr, &escaped)) return false;
            if (wanted) pickString(mask, depth, raw, at_ - 1 - raw, escaped);
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            pickBool(mask, depth, true);
            return true;
        case 'f':
            if (!literal("false")) return false;
            pickBool(mask, depth, false);
            return true;
        case 'n':
            if (!literal("null")) return false;
            unpick(mask, depth);
            return true;
        default:
            // Numbers are checked but not picked; one that repeats an earlier member still clears
            // that member's value.
            unpick(mask, depth);
            return number();
    }
}

bool JsonPicker::object(unsigned mask, int depth) {
    if (depth >= kMaxDepth) return false;
    ++at_;  // '{'
    skipSpace();
    // The empty object is handled apart because the loop insists on a key, which is also what
    // makes a comma before the closing brace fail.
    if (at_ < end_ && *at_ == '}') {
        ++at_;
        return true;
    }
    for (;;) {
        skipSpace();
        if (at_ >= end_ || *at_ != '"') return false;
        unsigned childMask = 0;
        // When no path can match below, the key is only checked. The zero mask passed down then
        // spares the whole subtree its key comparisons.
        if (mask != 0 && depth < kMaxSegments) {
            const char* keyStart = at_ + 1;
            bool escaped = false;
            if (!string(nullptr, &escaped)) return false;
            const qsizetype rawLength = at_ - 1 - keyStart;
            if (escaped) {
                // An escaped key has to be compared in decoded form, so the cursor goes back to
                // the opening quote and the key is read a second time.
                at_ = keyStart - 1;
                QString key;
                if (!string(&key)) return false;
                const QByteArray bytes = key.toUtf8();
                childMask = narrow(mask, depth, bytes.constData(), bytes.size());
            } else {
                childMask = narrow(mask, depth, keyStart, rawLength);
            }
        } else if (!string(nullptr)) {
            return false;
        }
        skipSpace();
        if (at_ >= end_ || *at_ != ':') return false;
        ++at_;
        skipSpace();
        if (!value(childMask, depth + 1)) return false;
        skipSpace();
        if (at_ >= end_) return false;
        if (*at_ == '}') {
            ++at_;
            return true;
        }
        if (*at_ != ',') return false;
        ++at_;
    }
}

bool JsonPicker::array(unsigned mask, int depth) {
    if (depth >= kMaxDepth) return false;
    ++at_;  // '['
    skipSpace();
    if (at_ < end_ && *at_ == ']') {
        ++at_;
        return true;
    }
    for (int index = 0;; ++index) {
        skipSpace();
        unsigned childMask = 0;
        if (mask != 0 && depth < kMaxSegments) {
            // The index is compared as decimal text: the segment "0" matches the first element,
            // "00" matches none.
            char digits[16];
            const int length = std::snprintf(digits, sizeof digits, "%d", index);
            childMask = narrow(mask, depth, digits, length);
        }
        if (!value(childMask, depth + 1)) return false;
        skipSpace();
        if (at_ >= end_) return false;
        if (*at_ == ']') {
            ++at_;
            return true;
        }
        if (*at_ != ',') return false;
        ++at_;
    }
}

bool JsonPicker::string(QString* out, bool* escaped) {
    ++at_;  // '"'
    const char* runStart = at_;
    // Plain text is copied in runs that end at an escape or the closing quote. Both are ASCII, so
    // a run does not split a multi-byte character. Without `out` the string is only checked.
    const auto flush = [&](const char* runEnd) {
        if (out && runEnd > runStart) out->append(QString::fromUtf8(runStart, runEnd - runStart));
    };
    while (at_ < end_) {
        const unsigned char c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            flush(at_);
            ++at_;
            return true;
        }
        // JSON allows control characters in strings only in escaped form.
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const int length = utf8Sequence(reinterpret_cast<const unsigned char*>(at_), end_ - at_);
            if (length == 0) return false;
            at_ += length;
            continue;
        }
        if (c != '\\') {
            ++at_;
            continue;
        }
        flush(at_);
        if (escaped) *escaped = true;
        if (++at_ >= end_) return false;
        char16_t decoded;
        switch (*at_) {
            case '"':
                decoded = u'"';
                break;
            case '\\':
                decoded = u'\\';
                break;
            case '/':
                decoded = u'/';
                break;
            case 'b':
                decoded = u'\b';
                break;
            case 'f':
                decoded = u'\f';
                break;
            case 'n':
                decoded = u'\n';
                break;
            case 'r':
                decoded = u'\r';
                break;
            case 't':
                decoded = u'\t';
                break;
            case 'u': {
                // The cursor is on the 'u', so five bytes must remain: the letter and its four
                // digits.
                if (end_ - at_ < 5) return false;
                unsigned code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int digit = hexDigit(at_[i]);
                    if (digit < 0) return false;
                    code = (code << 4) | unsigned(digit);
                }
                at_ += 4;
                // One UTF-16 unit is appended per escape. A character written as a surrogate pair
                // comes as two escapes, whose units stand side by side in the QString and form the
                // character.
                decoded = char16_t(code);
                break;
            }
            default:
                // As Qt's parser: an unknown escape stands for the character itself.
                if (static_cast<unsigned char>(*at_) < 0x20 || static_cast<unsigned char>(*at_) >= 0x80) return false;
                decoded = char16_t(*at_);
                break;
        }
        if (out) out->append(QChar(decoded));
        ++at_;
        // The next run starts behind the escape; otherwise its raw characters would be copied as
        // well.
        runStart = at_;
    }
    return false;
}

bool JsonPicker::number() {
    const char* start = at_;
    if (at_ < end_ && *at_ == '-') ++at_;
    const auto digits = [&] {
        const char* from = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        return at_ > from;
    };
    // Digits are required here, after a point and after an exponent mark, so "-", "1." and "1e"
    // fail. What follows the number is left for the caller to judge.
    if (!digits()) return false;
    if (at_ < end_ && *at_ == '.') {
        ++at_;
        if (!digits()) return false;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
        if (!digits()) return false;
    }
    return at_ > start;
}

bool JsonPicker::literal(const char* word) {
    const size_t length = std::strlen(word);
    // The remaining length is tested first so that the comparison stays inside the document.
    // "truex" passes here but fails in the caller, which finds neither a separator nor the end.
    if (size_t(end_ - at_) < length || std::memcmp(at_, word, length) != 0) return false;
    at_ += length;
    return true;
}

}  // namespace qln
