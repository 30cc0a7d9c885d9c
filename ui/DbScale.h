#pragma once

#include <cmath>

namespace qln {

// The -60..0 dB scale the level meter and the spectrum share.

// Clamps to [-60, 0]; a value that is not a number reads as the floor, so a
// NaN from upstream can never reach a painted length.
inline float clampDb(float db) {
    if (!(db > -60.0f)) return -60.0f;
    return db < 0.0f ? db : 0.0f;
}

// Where a level sits on the scale, from 0 (-60 dB) to 1 (0 dB).
inline float dbFraction(float db) {
    return (clampDb(db) + 60.0f) / 60.0f;
}

}  // namespace qln
