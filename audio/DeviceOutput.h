#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/OutputConverter.h"

// The last stretch of every output stream in the program (the engine's sink,
// the cart wall): one PortAudio float stream whose callback flushes
// denormals, asks its owner for PCM in the owner's own format, converts that
// to the rate and channel count the device opened with, and clips the result
// to [-1, 1] with a NaN turned into silence, as the very last step.
//
// The owner fills blocks through a plain function and a context pointer:
//
//     DeviceOutput out(44100, 2, 1024, [](void* self, float* buf, size_t frames) {
//         static_cast<Owner*>(self)->fill(buf, frames);
//     }, this);
//     out.open(device, info, 1024, 0.04, "[Owner]");   // or prepare() without a device
//     out.start();
//
// `fill` writes `frames` interleaved frames of `sourceChannels` channels into
// `buf`; it runs on the audio thread, possibly several times per device
// block, and must not allocate, lock, log or wait. Levels, taps and the like belong in `fill`: it sees the
// block before the conversion and the clip.
//
// Threads: render() on the audio thread (PortAudio's, or a test's or
// benchmark's own loop); everything else on one controlling thread while the
// stream is stopped, except abort() and close(), which end it.
class DeviceOutput {
public:
    // Above the deepest buffer a stream asks for, and what a sound server
    // adds to it.
    static constexpr double kMaxPlayOutSeconds = 1.0;
    // The most queuedAhead() reports: a device (or a test device running
    // faster than real time) may hold seconds of audio.
    static constexpr double kMaxQueuedSeconds = 4.0;
    // Beyond the latency the stream reports, which leaves out the sound
    // server's own part on some hosts.
    static constexpr double kPlayOutMarginSeconds = 0.01;
    using Fill = void (*)(void* context, float* buf, size_t frames);

    DeviceOutput(int sourceRate, int sourceChannels, size_t maxFrames, Fill fill, void* context);
    ~DeviceOutput();
    DeviceOutput(const DeviceOutput&) = delete;
    DeviceOutput& operator=(const DeviceOutput&) = delete;

    // Opens a float stream on `device` at the source's rate and channels (as
    // many as the device has), once more at the device's default rate when it
    // refuses that, and prepares the conversion. paNoError on success; else
    // the error, logged, and no stream (a rate too far off to convert gives
    // paInvalidSampleRate). The device is asked for `latency` seconds of
    // buffer. `logPrefix` heads the log lines ("[AudioSink]").
    PaError open(PaDeviceIndex device, const PaDeviceInfo& info, unsigned long framesPerBuffer, double latency,
                 const char* logPrefix);
    // Starts the stream from a clean converter.
    PaError start();
    // Ends the stream at once: what the device still holds is dropped (by
    // ALSA and the sound server alike) and never heard. The callback has
    // returned for good when this returns.
    void abort();
    void close();
    bool isOpen() const { return stream_ != nullptr; }

    // Sets up the conversion to what the device runs at; open() calls it,
    // tests and benchmarks call it to drive render() without a device. False
    // for a format it cannot serve.
    bool prepare(int deviceRate, int deviceChannels);
    // After prepare() or open(): the device's rate; the channels render()
    // writes per frame.
    int deviceRate() const { return deviceRate_; }
    int deviceChannels() const { return converter_.outChannels(); }
    bool isPassthrough() const { return converter_.isPassthrough(); }

    // Times the device told the callback it had run dry (the host reports
    // it; ALSA does): the callback, or whatever carries its blocks to the
    // device, was late. Any thread; the count only grows.
    uint64_t underflows() const { return underflows_.load(std::memory_order_relaxed); }

    // The callback's body: `frames` frames of the device's format into `out`.
    void render(float* out, size_t frames);

    // Audio thread, inside `fill`: how many frames (of the source's rate)
    // the device holds ahead of the block being filled, by the device's own
    // account of when the block leaves it (the stream's output latency where
    // the host gives no such time); 0 when render() is driven without a
    // device. `fill` is called for consecutive stretches of one block: the
    // figure holds for the first and moves on with them.
    uint64_t queuedAhead() const { return queuedAhead_; }
    // Audio thread, inside `fill`: the steady clock (ns) when the device's
    // callback began; 0 without a device.
    int64_t blockClockNs() const { return blockClockNs_; }
    // The steady clock (ns) blockClockNs() is read on; any thread.
    static int64_t clockNs();

    // Limits samples to [-1, 1] and turns a NaN into 0. Where the device or
    // PortAudio turns floats into integers, a sample past full scale would
    // wrap to the opposite one and a NaN would become full scale.
    static void clipToFullScale(float* samples, size_t count);

private:
    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self);
    void noteBlockTime(const PaStreamCallbackTimeInfo* time);

    const int sourceRate_;
    const int sourceChannels_;
    const size_t maxFrames_;
    const Fill fill_;
    void* const context_;
    int deviceRate_;
    OutputConverter converter_;
    PaStream* stream_ = nullptr;
    std::atomic<uint64_t> underflows_{0};
    // The stream's output latency as opened, in seconds.
    double streamLatency_ = 0;
    // Audio thread only: see queuedAhead() and blockClockNs().
    uint64_t queuedAhead_ = 0;
    int64_t blockClockNs_ = 0;
    // Whether this start's callback thread (PortAudio makes one per start)
    // has asked for real-time scheduling yet; cleared by start().
    bool schedulingAsked_ = false;
};
