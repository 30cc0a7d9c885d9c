#include "audio/AudioSink.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/DspChain.h"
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
          this) {}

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

    const PaError err = output_.open(device, *info, (unsigned long)framesPerBuffer_, "[AudioSink]");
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
    // Lets what the device holds play out, then the callback no longer runs.
    output_.stop();
    running_.store(false, std::memory_order_release);
    if (ring_) ring_->honourFlush();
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
    const uint64_t seq = levelSeq_.load(std::memory_order_acquire);
    if (seq == lastSeq) return false;
    const uint64_t bits = levelBits_.load(std::memory_order_relaxed);
    const uint32_t a = uint32_t(bits >> 32), b = uint32_t(bits);
    std::memcpy(&leftDb, &a, 4);
    std::memcpy(&rightDb, &b, 4);
    lastSeq = seq;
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
    framesTaken_.fetch_add(frames, std::memory_order_relaxed);
    // An underrun plays silence; nothing is repeated. So does a stream kept
    // running between tracks.
    if (f * rc < total) {
        std::memset(buf + f * rc, 0, (total - f * rc) * sizeof(float));
        if (feeding_.load(std::memory_order_acquire)) underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    if (f == 0) return;

    if (DspChain* dsp = dsp_.load(std::memory_order_acquire)) dsp->process(buf, f);
    const float gain = volume_.load(std::memory_order_relaxed);
    if (gain != 1.0f) {
        for (size_t i = 0; i < f * rc; ++i) buf[i] *= gain;
    }

    float left = 0.0f, right = 0.0f;
    if (rc >= 2) {
        for (size_t i = 0; i < f; ++i) {
            left = std::max(left, std::fabs(buf[i * rc]));
            right = std::max(right, std::fabs(buf[i * rc + 1]));
        }
    } else {
        for (size_t i = 0; i < f; ++i) left = std::max(left, std::fabs(buf[i]));
        right = left;
    }
    levelBits_.store(packLevels(peakToDb(left), peakToDb(right)), std::memory_order_relaxed);
    levelSeq_.fetch_add(1, std::memory_order_release);

    if (AudioTap* tap = tap_.load()) (*tap)(buf, f, int(rc));
}
