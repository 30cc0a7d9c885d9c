#pragma once

#include <cstddef>
#include <functional>

namespace qln {

// Runs the saves of a batch of files a few at a time. A save whose audio
// moves waits for its new file to reach the disk; saves waiting together
// share the disk's flushes, so a batch of covers takes a fraction of the
// time it would one after another, and the tag work of the others goes on
// meanwhile.
//
// Any thread; `save` must be safe to call from several threads at once for
// different indices.
class ParallelSaves {
public:
    static constexpr int kThreads = 4;

    // Calls save(i) once for each index below `count`, from the calling
    // thread and up to kThreads - 1 others, in no fixed order. A call that
    // returns false stops each thread before its next index; the indices no
    // thread reached are not called. Returns when every call has returned.
    static void run(size_t count, const std::function<bool(size_t)>& save);
};

}  // namespace qln
