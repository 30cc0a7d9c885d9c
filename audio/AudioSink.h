#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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
// What the listener is shown follows what is heard, not what the callback
// hands over a device buffer ahead of it: the tap is given the blocks
// leaving the device as the callback runs (kept for that in a history of the
// blocks handed over), each block's levels are shown once the device's
// account says it is heard, and heardCount() says which sample of the ring
// is being heard. stop() drops what the device holds and takes
// the ring back to the first sample not heard, so a start() goes on from
// there.
//
// Threads: everything but render() runs on the GUI thread. render() runs on
// PortAudio's thread and never allocates, locks, logs or waits; it hands
// levels to the GUI thread through a table of atomic slots (takeLevels()),
// and what is being heard through a mailbox (heardCount()).
class AudioSink {
public:
    AudioSink(RingBuffer* ring, int deviceIndex, int sampleRate, int channels, int framesPerBuffer);
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    static std::vector<AudioDeviceInfo> listOutputDevices();

    bool open();
    bool start();
    // Ends the stream at once: what the device holds is dropped, and the
    // ring goes back to the first sample not heard (what is left in it
    // stays there).
    void stop();
    void close();
    // True once the device has played all the callback took from the ring,
    // by the device's account at the last callback (what it plays now is
    // silence): a stop then drops nothing that was to be heard. True while
    // the stream is stopped. GUI thread.
    bool hasPlayedOut() const;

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
    // Blocks the device ran dry before (the callback, or the road from it to
    // the device, late), where the host reports it. Any thread.
    uint64_t deviceUnderflows() const { return output_.underflows(); }
    // Frames the device has taken (sound and silence) since the sink was
    // made: against a clock, how fast the device plays. Any thread.
    uint64_t framesTaken() const { return framesTaken_.load(std::memory_order_relaxed); }
    // The ring's read count of the sample being heard now (the ring's read
    // count itself while the stream is stopped): from the device's account
    // of its buffer at the last callback, moved on by the clock since. GUI
    // thread.
    uint64_t heardCount() const;

    // GUI thread: true with the levels (dB, the peak of each channel) of the
    // blocks holding audio that have come to be heard since lastSeq; lastSeq
    // is updated. A block is taken once the device's account says it is
    // heard, so the meters move with the sound.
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
    // Audio thread: notes the block just filled (frames from `start` on, the
    // first `fromRing` of them audio from the ring) in the history.
    void remember(const float* buf, size_t frames, size_t fromRing, uint64_t start);
    // Audio thread: how long the device takes to play `frames`.
    int64_t nsForFrames(uint64_t frames) const;
    // Audio thread: the peak levels of the block's audio, with when it is
    // to be heard.
    void scheduleLevels(const float* buf, size_t fromRing, int64_t heardAtNs);
    // Audio thread: measures and taps what leaves the device during the
    // block that starts at frame `start`, and publishes what is heard.
    void follow(uint64_t start, size_t frames);
    void publishHeard(uint64_t ringCount, uint64_t limit, int64_t clockNs);
    // Audio thread: measures the device's pace from the frame heard at the
    // callback's clock.
    void measurePace(uint64_t heardFrom, int64_t clockNs);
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
    // The levels of the blocks handed over, each with the moment its first
    // frame is to be heard: the meters show a block once it is heard, not
    // when the callback runs (a deep device buffer is refilled a tenth of a
    // second at a time). Written by the audio thread, a slot at a time
    // (`block` is the slot's number once written, all ones while it is
    // being written); read by the GUI thread. levelFrom_ is the first slot of this
    // run of the stream: what an earlier run handed over was dropped with it.
    static constexpr size_t kLevelSlots = 4096;
    struct LevelSlot {
        std::atomic<uint64_t> block{~uint64_t(0)};
        std::atomic<int64_t> heardAtNs{0};
        std::atomic<uint64_t> bits{0};
    };
    std::unique_ptr<LevelSlot[]> levelSlots_;
    std::atomic<uint64_t> levelsWritten_{0};
    std::atomic<uint64_t> levelFrom_{0};
    std::atomic<bool> feeding_{false};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> framesTaken_{0};

    // The blocks handed to the device, newest last, in frames counted as
    // framesTaken_ counts them: the samples after DSP and volume, and for
    // each block where it began, how much of it came from the ring and the
    // ring's read count after it. Audio thread only.
    static constexpr size_t kHistoryFrames = size_t(1) << 18;
    static constexpr size_t kBlockRecords = 2048;
    struct BlockRecord {
        uint64_t start = 0;
        uint64_t ringEnd = 0;
        uint32_t fromRing = 0;
        uint32_t frames = 0;
    };
    std::unique_ptr<float[]> history_;
    std::array<BlockRecord, kBlockRecords> records_{};
    uint64_t recordCount_ = 0;
    // The history up to which the tap has been given.
    uint64_t followed_ = 0;
    // framesTaken_ and the ring's read count when the stream last started:
    // what lies before was never given to this run of the stream.
    std::atomic<uint64_t> streamStart_{0};
    std::atomic<uint64_t> ringAtStart_{0};
    // The mailbox of what is heard (a sequence, odd while written): the
    // ring's read count heard when the callback ran, how far it may move on
    // (what the callback had taken), and the callback's steady clock (ns).
    std::atomic<uint64_t> heardSeq_{0};
    std::atomic<uint64_t> heardRing_{0};
    std::atomic<uint64_t> heardLimit_{0};
    std::atomic<int64_t> heardClockNs_{0};
    // What heardCount() last said while the stream runs. GUI thread.
    mutable uint64_t lastHeard_ = 0;
    // How fast the device plays, in frames per second, as measured from what
    // it has been heard to play (a device may run by a clock of its own);
    // 0 until measured. The measure's start: audio thread only, cleared by
    // start() through paceRestart_.
    std::atomic<double> heardPace_{0};
    std::atomic<bool> paceRestart_{true};
    uint64_t paceFrom_ = 0;
    int64_t paceClockNs_ = 0;
};
