#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "broadcast/CartButton.h"

namespace qln {

// What the cart wall's output has handed over, and which of it is being
// heard: the device plays a block a whole buffer after the callback mixed it.
// The callback marks every cart at the start of each stretch of kMarkFrames
// frames it mixes (the cart as render() is about to find it), keeps the last
// kMarkEntries marks (about three seconds at 44.1 kHz), and says with each
// block which frame the device was playing as the block began. From these the
// GUI thread finds the frame being heard now and each cart's mark for it:
// what the wall shows of a cart, and where a playing cart goes back to when
// the stream is stopped and what the device held is dropped.
//
// Frames are counted from the wall's start, in its own rate; each start of
// the stream begins a new run, of which nothing is heard before its first
// frame.
//
// Threads: beginFill(), mark(), advance() and publish() run in the wall's
// callback and never allocate, lock or wait; the rest on the GUI thread,
// started(), stopped() and rendered() only while the callback does not run.
// The GUI thread reads marks while the callback writes newer ones: a read
// the callback overtook is noticed and fails.
class CartTimeline {
public:
    static constexpr int kMarkFrames = 256;
    static constexpr int kMarkEntries = 512;

    CartTimeline(size_t carts, int sampleRate);

    // Audio thread, at each fill: the device's account of its block (the
    // clock when its callback began and the frames it held ahead of it; 0:
    // no device), which holds for the block's first frame. The fills of one
    // block share its clock.
    void beginFill(int64_t blockClockNs, uint64_t ahead);
    // Audio thread: marks every cart at the next frame to be mixed.
    void mark(const std::vector<std::unique_ptr<CartButton>>& carts);
    void advance(size_t frames) { rendered_ += frames; }
    // Audio thread, after the fill: hands what is heard to the GUI thread.
    void publish();

    // GUI thread, while the stream is stopped: what is handed over from now
    // on is a new run of the stream.
    void started();
    // The stream has stopped: nothing is followed until it starts again.
    void stopped() { following_ = false; }
    // The frames handed over so far.
    uint64_t rendered() const { return rendered_; }

    // The frame of this run being heard at `nowNs` (DeviceOutput::clockNs()):
    // from the device's account at the last block, moved on by the clock
    // since, never past what had been handed over then nor back. False while
    // the stream is stopped or before a block of this run had a device clock.
    bool heardFrame(int64_t nowNs, uint64_t& frame) const;
    // The newest entry of this run marked at or before `frame` (the oldest
    // kept where none reaches back so far) and the frames from it to `frame`;
    // false when this run has none yet.
    bool find(uint64_t frame, uint64_t& entry, uint64_t& into) const;
    // The entries marked so far.
    uint64_t entries() const { return count_.load(std::memory_order_acquire); }
    // Cart `cart`'s mark in `entry`; false when the entry is no longer kept.
    bool read(uint64_t entry, size_t cart, CartButton::Mark& mark) const;
    // Cart `cart`'s mark for the frame being heard now, and the frames since.
    bool heardMark(size_t cart, CartButton::Mark& mark, uint64_t& into) const;

private:
    struct Slot {
        std::atomic<uint64_t> head{0};
        std::atomic<const CartAudio*> audio{nullptr};
        std::atomic<uint64_t> changes{0};
    };

    const size_t carts_;
    const int sampleRate_;
    // Per entry its first frame (kWriting while the callback writes it),
    // then per entry one slot per cart.
    std::unique_ptr<std::atomic<uint64_t>[]> frames_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint64_t> count_{0};

    // Audio thread (and the GUI thread while it does not run).
    uint64_t rendered_ = 0;
    int64_t blockClockNs_ = 0;
    int64_t blockHeard_ = 0;  // the frame heard as the block began

    // The callback's account for the GUI thread, under a sequence count.
    std::atomic<uint64_t> seq_{0};
    std::atomic<int64_t> heard_{0};
    std::atomic<uint64_t> limit_{0};
    std::atomic<int64_t> clockNs_{0};

    // GUI thread.
    bool following_ = false;
    uint64_t startedAt_ = 0;
    mutable uint64_t lastHeard_ = 0;
};

}  // namespace qln
