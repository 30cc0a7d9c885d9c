#include "audio/AudioSink.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/DspChain.h"
#include "audio/OutputStreamOpener.h"
#include "audio/PortAudioProbeLog.h"
#include "audio/RingBuffer.h"

namespace {

// PortAudio is initialised once per process and never terminated: several
// sinks (and a device switch) share it.
bool g_paInitialised = false;

bool ensurePortAudio(bool logFailure) {
    if (g_paInitialised) return true;
    qln::PortAudioProbeLog::quietUnlessDebugging();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        if (logFailure) fprintf(stderr, "[AudioSink] Pa_Initialize failed: %s\n", Pa_GetErrorText(err));
        return false;
    }
    g_paInitialised = true;
    return true;
}

const char* nameOf(const PaDeviceInfo* info) {
    return info && info->name ? info->name : "(unknown)";
}

uint64_t packLevels(float l, float r) {
    uint32_t a, b;
    std::memcpy(&a, &l, 4);
    std::memcpy(&b, &r, 4);
    return (uint64_t(a) << 32) | b;
}

}  // namespace

AudioSink::AudioSink(RingBuffer* ring, int deviceIndex, int sampleRate, int channels, int framesPerBuffer)
    : ring_(ring),
      deviceIndex_(deviceIndex),
      sampleRate_(sampleRate),
      channels_(channels),
      framesPerBuffer_(framesPerBuffer > 0 ? framesPerBuffer : 1024),
      ringRate_(sampleRate),
      output_(
          sampleRate, ring ? ring->channels() : channels, size_t(framesPerBuffer_),
          [](void* self, float* buf, size_t frames) { static_cast<AudioSink*>(self)->renderRingBlock(buf, frames); },
          this),
      levelSlots_(new LevelSlot[kLevelSlots]),
      history_(new float[kHistoryFrames * size_t(std::max(1, ring ? ring->channels() : channels))]()) {}

AudioSink::~AudioSink() {
    stop();
    close();
    delete tap_.exchange(nullptr);
    for (AudioTap* t : retiredTaps_) delete t;
}

std::vector<AudioDeviceInfo> AudioSink::listOutputDevices() {
    std::vector<AudioDeviceInfo> out;
    if (!ensurePortAudio(true)) return out;
    const int count = Pa_GetDeviceCount();
    const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0) continue;
        AudioDeviceInfo d;
        d.index = i;
        d.name = nameOf(info);
        d.maxOutputChannels = info->maxOutputChannels;
        d.defaultSampleRate = info->defaultSampleRate;
        d.isDefault = i == def;
        out.push_back(d);
    }
    return out;
}

bool AudioSink::open() {
    if (output_.isOpen()) {
        stop();
        close();
    }
    if (!ensurePortAudio(true)) return false;

    int device = deviceIndex_ < 0 ? Pa_GetDefaultOutputDevice() : deviceIndex_;
    if (device >= 0) {
        const PaDeviceInfo* info = device < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(device) : nullptr;
        if (!info || info->maxOutputChannels < 1) {
            fprintf(stderr, "[AudioSink] Default device %d has no output channels, scanning...\n", device);
            device = paNoDevice;
        }
    }
    if (device < 0) {
        const int count = Pa_GetDeviceCount();
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info && info->maxOutputChannels >= 1) {
                device = i;
                fprintf(stderr, "[AudioSink] Found output device %d: %s\n", i, nameOf(info));
                break;
            }
        }
        if (device < 0) {
            fprintf(stderr, "[AudioSink] No output device found\n");
            return false;
        }
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) {
        fprintf(stderr, "[AudioSink] No device info for device %d\n", device);
        return false;
    }
    deviceName_ = nameOf(info);
    fprintf(stderr, "[AudioSink] Device %d: %s (max out ch: %d, default rate: %.0f)\n", device, deviceName_.c_str(),
            info->maxOutputChannels, info->defaultSampleRate);

    const PaError err =
        output_.open(device, *info, (unsigned long)framesPerBuffer_, qln::requestedOutputLatency(), "[AudioSink]");
    if (err != paNoError) return false;
    noteDeviceFormat();
    fprintf(stderr, "[AudioSink] Opened: %s (%d Hz, %d ch)\n", deviceName_.c_str(), sampleRate_, channels_);
    return true;
}

bool AudioSink::prepareOutput(int deviceRate, int deviceChannels) {
    if (!output_.prepare(deviceRate, deviceChannels)) return false;
    noteDeviceFormat();
    return true;
}

