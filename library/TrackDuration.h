#pragma once

#include <QString>

#include <cstdint>

namespace qln {

// A track length for the table views: "m:ss" with the minutes unbounded
// (62:05, no hours field); "0:00" for zero or less.
QString formatTrackDuration(int64_t ms);

}  // namespace qln
