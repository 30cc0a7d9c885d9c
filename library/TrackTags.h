#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qln {

// One file's tags and audio properties as the tag reader hands them to the
// library (addTrack, updateTrackTags) and takes them back for writing. Text is
// UTF-8. The picture bytes travel only when asked for and are never stored in
// the library.
struct TrackTags {
    std::string file_path;
    std::string format;
    int64_t file_size = 0;
    int64_t file_mtime = 0;  // seconds since 1970-01-01 UTC
    std::string title;
    std::string artist;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string composer;
    std::string comment;
    std::string label;
    std::string isrc;
    std::string copyright;
    std::string encoder;
    std::string language;
    std::string lyrics;
    int32_t year = 0;
    int32_t track_number = 0;
    int32_t disc_number = 0;
    bool compilation = false;
    int64_t duration_ms = 0;
    int32_t bitrate_kbps = 0;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    float bpm = 0.0f;
    std::string key_sig;
    bool has_art = false;
    std::vector<uint8_t> art;
    std::string art_mime;
};

}  // namespace qln
