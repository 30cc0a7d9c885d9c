#pragma once

#include <cstdint>
#include <string>

namespace qln {

// One saved artist report; an artist keeps at most three, versions 1 to 3.
struct ArtistIntelProfile {
    int64_t id = 0;
    std::string artist_name;
    std::string profile_text;
    std::string band_images_json;
    std::string discography_json;
    std::string generated_at;
    std::string ai_backend;
    std::string ai_model;
    int32_t version = 1;
    std::string notes;
};

}  // namespace qln
