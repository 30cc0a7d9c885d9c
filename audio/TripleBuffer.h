#pragma once

#include <atomic>

// Hands whole values from one writer thread to one reader thread without
// locks, waits or allocation: the writer fills a slot of its own and swaps it
// in with one atomic exchange; the reader swaps in the newest slot at the top
// of its block and reads it until its next swap. Neither side ever touches
// the slot the other one holds, so the reader never sees a half-written value
// and nothing it reads is written while it reads it.
//
// Threads: publish() on one writer thread (the GUI thread for the DSP stages);
// read() on one reader thread (the audio callback). T must be copyable
// without allocating for read() to stay allocation-free; the copy is made by
// the writer.
template <typename T>
class TripleBuffer {
public:
    TripleBuffer() = default;
    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    void publish(const T& value) {
        slots_[back_] = value;
        const unsigned previous = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = previous & kIndexMask;
    }

    // The newest published value; `fresh` tells whether it changed since the
    // last read().
    const T& read(bool& fresh) {
        fresh = false;
        if ((middle_.load(std::memory_order_relaxed) & kFresh) != 0) {
            const unsigned previous = middle_.exchange(front_, std::memory_order_acq_rel);
            front_ = previous & kIndexMask;
            fresh = true;
        }
        return slots_[front_];
    }

private:
    static constexpr unsigned kIndexMask = 3u;
    static constexpr unsigned kFresh = 4u;

    T slots_[3]{};
    unsigned back_ = 0;                // writer's slot
    std::atomic<unsigned> middle_{1};  // the slot in hand-over, with the fresh bit
    unsigned front_ = 2;               // reader's slot
};
