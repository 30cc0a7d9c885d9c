#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstddef>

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
//     out.open(device, info, 1024, "[Owner]");   // or prepare() without a device
//     out.start();
//
// `fill` writes `frames` interleaved frames of `sourceChannels` channels into
// `buf`; it runs on the audio thread, possibly several times per device
// block, and must not allocate, lock, log or wait. Levels, taps and the like belong in `fill`: it sees the
// block before the conversion and the clip.
//
// Threads: render() on the audio thread (PortAudio's, or a test's or
// benchmark's own loop); everything else on one controlling thread while the
// stream is stopped, except stop() and close(), which end it.
class DeviceOutput {
public:
    static constexpr double kMaxPlayOutSeconds = 0.5;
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
    // paInvalidSampleRate). `logPrefix` heads the log lines ("[AudioSink]").
    PaError open(PaDeviceIndex device, const PaDeviceInfo& info, unsigned long framesPerBuffer, const char* logPrefix);
    // Starts the stream from a clean converter.
    PaError start();
    // Lets what the device holds play out (the stream runs on silence for
    // its output latency and a margin, at most kMaxPlayOutSeconds, without asking the
    // owner for more), then stops it; the callback has returned for good
    // when this returns.
    void stop();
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

    // The callback's body: `frames` frames of the device's format into `out`.
    void render(float* out, size_t frames);

    // Limits samples to [-1, 1] and turns a NaN into 0. Where the device or
    // PortAudio turns floats into integers, a sample past full scale would
    // wrap to the opposite one and a NaN would become full scale.
    static void clipToFullScale(float* samples, size_t count);

private:
    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self);

    const int sourceRate_;
    const int sourceChannels_;
    const size_t maxFrames_;
    const Fill fill_;
    void* const context_;
    int deviceRate_;
    OutputConverter converter_;
    PaStream* stream_ = nullptr;
    // Set while stop() lets the device play out: blocks are silence.
    std::atomic<bool> playingOut_{false};
};
