#pragma once

#include <QString>

#include <cstdint>

namespace qln {

// Durations as the playlist tools show them, and the sums behind them. Any
// thread may call these.

// "m:ss" below an hour, "h:mm:ss" from an hour on; "0:00" for 0 or less.
QString formatDuration(int64_t ms);
// "45s", "2m 5s", "1h 2m 5s": no padding; empty for 0 or less.
QString formatRunTime(int64_t ms);

// "1h 2m" from an hour on, else "2m 5s": a generated playlist's length.
QString formatPlaylistDuration(int64_t ms);

// a + b, held at the int64 limits instead of overflowing: a playlist's total
// of absurd durations stays absurd but never wraps round to a small number.
int64_t addSaturated(int64_t a, int64_t b);
// a * b, held at the limits likewise.
int64_t multiplySaturated(int64_t a, int64_t b);

}  // namespace qln
