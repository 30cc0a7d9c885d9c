/*
 * Measures elapsed microseconds on a steady clock and reduces samples to a median, the upper
 * middle one for even counts.
 */
#include "support/BenchTiming.h"

#include <algorithm>

namespace qln::bench {

double microsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace qln::bench
