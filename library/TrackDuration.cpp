/*
 * Turns milliseconds into text by whole seconds, dropping the rest: 125999 gives 2:05.
 */
#include "library/TrackDuration.h"

namespace qln {

QString formatTrackDuration(int64_t ms) {
    if (ms <= 0) return QStringLiteral("0:00");
    const qlonglong s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace qln
