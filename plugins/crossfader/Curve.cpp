/*
 * Turns a fader position and a curve number into a gain for each deck, and a curve number into its
 * display name. Both functions are free of changing state and treat an unknown number as Linear,
 * so callers need not check it first.
 */
#include "plugins/crossfader/Curve.h"

#include <algorithm>
#include <cmath>

namespace qn7xf {

namespace {

constexpr float kHalfPi = 1.5707964f;

}  // namespace

std::pair<float, float> curveGains(float x, int32_t curve) {
    x = std::clamp(x, 0.0f, 1.0f);
    // std::clamp passes NaN through, since its comparisons are all false; it is taken as full A.
    if (std::isnan(x)) x = 0.0f;
    switch (curve) {
        case ConstantPower:
            return {std::cos(x * kHalfPi), std::sin(x * kHalfPi)};
        case SCurve: {
            const float s = x * x * (3.0f - 2.0f * x);
            return {1.0f - s, s};
        }
        case Exponential:
            return {(1.0f - x) * (1.0f - x), x * x};
        case LogTaper:
            return {std::pow(1.0f - x, 1.5f), std::pow(x, 1.5f)};
        // The weights sum to 1, so the ends still reach full gain; the centre gives about 0.646
        // each.
        case BroadcastBlend:
            return {0.7071f * std::cos(x * kHalfPi) + 0.2929f * (1.0f - x),
                    0.7071f * std::sin(x * kHalfPi) + 0.2929f * x};
        case TransformCut:
            return {x < 0.5f ? 1.0f : 0.0f, x >= 0.5f ? 1.0f : 0.0f};
        case HardCut: {
            if (x < 0.45f) return {1.0f, 0.0f};
            if (x > 0.55f) return {0.0f, 1.0f};
            // Spreads the narrow middle zone over 0 to 1: x = 0.475 gives t = 0.25 and gains of
            // about 0.92 and 0.38.
            const float t = (x - 0.45f) / 0.1f;
            return {std::cos(t * kHalfPi), std::sin(t * kHalfPi)};
        }
        // Both decks are full at the centre. At x = 0.75, B stays at 1 and A is cos(45°), about
        // 0.71.
        case PioneerStyle:
            return {x < 0.5f ? 1.0f : std::cos(2.0f * (x - 0.5f) * kHalfPi),
                    x > 0.5f ? 1.0f : std::cos(2.0f * (0.5f - x) * kHalfPi)};
        case Linear:
        default:
            return {1.0f - x, x};
    }
}

void registerCurveType() {
    qRegisterMetaType<Curve>("qn7xf::Curve");
}

const char* curveName(int32_t curve) {
    static const char* const names[kCurveCount] = {"Linear",        "Constant Power", "S-Curve",
                                                   "Exponential",   "Log Taper",      "Broadcast Blend",
                                                   "Transform Cut", "Hard Cut",       "Pioneer Style"};
    return curve >= 0 && curve < kCurveCount ? names[curve] : names[0];
}

}  // namespace qn7xf
