#pragma once

#include <chrono>
#include <vector>

namespace qln::bench {

using BenchClock = std::chrono::steady_clock;

// Microseconds from start until now.
double microsSince(BenchClock::time_point start);
// The median of the values (0 for none).
double median(std::vector<double> values);

}  // namespace qln::bench
