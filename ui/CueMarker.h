#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

namespace qln {

// One cue point of the item a WaveformWidget shows.
struct CueMarker {
    int64_t posMs = 0;  // position in the item, ms
    QString label;
    QColor color;
};

}  // namespace qln
