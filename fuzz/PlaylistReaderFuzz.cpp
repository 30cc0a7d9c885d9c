// libFuzzer target for PlaylistReader: the first byte picks the parser, the
// rest is the file's content. Checks the reader's promises besides "no crash,
// no leak, no read past a buffer": every entry has a location, and the XML
// helpers never produce more than they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/PlaylistReader.h"

using qln::PlaylistReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::string content =
        PlaylistReader::fileText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::string base = (selector & 0x80) ? "/music/sets" : "";
    std::vector<qln::PlaylistEntry> entries;
    switch (selector & 0x03) {
        case 0:
            entries = PlaylistReader::parseM3u(content, base);
            break;
        case 1:
            entries = PlaylistReader::parsePls(content, base);
            break;
        case 2:
            entries = PlaylistReader::parseXspf(content, base);
            break;
        default:
            entries = PlaylistReader::parseText(content, base);
            break;
    }
    for (const qln::PlaylistEntry& e : entries) {
        if (e.location.empty()) std::abort();
    }
    // Decoding only ever shrinks text: no entity expands.
    if (PlaylistReader::xmlDecode(content).size() > content.size()) std::abort();
    if (PlaylistReader::percentDecode(content).size() > content.size()) std::abort();
    return 0;
}
