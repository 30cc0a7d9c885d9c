#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioDeviceInfo.h"
#include "audio/AudioSource.h"
#include "audio/DeviceOutput.h"

class DspChain;
class RingBuffer;

// The engine's audio output on PortAudio: lists output devices, opens one
// output stream with fallbacks, and in the device's callback pulls PCM from
// the ring, pads an underrun with silence, runs the DSP chain, applies the
// volume, measures peak levels and feeds the audio tap. When the device
// opened at another rate or with fewer channels than the ring carries, the
// block is converted on the way out, so it always plays at the right speed
// and never overruns the device's buffer.
//
// Threads: everything but render() runs on the GUI thread. render() runs on
// PortAudio's thread and never allocates, locks, logs or waits; it hands
// levels to the GUI thread through an atomic mailbox (takeLevels()).
class AudioSink {
public:
    AudioSink(RingBuffer* ring, int deviceIndex, int sampleRate, int channels, int framesPerBuffer);
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    static std::vector<AudioDeviceInfo> listOutputDevices();

    bool open();
    bool start();
    // Ends the stream once what the device holds has played out; what is
    // left in the ring stays there.
    void stop();
    void close();

    bool isOpen() const { return output_.isOpen(); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    int deviceIndex() const { return deviceIndex_; }
    const std::string& deviceName() const { return deviceName_; }
    // After a successful open: the rate and channel count the device runs at.
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int framesPerBuffer() const { return framesPerBuffer_; }

    void setVolume(float gain);
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    // May be called while the stream runs: the old tap is released only once
    // the callback can no longer be inside it.
    void setTap(AudioTap tap);
    bool hasTap() const { return tap_.load() != nullptr; }
    // Set while the stream is stopped; the chain must outlive the sink.
    void setDsp(DspChain* dsp) { dsp_.store(dsp, std::memory_order_release); }

    // Set while a producer is still decoding into the ring: a block that then
    // finds the ring short is an underrun (counted, played as silence). Any
    // thread; the count only grows.
    void setFeeding(bool on) { feeding_.store(on, std::memory_order_release); }
    uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Frames the device has taken (sound and silence) since the sink was
    // made: against a clock, how fast the device plays. Any thread.
    uint64_t framesTaken() const { return framesTaken_.load(std::memory_order_relaxed); }

    // GUI thread: true with the newest levels (dB) when a block that held
    // audio was measured since lastSeq; lastSeq is updated.
    bool takeLevels(uint64_t& lastSeq, float& leftDb, float& rightDb) const;

    // Drops what the ring holds, honoured by the callback at its next block
    // (or at once when the stream is stopped). The producer must be stopped.
    void flushRing();

    // Prepares the conversion from the ring's format to the device's; open()
    // calls it, and tests call it to drive render() without a device.
    bool prepareOutput(int deviceRate, int deviceChannels);

    // The render callback's body: fills `frames` frames of the device format.
    void render(float* out, size_t frames) { output_.render(out, frames); }

    static float peakToDb(float peak);

private:
    // Fills `frames` frames in the ring's format: ring, DSP, volume, levels
    // and tap (the output converts and clips after).
    void renderRingBlock(float* buf, size_t frames);
    void fillBlock(float* buf, size_t frames);
    // Takes the rate and channels the output now runs at, and says when the
    // ring's audio is converted on the way.
    void noteDeviceFormat();
    void waitUntilCallbackLeft();

    RingBuffer* ring_;
    int deviceIndex_;
    int sampleRate_;
    int channels_;
    int framesPerBuffer_;
    const int ringRate_;
    std::string deviceName_;
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> running_{false};
    std::atomic<AudioTap*> tap_{nullptr};
    std::vector<AudioTap*> retiredTaps_;
    std::atomic<DspChain*> dsp_{nullptr};
    DeviceOutput output_;
    // Odd while the callback runs; lets setTap() know when an old tap is free.
    std::atomic<uint64_t> callbackEpoch_{0};
    // The level mailbox: both levels packed into one word, then a sequence.
    std::atomic<uint64_t> levelBits_{0};
    std::atomic<uint64_t> levelSeq_{0};
    std::atomic<bool> feeding_{false};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> framesTaken_{0};
};
