#include "audio/RingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/FiniteSamples.h"

RingBuffer::RingBuffer(int channels)
    : channels_(std::max(1, channels)), capacity_(int64_t(std::max(1, channels)) * kFramesPerChannelBuffer) {
    data_ = static_cast<float*>(::operator new[](size_t(capacity_) * sizeof(float), std::align_val_t(64)));
    std::memset(data_, 0, size_t(capacity_) * sizeof(float));
}

RingBuffer::~RingBuffer() {
    ::operator delete[](data_, std::align_val_t(64));
}

int64_t RingBuffer::freeSamples() const {
    const uint64_t w = writeCount_.load(std::memory_order_relaxed);
    const uint64_t r = readCount_.load(std::memory_order_acquire);
    return std::max<int64_t>(0, capacity_ - reserve_ - int64_t(w - r));
}

void RingBuffer::setReplayReserve(int64_t samples) {
    reserve_ = std::clamp<int64_t>(samples, 0, capacity_ / 2);
}

void RingBuffer::rewindTo(uint64_t count) {
    const uint64_t r = readCount_.load(std::memory_order_relaxed);
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    // Not into a slot the producer has written again since (after an
    // earlier rewind, the reserve behind the consumer may be shorter), nor
    // beyond what a write still under way may reach.
    const uint64_t floor = std::max({skippedTo_.load(std::memory_order_acquire),
                                     r > uint64_t(reserve_) ? r - uint64_t(reserve_) : uint64_t(0),
                                     w > uint64_t(capacity_) ? w - uint64_t(capacity_) : uint64_t(0)});
    if (count >= r || floor >= r) return;
    readCount_.store(std::max(count, floor), std::memory_order_release);
}

size_t RingBuffer::write(const float* src, size_t samples) {
    const uint64_t w = writeCount_.load(std::memory_order_relaxed);
    const uint64_t r = readCount_.load(std::memory_order_acquire);
    const int64_t room = capacity_ - reserve_ - int64_t(w - r);
    const size_t n = std::min(samples, size_t(std::max<int64_t>(0, room)));
    if (n == 0) return 0;
    const size_t at = size_t(w % uint64_t(capacity_));
    const size_t first = std::min(n, size_t(capacity_) - at);
    // Whatever the producer decoded, the callback only ever reads finite samples.
    qln::copyFinite(data_ + at, src, first);
    if (n > first) qln::copyFinite(data_, src + first, n - first);
    writeCount_.store(w + n, std::memory_order_release);
    return n;
}

void RingBuffer::honourFlush() {
    const uint64_t target = flushTo_.load(std::memory_order_acquire);
    const uint64_t r = readCount_.load(std::memory_order_relaxed);
    if (target > r) {
        skippedTo_.store(target, std::memory_order_release);
        readCount_.store(target, std::memory_order_release);
    }
}

size_t RingBuffer::copyOut(float* dst, uint64_t from, size_t samples) const {
    const size_t at = size_t(from % uint64_t(capacity_));
    const size_t first = std::min(samples, size_t(capacity_) - at);
    std::memcpy(dst, data_ + at, first * sizeof(float));
    if (samples > first) std::memcpy(dst + first, data_, (samples - first) * sizeof(float));
    return samples;
}

size_t RingBuffer::read(float* dst, size_t samples) {
    uint64_t r = readCount_.load(std::memory_order_relaxed);
    size_t done = 0;
    const uint64_t target = flushTo_.load(std::memory_order_acquire);
    if (target > r) {
        // A cut's lead is played first, and the old audio after it too until
        // the new producer has written what the cut asked for; all of it lies
        // below the write position of the request, so it is there.
        const uint64_t until = oldAudioEnd(target, writeCount_.load(std::memory_order_acquire));
        if (until > r) {
            done = copyOut(dst, r, std::min(samples, size_t(until - r)));
            r += done;
        }
        if (r >= until) {
            r = target;
            skippedTo_.store(target, std::memory_order_release);
        }
        readCount_.store(r, std::memory_order_release);
        if (done == samples) return done;
    }
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    const size_t n = std::min(samples - done, size_t(w - r));
    if (n == 0) return done;
    copyOut(dst + done, r, n);
    readCount_.store(r + n, std::memory_order_release);
    return done + n;
}

uint64_t RingBuffer::oldAudioEnd(uint64_t target, uint64_t w) const {
    const uint64_t cutAt = std::min(cutAt_.load(std::memory_order_acquire), target);
    const bool ready = w >= target + cutReady_.load(std::memory_order_acquire);
    return ready ? cutAt : target;
}

void RingBuffer::requestFlush() {
    cutAt_.store(0, std::memory_order_release);
    cutReady_.store(0, std::memory_order_release);
    flushTo_.store(writeCount_.load(std::memory_order_acquire), std::memory_order_release);
}

uint64_t RingBuffer::requestCut(int64_t keepSamples, int64_t readySamples) {
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    const uint64_t r = readCount_.load(std::memory_order_acquire);
    uint64_t at = std::min(w, r + uint64_t(std::max<int64_t>(0, keepSamples)));
    // A request still pending: the lead can only be taken from the one it
    // spares (the rest up to it is already dropped), else there is none.
    if (flushTo_.load(std::memory_order_acquire) > r) at = std::min(at, cutAt_.load(std::memory_order_acquire));
    cutAt_.store(at, std::memory_order_release);
    cutReady_.store(uint64_t(std::clamp<int64_t>(readySamples, 0, capacity_ / 2)), std::memory_order_release);
    flushTo_.store(w, std::memory_order_release);
    return at;
}

int64_t RingBuffer::available() const {
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    const uint64_t r = readCount_.load(std::memory_order_acquire);
    const uint64_t target = flushTo_.load(std::memory_order_acquire);
    if (target <= r) return w > r ? int64_t(w - r) : 0;
    const uint64_t until = oldAudioEnd(target, w);
    const uint64_t old = until > r ? until - r : 0;
    return int64_t(old + (w > target ? w - target : 0));
}
