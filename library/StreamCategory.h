#pragma once

#include <cstdint>
#include <string>

namespace qln {

// One row of stream_categories.
struct StreamCategory {
    int64_t id = 0;
    std::string name;
    std::string color;
    int32_t sort_order = 0;
    std::string created_at;
};

}  // namespace qln
