#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The engine's PCM format: interleaved 32-bit float at 44,100 Hz, 2 channels.
constexpr int kEngineSampleRate = 44100;
constexpr int kEngineChannels = 2;

// Receives decoded PCM on the source's own thread:
// (samples, frames, channels, sampleRate).
using PcmCallback = std::function<void(const float*, size_t, int, int)>;

// Called on the audio thread with each block after DSP and volume:
// (samples, frames, channels). Must not allocate, lock or block.
using AudioTap = std::function<void(const float*, size_t, int)>;

// A producer of engine-format PCM running on a thread of its own.
class AudioSource {
public:
    AudioSource(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {}
    virtual ~AudioSource();

    // Starts the producing thread; false when already running or nothing is open.
    virtual bool start(PcmCallback cb) = 0;
    // Asks the thread to stop and joins it.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::string path() const { return path_; }

protected:
    int sampleRate_;
    int channels_;
    std::string path_;
};
