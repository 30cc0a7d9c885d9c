#pragma once

#include <string>

namespace qln {

// The track the window hands to the on-air state on every track change, and
// what the encoder push, the callout and the metadata socket fill their
// templates from. Strings are UTF-8.
struct NowPlayingInfo {
    std::string title;
    std::string artist;
    std::string album;  // the album tag of the engine's track; empty for a stream (never a file path)
    std::string genre;
    int year = 0;
    int duration_sec = 0;
};

}  // namespace qln
