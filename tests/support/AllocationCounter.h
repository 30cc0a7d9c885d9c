#pragma once

namespace qln::test {

// Counts heap allocations and frees made by the calling thread between
// start() and stop(). Linking the qln_allocation_counter library into a test
// replaces the process's allocation functions with counting ones; a sanitizer
// build keeps its own allocator, and available() is then false.
class AllocationCounter {
public:
    static bool available();
    static void start();
    // The count since start().
    static long stop();
};

}  // namespace qln::test
