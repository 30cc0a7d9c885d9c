/*
 * Joins a count to its noun, singular for exactly 1.
 */
#include "platform/TrackCountText.h"

namespace qln {

QString trackCountText(qint64 count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" track") : QStringLiteral(" tracks"));
}

}  // namespace qln
