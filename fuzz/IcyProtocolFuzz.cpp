// libFuzzer target for the stream protocol's parsers of outside input: the
// response head (status line and headers), playlist bodies, URLs and the
// metadata splitter fed in reads of varying size. Checks besides "no crash,
// no leak, no read past a buffer": the splitter's audio count is what it
// appended, and never more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/IcyMetaSplitter.h"
#include "audio/IcyProtocol.h"

using qln::IcyProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    IcyProtocol::statusCode(text);
    const qln::IcyHeaders h = IcyProtocol::parseHeaders(text);
    if (h.bitrate < 0 || h.bitrate > 10000 || h.metaint < 0 || h.metaint > 1048576) abort();
    IcyProtocol::codecFromContentType(text);
    const qln::StreamUrlParts url = IcyProtocol::parseUrl(text);
    if (url.port < 1 || url.port > 65535 || url.path.empty()) abort();
    IcyProtocol::redactUrl(text);
    IcyProtocol::playlistEntry(text, (selector & 1) ? IcyProtocol::PlaylistKind::Pls : IcyProtocol::PlaylistKind::M3u);
    IcyProtocol::parseMetadata(text);

    // The same bytes as an ICY body with a small metaint, in reads of 1..16 bytes.
    const int metaint = 1 + (selector >> 1);
    qln::IcyMetaSplitter splitter(metaint);
    std::vector<uint8_t> audio;
    size_t counted = 0;
    const size_t step = 1 + (selector & 0x0f);
    for (size_t pos = 1; pos < size; pos += step) {
        const size_t n = pos + step <= size ? step : size - pos;
        counted += splitter.feed(data + pos, n, audio, [](const qln::IcyTrackMeta& m) {
            if (m.title.empty() || m.raw.size() % 16 != 0) abort();
        });
    }
    if (counted != audio.size() || counted > size - 1) abort();
    return 0;
}
