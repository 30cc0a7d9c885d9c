#pragma once

#include <algorithm>
#include <cmath>

// The ranges every DSP stage holds its parameters to, whoever sets them (a
// dialog, the stored settings, a preset), so that no NaN, infinity or
// unstable filter can reach the output.
namespace dsp_limits {

constexpr int kDefaultRate = 44100;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
// Filters are designed only below this fraction of the sample rate: at and
// above Nyquist the Cookbook formulas turn unstable.
constexpr float kMaxFreqFraction = 0.49f;

// A rate of 0 or less means the default; others are held to what the stages
// are sized for.
inline int sanitizeRate(int rate) {
    return rate <= 0 ? kDefaultRate : std::clamp(rate, kMinRate, kMaxRate);
}

// `value` within lo..hi; a NaN or infinity becomes `fallback` (itself held to
// the range, and lo when it is not finite either).
inline float clampFinite(float value, float lo, float hi, float fallback) {
    if (!std::isfinite(value)) value = std::isfinite(fallback) ? fallback : lo;
    return std::clamp(value, lo, hi);
}

}  // namespace dsp_limits
