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
    return capacity_ - int64_t(w - r);
}

size_t RingBuffer::write(const float* src, size_t samples) {
    const uint64_t w = writeCount_.load(std::memory_order_relaxed);
    const uint64_t r = readCount_.load(std::memory_order_acquire);
    const size_t n = std::min(samples, size_t(capacity_ - int64_t(w - r)));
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
    if (target > r) readCount_.store(target, std::memory_order_release);
}

size_t RingBuffer::read(float* dst, size_t samples) {
    uint64_t r = readCount_.load(std::memory_order_relaxed);
    const uint64_t target = flushTo_.load(std::memory_order_acquire);
    if (target > r) {
        r = target;
        readCount_.store(r, std::memory_order_release);
    }
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    const size_t n = std::min(samples, size_t(w - r));
    if (n == 0) return 0;
    const size_t at = size_t(r % uint64_t(capacity_));
    const size_t first = std::min(n, size_t(capacity_) - at);
    std::memcpy(dst, data_ + at, first * sizeof(float));
    if (n > first) std::memcpy(dst + first, data_, (n - first) * sizeof(float));
    readCount_.store(r + n, std::memory_order_release);
    return n;
}

void RingBuffer::requestFlush() {
    flushTo_.store(writeCount_.load(std::memory_order_acquire), std::memory_order_release);
}

int64_t RingBuffer::available() const {
    const uint64_t w = writeCount_.load(std::memory_order_acquire);
    const uint64_t r = std::max(readCount_.load(std::memory_order_acquire), flushTo_.load(std::memory_order_acquire));
    return w > r ? int64_t(w - r) : 0;
}
