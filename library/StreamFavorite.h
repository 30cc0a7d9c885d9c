#pragma once

#include <cstdint>
#include <string>

namespace qln {

// One row of stream_favorites: a bookmarked or favoured stream, or a saved
// YouTube entry. Unique by url.
struct StreamFavorite {
    int64_t id = 0;
    std::string url;
    std::string name;
    std::string genre;
    int32_t bitrate_kbps = 0;
    std::string added_at;
    std::string description;
    std::string codec;
    int32_t sample_rate = 0;
    std::string logo_url;
    std::string website_url;
    int32_t play_count = 0;
    std::string last_played;
    int64_t category_id = 0;  // a stream_categories id; 0 for none
    std::string tags;
    int32_t sort_order = 0;
    bool is_active = true;
};

}  // namespace qln
