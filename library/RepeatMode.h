#pragma once

namespace qln {

// What the play queue does at the end of a track; stored as an integer in the
// window's settings.
enum RepeatMode { RepeatOff = 0, RepeatAll = 1, RepeatOne = 2 };

}  // namespace qln
