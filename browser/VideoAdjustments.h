#pragma once

#include <QMetaType>

namespace qln {

// The colour settings of the video picture, each its slider's value in
// hundredths: brightness -1..1, contrast and saturation 0..4, hue -3.14..3.14
// radians. A default record holds the neutral values.
struct VideoAdjustments {
    float brightness = 0.0f;
    float contrast = 1.0f;
    float saturation = 1.0f;
    float hue = 0.0f;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::VideoAdjustments)
