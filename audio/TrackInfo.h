#pragma once

#include <cstdint>
#include <string>

// What is known about an opened file before it plays: its tags, its length and
// its own format. Texts are UTF-8; a value the file does not state is empty or 0.
struct TrackInfo {
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    int year = 0;
    int64_t durationMs = 0;
    int bitrateKbps = 0;
    int sourceSampleRate = 0;
    int sourceChannels = 0;
};
