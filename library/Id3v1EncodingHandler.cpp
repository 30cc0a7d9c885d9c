#include "library/Id3v1EncodingHandler.h"

#include <iconv.h>

#include <mutex>
#include <vector>

namespace qln {

namespace {

// Tried in this order: an earlier page that accepts the bytes wins.
constexpr const char* kLegacyEncodings[] = {"CP932", "EUC-JP", "GBK", "BIG5", "EUC-KR", "CP1252"};

// ID3v1 text fields are 30 bytes (28 for a comment beside a track number);
// a text cut in the middle of a multi-byte character would no longer decode,
// so legacy text is kept to whole characters within this many bytes.
constexpr size_t kFieldBytes = 28;

// Converts in one call; false unless every input byte converted cleanly.
bool convert(const char* from, const char* to, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> buffer(in.size() * 4 + 4);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return false;
    out.assign(buffer.data(), buffer.size() - outLeft);
    return true;
}

bool isLatin1(const TagLib::String& text) {
    for (auto it = text.begin(); it != text.end(); ++it)
        if (static_cast<unsigned>(*it) > 0xFF) return false;
    return true;
}

// The longest prefix of whole UTF-8 characters that fits in `limit` bytes.
std::string utf8Prefix(const std::string& utf8, size_t limit) {
    if (utf8.size() <= limit) return utf8;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

}  // namespace

Id3v1EncodingHandler::~Id3v1EncodingHandler() = default;

bool Id3v1EncodingHandler::looksLikeUtf8(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        size_t follow;
        if (c < 0x80)
            follow = 0;
        else if ((c & 0xE0) == 0xC0)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        if (follow > 0 && i + follow >= size) return false;
        for (size_t k = 1; k <= follow; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

TagLib::String Id3v1EncodingHandler::parse(const TagLib::ByteVector& data) const {
    size_t n = data.size();
    while (n > 0 && data[n - 1] == '\0') --n;
    if (n == 0) return TagLib::String();
    const std::string bytes(data.data(), n);
    if (looksLikeUtf8(bytes.data(), bytes.size())) return TagLib::String(bytes, TagLib::String::UTF8);
    for (const char* encoding : kLegacyEncodings) {
        std::string utf8;
        if (convert(encoding, "UTF-8", bytes, utf8) && looksLikeUtf8(utf8.data(), utf8.size()))
            return TagLib::String(utf8, TagLib::String::UTF8);
    }
    return TagLib::String(data, TagLib::String::Latin1);
}

TagLib::ByteVector Id3v1EncodingHandler::render(const TagLib::String& text) const {
    if (isLatin1(text)) return text.data(TagLib::String::Latin1);
    // Text beyond Latin-1 came from (or is meant for) a legacy page: write it
    // in the first one that holds it and reads back as the same text, since
    // readers of this tag decide the page from the bytes alone.
    const std::string utf8 = text.to8Bit(true);
    for (const char* encoding : kLegacyEncodings) {
        // Shorten by characters until the encoded form fits the field.
        for (std::string part = utf8; !part.empty();) {
            std::string bytes;
            if (!convert("UTF-8", encoding, part, bytes)) break;
            if (bytes.size() > kFieldBytes) {
                std::string shorter = utf8Prefix(part, part.size() - 1);
                if (shorter.size() == part.size()) break;
                part = shorter;
                continue;
            }
            const TagLib::ByteVector rendered(bytes.data(), static_cast<unsigned>(bytes.size()));
            if (parse(rendered).to8Bit(true) == part) return rendered;
            break;
        }
    }
    // No page holds it: UTF-8, which reads back as itself.
    const std::string fitted = utf8Prefix(utf8, kFieldBytes);
    return TagLib::ByteVector(fitted.data(), static_cast<unsigned>(fitted.size()));
}

void Id3v1EncodingHandler::installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        static Id3v1EncodingHandler handler;
        TagLib::ID3v1::Tag::setStringHandler(&handler);
    });
}

}  // namespace qln
