#pragma once

namespace qln {

// What a minute of a clock wheel is planned for. Stored in slots and schedule
// files as a plain int, so values outside this list survive a round trip and
// show as "Unknown".
enum ClockWheelCategory {
    Empty = 0,
    Music = 1,
    Jingle = 2,
    SpotAd = 3,
    News = 4,
    Weather = 5,
    SweepId = 6,
    Custom = 7,
};

// Display name of a category ("Unknown" for any other value). Any thread.
const char* clockWheelCategoryName(int category);
// Colour of a category as 0xRRGGBB (0x404040 for Empty and unknown values). Any thread.
int clockWheelCategoryColor(int category);

}  // namespace qln
