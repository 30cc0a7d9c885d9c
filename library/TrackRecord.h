#pragma once

#include <cstdint>
#include <string>

namespace qln {

// One row of the library's tracks table, passed by value between the library,
// AutoDJ, the window and the tools. An id of 0 means "no such track".
struct TrackRecord {
    int64_t id = 0;
    std::string file_path;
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
    int64_t file_size = 0;
    int64_t file_mtime = 0;
    std::string format;
    float bpm = 0.0f;
    std::string key_sig;
    int32_t rating = 0;
    int32_t play_count = 0;
    std::string last_played;
    bool has_art = false;
    std::string added_at;
    int32_t autodj_weight = 50;
    int32_t autodj_skip_count = 0;
};

}  // namespace qln
