#pragma once

#include <cstdint>
#include <string>

namespace qln {

// One row of library_categories with the number of tracks linked to it.
struct LibraryCategory {
    int64_t id = 0;
    int64_t parent_id = 0;  // 0 for a top-level category
    std::string name;
    std::string type;
    std::string color;
    int32_t sort_order = 0;
    std::string created_at;
    int32_t track_count = 0;
};

}  // namespace qln
