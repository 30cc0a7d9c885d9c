#pragma once

#include <cstdint>
#include <string>

namespace qln {

// A stored playlist in short: its id and name.
struct PlaylistInfo {
    int64_t id = 0;
    std::string name;
};

}  // namespace qln
