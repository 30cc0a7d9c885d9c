#pragma once

namespace qln::test {

// Counts heap allocations and frees made by the calling thread. Linking the
// qln_test_alloc_counter library replaces the global allocation functions of
// the test binary; under a sanitizer (which owns the allocator) nothing is
// counted and allocationCountingAvailable() is false.
bool allocationCountingAvailable();

// Starts counting the calling thread's allocation calls from zero.
void startCountingAllocations();
// Stops counting and returns how many calls were seen since the start.
long stopCountingAllocations();
// The largest single allocation (bytes asked for) the calling thread made
// while it counted, since the last start.
long long largestAllocation();

// Bytes the whole process holds on the heap right now (all threads, every
// allocation function, the libraries' own mallocs included): from the
// replacements here, or from the sanitizer's allocator where one owns it.
// For checking that memory stays flat while something runs for long.
long long liveHeapBytes();

}  // namespace qln::test
