/*
 * Formats millisecond counts in three styles and does sums that stop at the int64 limits. Parts of
 * a second are cut off, not rounded.
 */
#include "tools/DurationText.h"

#include <limits>

namespace qln {

namespace {

QString twoDigits(int64_t value) {
    return QString("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString formatDuration(int64_t ms) {
    if (ms <= 0) return QStringLiteral("0:00");
    const int64_t s = ms / 1000;
    const int64_t m = s / 60;
    // 3599999 ms still gives "59:59"; 3600000 ms gives "1:00:00".
    if (m < 60) return QString("%1:%2").arg(m).arg(twoDigits(s % 60));
    return QString("%1:%2:%3").arg(m / 60).arg(twoDigits(m % 60), twoDigits(s % 60));
}

QString formatRunTime(int64_t ms) {
    if (ms <= 0) return QString();
    const int64_t s = ms / 1000;
    const int64_t hours = ms / 3600000;
    // Takes whole hours off first: 3725 s leaves 125 s, so 2 minutes, and the result is "1h 2m
    // 5s".
    const int64_t minutes = (s % 3600) / 60;
    const int64_t seconds = s % 60;
    if (hours >= 1) return QString("%1h %2m %3s").arg(hours).arg(minutes).arg(seconds);
    if (minutes >= 1) return QString("%1m %2s").arg(minutes).arg(seconds);
    return QString("%1s").arg(seconds);
}

QString formatPlaylistDuration(int64_t ms) {
    // Negative lengths count as zero and read "0m 0s".
    if (ms < 0) ms = 0;
    const int64_t s = ms / 1000;
    const int64_t h = s / 3600;
    if (h >= 1) return QString("%1h %2m").arg(h).arg((s - 3600 * h) / 60);
    return QString("%1m %2s").arg(s / 60).arg(s % 60);
}

int64_t addSaturated(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b gives the
    // direction.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t multiplySaturated(int64_t a, int64_t b) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    // Zero operands cannot overflow, so unlike signs mean the product went below the lower limit.
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace qln
