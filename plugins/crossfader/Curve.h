#pragma once

#include <QMetaType>

#include <cstdint>
#include <utility>

namespace qn7xf {

// The crossfader's gain curves, by the index stored in the settings file and
// passed as the "curve" parameter.
enum Curve : int32_t {
    Linear = 0,
    ConstantPower = 1,
    SCurve = 2,
    Exponential = 3,
    LogTaper = 4,
    BroadcastBlend = 5,
    TransformCut = 6,
    HardCut = 7,
    PioneerStyle = 8,
};

inline constexpr int32_t kCurveCount = 9;

// The gains (deck A, deck B) of `curve` at fader position `x`; x is clamped to
// [0, 1] and an unknown curve counts as Linear. Any thread; no allocation.
std::pair<float, float> curveGains(float x, int32_t curve);

// Registers Curve with Qt's meta-type system under "qn7xf::Curve" (queued
// connections and the host may name it). Called from the plug-in's init,
// never while the library is only looked at: Qt keeps the registration,
// which points into this library, for the rest of the process, and the host
// unmaps a library it has only looked at.
void registerCurveType();

// "Linear", "Constant Power", ...; "Linear" for an unknown curve.
const char* curveName(int32_t curve);

}  // namespace qn7xf

Q_DECLARE_METATYPE(qn7xf::Curve)