void AudioSink::noteDeviceFormat() {
    const int ringChannels = ring_ ? ring_->channels() : channels_;
    if (output_.deviceRate() != ringRate_)
        fprintf(stderr, "[AudioSink] Resampling %d Hz to the device's %d Hz\n", ringRate_, output_.deviceRate());
    if (output_.deviceChannels() < ringChannels)
        fprintf(stderr, "[AudioSink] Mixing %d channels down to the device's %d\n", ringChannels,
                output_.deviceChannels());
    channels_ = output_.deviceChannels();
    sampleRate_ = output_.deviceRate();
}

bool AudioSink::start() {
    if (!output_.isOpen()) return false;
    if (running_.load()) return true;
    // Nothing of this run has been heard yet: what is heard first is where
    // the ring stands now.
    const uint64_t ringNow = ring_ ? ring_->readCount() : 0;
    streamStart_.store(framesTaken_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ringAtStart_.store(ringNow, std::memory_order_relaxed);
    publishHeard(ringNow, ringNow, 0);
    levelFrom_.store(levelsWritten_.load(std::memory_order_acquire), std::memory_order_release);
    lastHeard_ = ringNow;
    heardPace_.store(0, std::memory_order_relaxed);
    paceRestart_.store(true, std::memory_order_release);
    const PaError err = output_.start();
    if (err != paNoError) {
        fprintf(stderr, "[AudioSink] Pa_StartStream failed: %s\n", Pa_GetErrorText(err));
        return false;
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void AudioSink::stop() {
    if (!output_.isOpen() || !running_.load()) return;
    // What the device holds is dropped, so what the ring gave it since the
    // sample heard now is played again at the next start.
    const uint64_t heard = heardCount();
    output_.abort();
    running_.store(false, std::memory_order_release);
    levelFrom_.store(levelsWritten_.load(std::memory_order_acquire), std::memory_order_release);
    if (!ring_) return;
    ring_->rewindTo(heard);
    ring_->honourFlush();
}

bool AudioSink::hasPlayedOut() const {
    if (!ring_ || !running_.load(std::memory_order_acquire)) return true;
    // What a callback saw leave the device, not what the clock reckons since:
    // the last frames must really have gone.
    return heardRing_.load(std::memory_order_acquire) >= ring_->readCount();
}

void AudioSink::publishHeard(uint64_t ringCount, uint64_t limit, int64_t clockNs) {
    const uint64_t seq = heardSeq_.load(std::memory_order_relaxed);
    heardSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    heardRing_.store(ringCount, std::memory_order_relaxed);
    heardLimit_.store(limit, std::memory_order_relaxed);
    heardClockNs_.store(clockNs, std::memory_order_relaxed);
    heardSeq_.store(seq + 2, std::memory_order_release);
}

uint64_t AudioSink::heardCount() const {
    if (!ring_) return 0;
    if (!running_.load(std::memory_order_acquire)) return ring_->readCount();
    uint64_t ring = 0, limit = 0;
    int64_t clockNs = 0;
    // The callback writes the mailbox in a few instructions: a read that
    // overlapped it is taken again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint64_t before = heardSeq_.load(std::memory_order_acquire);
        ring = heardRing_.load(std::memory_order_relaxed);
        limit = heardLimit_.load(std::memory_order_relaxed);
        clockNs = heardClockNs_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && heardSeq_.load(std::memory_order_relaxed) == before) break;
        std::this_thread::yield();
    }
    if (clockNs > 0 && limit > ring) {
        // The device has played on since the callback, at most up to what
        // it had been given then.
        const int64_t elapsed = std::max<int64_t>(0, DeviceOutput::clockNs() - clockNs);
        const uint64_t rc = uint64_t(ring_->channels());
        const double pace = heardPace_.load(std::memory_order_relaxed);
        const double rate = pace > 0 ? pace : double(ringRate_);
        const uint64_t frames = uint64_t(double(elapsed) * rate / 1e9);
        ring = std::min(limit, ring + frames * rc);
    }
    // The device's account varies a little from one callback to the next,
    // and the clock moves it on between them: what was once heard stays so.
    lastHeard_ = std::max(lastHeard_, ring);
    return lastHeard_;
}

void AudioSink::close() {
    output_.close();
}

void AudioSink::setVolume(float gain) {
    if (!std::isfinite(gain)) return;
    volume_.store(std::max(0.0f, gain), std::memory_order_relaxed);
}

void AudioSink::setTap(AudioTap tap) {
    AudioTap* fresh = tap ? new AudioTap(std::move(tap)) : nullptr;
    AudioTap* old = tap_.exchange(fresh);
    if (!old) return;
    if (running_.load()) {
        waitUntilCallbackLeft();
        if ((callbackEpoch_.load() & 1u) != 0) {
            // The callback did not come back within a second: never free
            // something it might still be using.
            retiredTaps_.push_back(old);
            return;
        }
    }
    delete old;
}

void AudioSink::waitUntilCallbackLeft() {
    const uint64_t entered = callbackEpoch_.load();
    if ((entered & 1u) == 0) return;
    for (int i = 0; i < 1000 && callbackEpoch_.load() == entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool AudioSink::takeLevels(uint64_t& lastSeq, float& leftDb, float& rightDb) const {
    const uint64_t written = levelsWritten_.load(std::memory_order_acquire);
    uint64_t next = std::max(lastSeq, levelFrom_.load(std::memory_order_acquire));
    // Slots older than the table holds were written over: they were heard
    // long ago.
    if (written > kLevelSlots && next < written - kLevelSlots) next = written - kLevelSlots;
    const int64_t now = DeviceOutput::clockNs();
    bool any = false;
    float left = -1000.0f, right = -1000.0f;
    for (; next < written; ++next) {
        const LevelSlot& slot = levelSlots_[size_t(next % kLevelSlots)];
        if (slot.block.load(std::memory_order_acquire) != next) continue;
        const int64_t heardAt = slot.heardAtNs.load(std::memory_order_relaxed);
        const uint64_t bits = slot.bits.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.block.load(std::memory_order_relaxed) != next) continue;
        if (heardAt > now) break;
        const uint32_t a = uint32_t(bits >> 32), b = uint32_t(bits);
        float l, r;
        std::memcpy(&l, &a, 4);
        std::memcpy(&r, &b, 4);
        left = std::max(left, l);
        right = std::max(right, r);
        any = true;
    }
    lastSeq = next;
    if (!any) return false;
    leftDb = left;
    rightDb = right;
    return true;
}

void AudioSink::flushRing() {
    if (!ring_) return;
    ring_->requestFlush();
    if (!running_.load(std::memory_order_acquire)) ring_->honourFlush();
}

float AudioSink::peakToDb(float peak) {
    return peak < 1e-10f ? -60.0f : 20.0f * std::log10(peak);
}

void AudioSink::renderRingBlock(float* buf, size_t frames) {
    // Odd while the block is filled: setTap() waits for it to be even.
    callbackEpoch_.fetch_add(1);
    fillBlock(buf, frames);
    callbackEpoch_.fetch_add(1);
}

void AudioSink::fillBlock(float* buf, size_t frames) {
    const size_t rc = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    const size_t total = frames * rc;
    const size_t got = ring_ ? ring_->read(buf, total) : 0;
    const size_t f = got / rc;
    const uint64_t start = framesTaken_.load(std::memory_order_relaxed);
    // An underrun plays silence; nothing is repeated. So does a stream kept
    // running between tracks.
    if (f * rc < total) {
        std::memset(buf + f * rc, 0, (total - f * rc) * sizeof(float));
        if (feeding_.load(std::memory_order_acquire)) underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    if (f > 0) {
        if (DspChain* dsp = dsp_.load(std::memory_order_acquire)) dsp->process(buf, f);
        const float gain = volume_.load(std::memory_order_relaxed);
        if (gain != 1.0f) {
            for (size_t i = 0; i < f * rc; ++i) buf[i] *= gain;
        }
    }
    remember(buf, frames, f, start);
    if (f > 0) {
        // The block's first frame is heard once what the device holds ahead
        // of it has played.
        const int64_t clockNs = output_.blockClockNs();
        scheduleLevels(buf, f, clockNs > 0 ? clockNs + nsForFrames(output_.queuedAhead()) : 0);
    }
    framesTaken_.fetch_add(frames, std::memory_order_relaxed);
    follow(start, frames);
}

void AudioSink::remember(const float* buf, size_t frames, size_t fromRing, uint64_t start) {
    const size_t rc = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    for (size_t done = 0; done < frames;) {
        const size_t at = size_t((start + done) % kHistoryFrames);
        const size_t n = std::min(frames - done, kHistoryFrames - at);
        std::memcpy(history_.get() + at * rc, buf + done * rc, n * rc * sizeof(float));
        done += n;
    }
    BlockRecord& record = records_[size_t(recordCount_ % kBlockRecords)];
    record.start = start;
    record.ringEnd = ring_ ? ring_->readCount() : 0;
    record.fromRing = uint32_t(fromRing);
    record.frames = uint32_t(frames);
    ++recordCount_;
}

void AudioSink::scheduleLevels(const float* buf, size_t fromRing, int64_t heardAtNs) {
    const size_t rc = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    float left = 0.0f, right = 0.0f;
    if (rc >= 2) {
        for (size_t j = 0; j < fromRing; ++j) {
            left = std::max(left, std::fabs(buf[j * rc]));
            right = std::max(right, std::fabs(buf[j * rc + 1]));
        }
    } else {
        for (size_t j = 0; j < fromRing; ++j) left = std::max(left, std::fabs(buf[j]));
        right = left;
    }
    const uint64_t n = levelsWritten_.load(std::memory_order_relaxed);
    LevelSlot& slot = levelSlots_[size_t(n % kLevelSlots)];
    slot.block.store(~uint64_t(0), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.heardAtNs.store(heardAtNs, std::memory_order_relaxed);
    slot.bits.store(packLevels(peakToDb(left), peakToDb(right)), std::memory_order_relaxed);
    slot.block.store(n, std::memory_order_release);
    levelsWritten_.store(n + 1, std::memory_order_release);
}

int64_t AudioSink::nsForFrames(uint64_t frames) const {
    // The device's measured pace once known (a test device may run faster
    // than its rate), else its rate.
    const double pace = heardPace_.load(std::memory_order_relaxed);
    return int64_t(double(frames) * 1e9 / (pace > 0 ? pace : double(std::max(1, ringRate_))));
}

void AudioSink::measurePace(uint64_t heardFrom, int64_t clockNs) {
    // Over a tenth of a second at least: the device takes its buffer a
    // period at a time, and the callback runs when it does.
    constexpr int64_t kPaceSpanNs = 100'000'000;
    if (clockNs <= 0) return;
    if (paceRestart_.exchange(false, std::memory_order_acq_rel) || heardFrom < paceFrom_ || clockNs < paceClockNs_) {
        paceFrom_ = heardFrom;
        paceClockNs_ = clockNs;
        return;
    }
    if (clockNs - paceClockNs_ < kPaceSpanNs) return;
    const double pace = double(heardFrom - paceFrom_) * 1e9 / double(clockNs - paceClockNs_);
    // A device stalled, or one that has not begun to play what it was
    // primed with, says nothing of its clock.
    if (pace >= 0.5 * ringRate_ && pace <= 64.0 * ringRate_) heardPace_.store(pace, std::memory_order_relaxed);
    paceFrom_ = heardFrom;
    paceClockNs_ = clockNs;
}

void AudioSink::follow(uint64_t start, size_t frames) {
    const size_t rc = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    // The frames leaving the device while this block's callback runs: those
    // handed over as many frames before it as the device holds ahead of it.
    const uint64_t ahead = std::min<uint64_t>(output_.queuedAhead(), kHistoryFrames / 2);
    const uint64_t heardFrom = start > ahead ? start - ahead : 0;
    const uint64_t heardTo = heardFrom + frames;
    const uint64_t streamStart = streamStart_.load(std::memory_order_relaxed);

    // The newest block that began at or before heardFrom (or the oldest kept).
    const uint64_t oldest = recordCount_ > kBlockRecords ? recordCount_ - kBlockRecords : 0;
    uint64_t first = recordCount_ - 1;
    while (first > oldest && records_[size_t(first % kBlockRecords)].start > heardFrom) --first;

    const BlockRecord& at = records_[size_t(first % kBlockRecords)];
    const int64_t clockNs = output_.blockClockNs();
    if (heardFrom >= streamStart) {
        const uint64_t into = heardFrom > at.start ? std::min<uint64_t>(heardFrom - at.start, at.fromRing) : 0;
        publishHeard(at.ringEnd - (uint64_t(at.fromRing) - into) * rc, ring_ ? ring_->readCount() : 0, clockNs);
        measurePace(heardFrom, clockNs);
    } else {
        // Nothing of this run heard yet: its first sample is, once what the
        // device holds ahead of it has played.
        publishHeard(ringAtStart_.load(std::memory_order_relaxed), ring_ ? ring_->readCount() : 0,
                     clockNs > 0 ? clockNs + nsForFrames(streamStart - heardFrom) : 0);
    }

    // The tap: what has been heard since the last callback (each frame
    // once, however the device's account of its buffer varies between
    // callbacks), only audio from the ring, and only of this run of the
    // stream (what an earlier run handed over was dropped with it).
    const uint64_t from = std::max(followed_, streamStart);
    if (from >= heardTo) return;
    followed_ = heardTo;
    AudioTap* tap = tap_.load();
    if (!tap) return;
    while (first > oldest && records_[size_t(first % kBlockRecords)].start > from) --first;
    for (uint64_t i = first; i < recordCount_; ++i) {
        const BlockRecord& record = records_[size_t(i % kBlockRecords)];
        if (record.start >= heardTo) break;
        const uint64_t a = std::max(from, record.start);
        const uint64_t b = std::min(heardTo, record.start + record.fromRing);
        for (uint64_t k = a; k < b;) {
            const size_t pos = size_t(k % kHistoryFrames);
            const size_t n = size_t(std::min<uint64_t>(b - k, kHistoryFrames - pos));
            (*tap)(history_.get() + pos * rc, n, int(rc));
            k += n;
        }
    }
}
