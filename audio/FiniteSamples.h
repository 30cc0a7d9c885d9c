#pragma once

#include <cstddef>

namespace qln {

// Decoded PCM is outside input: a damaged file or stream can carry NaN or
// infinite samples, which would stick in every filter after them. Where PCM
// enters the ring or a cart, each such sample becomes 0. Both run in one
// pass a compiler vectorises; any thread.
void copyFinite(float* dst, const float* src, size_t count);
void makeFinite(float* samples, size_t count);

}  // namespace qln
