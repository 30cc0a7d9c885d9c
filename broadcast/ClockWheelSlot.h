#pragma once

#include <string>

namespace qln {

// One minute of a clock wheel. Strings are UTF-8; `colour` is kept only so
// that a wheel text round-trips (the editor paints by category).
struct ClockWheelSlot {
    int category = 0;
    std::string playlist;
    std::string label;
    int colour = 0;

    bool operator==(const ClockWheelSlot& other) const {
        return category == other.category && playlist == other.playlist && label == other.label &&
               colour == other.colour;
    }
    bool operator!=(const ClockWheelSlot& other) const { return !(*this == other); }
};

}  // namespace qln
