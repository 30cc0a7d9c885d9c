/*
 * Yields an int only for a JSON double that is whole and in range, and otherwise the fallback.
 */
#include "broadcast/JsonNumber.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

namespace qln {

int jsonWholeNumber(const QJsonValue& value, int fallback) {
    if (!value.isDouble()) return fallback;
    const double d = value.toDouble();
    // The range is tested before the cast, since casting a double outside int is undefined: 3.0
    // gives 3, 3.5 the fallback.
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) return fallback;
    return static_cast<int>(d);
}

}  // namespace qln
