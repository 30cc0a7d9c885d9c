#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The single-producer, single-consumer float ring between a decoder and the
// audio callback. Holds channels x 176,400 samples (4 s at 44.1 kHz).
//
// Threads: exactly one producer (a decoder thread) calls freeSamples() and
// write(); exactly one consumer (the audio callback) calls read(). Only the
// producer moves writeCount and only the consumer moves readCount; both
// counters only grow, and a sample's slot is its counter modulo capacity.
//
// Dropping buffered audio (stop, seek, new source) is a request: the control
// thread, with the producer stopped, calls requestFlush(); the consumer
// honours it at the start of its next read() by skipping up to the write
// position of the moment of the request. When no consumer is running (the
// output is stopped), the control thread calls honourFlush() on its behalf.
// A cut is a flush that spares a short lead of what the consumer has still
// to take: the consumer plays that lead, then skips the rest, so a producer
// restarted behind it (a new track) has the lead's time to write its first
// audio before it is needed; should it need longer, the old audio plays on
// until it has.
//
// With a replay reserve, the producer leaves that many samples behind the
// read position untouched, so that the control thread can take the consumer
// back over audio it read but that was never heard (an output stopped with
// its device's buffer dropped): rewindTo().
class RingBuffer {
public:
    static constexpr int64_t kFramesPerChannelBuffer = 176400;

    explicit RingBuffer(int channels);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    int channels() const { return channels_; }
    int64_t capacity() const { return capacity_; }

    // Producer side.
    int64_t freeSamples() const;
    // Copies up to `samples` samples (what fits) and publishes them; returns
    // how many were taken.
    size_t write(const float* src, size_t samples);

    // Consumer side: honours a pending flush, then copies up to `samples`
    // samples into dst; returns how many were copied.
    size_t read(float* dst, size_t samples);
    // Consumer side, or the control thread while no consumer runs.
    void honourFlush();

    // Control side (producer stopped): drop everything written so far.
    void requestFlush();
    // Control side (producer stopped): drop everything written so far but
    // the next `keepSamples` the consumer takes, and what follows them until
    // the new producer has written `readySamples` (so the consumer never
    // waits on it while old audio is left). Returns the read count where the
    // lead ends. A consumer already past it when it sees the request drops
    // at once (once the new audio is ready), as for a flush.
    uint64_t requestCut(int64_t keepSamples, int64_t readySamples = 0);

    // Control side, before the producer starts: see the class comment.
    void setReplayReserve(int64_t samples);
    // Control side, the consumer stopped: the consumer goes back to read
    // count `count`, at most the replay reserve back and never to audio a
    // flush or cut dropped (it stays where it is when `count` lies ahead).
    void rewindTo(uint64_t count);

    // Any thread: samples waiting to be heard, pending flushes accounted for.
    int64_t available() const;
    uint64_t writeCount() const { return writeCount_.load(std::memory_order_acquire); }
    uint64_t readCount() const { return readCount_.load(std::memory_order_acquire); }

private:
    // Copies `samples` samples from the ring at counter `from`.
    size_t copyOut(float* dst, uint64_t from, size_t samples) const;
    // With a cut pending to `target` and the write count at `w`: the read
    // count up to which old audio is still played.
    uint64_t oldAudioEnd(uint64_t target, uint64_t w) const;

    int channels_;
    int64_t capacity_;
    int64_t reserve_ = 0;
    float* data_;
    alignas(64) std::atomic<uint64_t> writeCount_{0};
    alignas(64) std::atomic<uint64_t> readCount_{0};
    alignas(64) std::atomic<uint64_t> flushTo_{0};
    // Where the consumer skips to flushTo_; 0 for at once. Stored before
    // flushTo_, read after it.
    std::atomic<uint64_t> cutAt_{0};
    std::atomic<uint64_t> cutReady_{0};
    // The read count the consumer last skipped to: below it lies dropped
    // audio, never to be read again.
    std::atomic<uint64_t> skippedTo_{0};
};
