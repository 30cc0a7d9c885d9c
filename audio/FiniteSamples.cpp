#include "audio/FiniteSamples.h"

#include <cstdint>
#include <cstring>

namespace qln {

namespace {

// On the bits, so the test survives any floating-point optimisation and the
// loop vectorises: all exponent bits set is an infinity or a NaN.
inline float finite(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : v;
}

}  // namespace

void copyFinite(float* dst, const float* src, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = finite(src[i]);
}

void makeFinite(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = finite(samples[i]);
}

}  // namespace qln
