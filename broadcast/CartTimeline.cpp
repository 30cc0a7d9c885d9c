#include "broadcast/CartTimeline.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "audio/DeviceOutput.h"

namespace qln {

namespace {

// An entry's frame while the callback writes it.
constexpr uint64_t kWriting = std::numeric_limits<uint64_t>::max();

}  // namespace

CartTimeline::CartTimeline(size_t carts, int sampleRate)
    : carts_(carts),
      sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      frames_(new std::atomic<uint64_t>[size_t(kMarkEntries)]),
      slots_(new Slot[size_t(kMarkEntries) * std::max<size_t>(carts, 1)]) {
    for (size_t e = 0; e < size_t(kMarkEntries); ++e) frames_[e].store(0, std::memory_order_relaxed);
}

void CartTimeline::beginFill(int64_t blockClockNs, uint64_t ahead) {
    if (blockClockNs == 0 || blockClockNs == blockClockNs_) return;
    blockClockNs_ = blockClockNs;
    blockHeard_ = int64_t(rendered_) - int64_t(ahead);
}

void CartTimeline::mark(const std::vector<std::unique_ptr<CartButton>>& carts) {
    const uint64_t n = count_.load(std::memory_order_relaxed);
    const size_t at = size_t(n % uint64_t(kMarkEntries));
    frames_[at].store(kWriting, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    Slot* slots = slots_.get() + at * carts_;
    const size_t count = std::min(carts.size(), carts_);
    for (size_t i = 0; i < count; ++i) {
        const CartButton::Mark m = carts[i]->mark();
        slots[i].head.store(m.head, std::memory_order_relaxed);
        slots[i].audio.store(m.audio, std::memory_order_relaxed);
        slots[i].changes.store(m.changes, std::memory_order_relaxed);
    }
    frames_[at].store(rendered_, std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
}

void CartTimeline::publish() {
    if (blockClockNs_ == 0) return;  // no device: nothing is heard
    const uint64_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    heard_.store(blockHeard_, std::memory_order_relaxed);
    limit_.store(rendered_, std::memory_order_relaxed);
    clockNs_.store(blockClockNs_, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
}

void CartTimeline::started() {
    startedAt_ = rendered_;
    blockClockNs_ = 0;
    blockHeard_ = 0;
    clockNs_.store(0, std::memory_order_relaxed);
    lastHeard_ = startedAt_;
    following_ = true;
}

bool CartTimeline::heardFrame(int64_t nowNs, uint64_t& frame) const {
    if (!following_) return false;
    int64_t heard = 0, clockNs = 0;
    uint64_t limit = 0;
    // The callback writes its account in a few instructions: a read that
    // overlapped it is taken again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint64_t before = seq_.load(std::memory_order_acquire);
        heard = heard_.load(std::memory_order_relaxed);
        limit = limit_.load(std::memory_order_relaxed);
        clockNs = clockNs_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && seq_.load(std::memory_order_relaxed) == before) break;
        std::this_thread::yield();
    }
    if (clockNs == 0) return false;
    // The device has played on since the block began, at most up to what it
    // had been given by the block's end.
    const int64_t elapsed = std::max<int64_t>(0, nowNs - clockNs);
    const int64_t at = heard + int64_t(double(elapsed) * double(sampleRate_) * 1e-9);
    uint64_t h = at > int64_t(startedAt_) ? uint64_t(at) : startedAt_;
    h = std::max(std::min(h, limit), startedAt_);
    // The device's account varies a little from one block to the next: what
    // was once heard stays so.
    lastHeard_ = std::max(lastHeard_, h);
    frame = lastHeard_;
    return true;
}

bool CartTimeline::find(uint64_t frame, uint64_t& entry, uint64_t& into) const {
    const uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return false;
    // The oldest slot is the next the callback writes.
    const uint64_t oldest = n > uint64_t(kMarkEntries) ? n - uint64_t(kMarkEntries) + 1 : 0;
    for (uint64_t e = n - 1;; --e) {
        const uint64_t at = frames_[size_t(e % uint64_t(kMarkEntries))].load(std::memory_order_acquire);
        if (at == kWriting) return false;
        if (at <= frame || e == oldest) {
            entry = e;
            into = frame > at ? frame - at : 0;
            // One of an earlier run: nothing of this one is marked yet.
            return at >= startedAt_;
        }
    }
}

bool CartTimeline::read(uint64_t entry, size_t cart, CartButton::Mark& mark) const {
    if (cart >= carts_) return false;
    const size_t at = size_t(entry % uint64_t(kMarkEntries));
    const uint64_t before = frames_[at].load(std::memory_order_acquire);
    const Slot& slot = slots_[at * carts_ + cart];
    mark.head = slot.head.load(std::memory_order_relaxed);
    mark.audio = slot.audio.load(std::memory_order_relaxed);
    mark.changes = slot.changes.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = frames_[at].load(std::memory_order_relaxed);
    const uint64_t n = count_.load(std::memory_order_relaxed);
    // Still this entry: not rewritten meanwhile, nor written over by a newer
    // one that uses its slot.
    return before != kWriting && before == after && entry < n && n - entry < uint64_t(kMarkEntries);
}

bool CartTimeline::heardMark(size_t cart, CartButton::Mark& mark, uint64_t& into) const {
    uint64_t frame = 0, entry = 0;
    return heardFrame(DeviceOutput::clockNs(), frame) && find(frame, entry, into) && read(entry, cart, mark);
}

}  // namespace qln
