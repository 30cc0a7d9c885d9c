#include "audio/AudioSink.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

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

int paCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
               void* user) {
    static_cast<AudioSink*>(user)->render(static_cast<float*>(output), size_t(frames));
    return paContinue;
}

inline void flushDenormals() {
#if defined(__SSE__) || defined(__x86_64__)
    // FTZ and DAZ: denormals in filter tails would cost hundreds of cycles each.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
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
      ringRate_(sampleRate) {}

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
    if (stream_) {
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

    double rate = 0;
    int ch = 0;
    PaStream* stream = nullptr;
    PaError err = qln::openFloatOutputStream(&stream, device, *info, channels_, sampleRate_,
                                        (unsigned long)framesPerBuffer_, paCallback, this, "[AudioSink]", &rate, &ch);
    if (err != paNoError) {
        fprintf(stderr, "[AudioSink] Pa_OpenStream failed: %s\n", Pa_GetErrorText(err));
        return false;
    }
    if (!prepareOutput(int(rate), ch)) {
        fprintf(stderr, "[AudioSink] Cannot play %d Hz on a device running at %d Hz\n", ringRate_, int(rate));
        Pa_CloseStream(stream);
        return false;
    }
    stream_ = stream;
    channels_ = ch;
    sampleRate_ = int(rate);
    fprintf(stderr, "[AudioSink] Opened: %s (%d Hz, %d ch)\n", deviceName_.c_str(), sampleRate_, channels_);
    return true;
}

bool AudioSink::prepareOutput(int deviceRate, int deviceChannels) {
    const int ringChannels = ring_ ? ring_->channels() : deviceChannels;
    if (!converter_.configure(ringRate_, ringChannels, deviceRate, deviceChannels, size_t(framesPerBuffer_)))
        return false;
    if (deviceRate != ringRate_)
        fprintf(stderr, "[AudioSink] Resampling %d Hz to the device's %d Hz\n", ringRate_, deviceRate);
    if (deviceChannels < ringChannels)
        fprintf(stderr, "[AudioSink] Mixing %d channels down to the device's %d\n", ringChannels, deviceChannels);
    channels_ = std::min(deviceChannels, ringChannels);
    sampleRate_ = deviceRate;
    return true;
}

bool AudioSink::start() {
    if (!stream_) return false;
    if (running_.load()) return true;
    converter_.reset();
    const PaError err = Pa_StartStream(static_cast<PaStream*>(stream_));
    if (err != paNoError) {
        fprintf(stderr, "[AudioSink] Pa_StartStream failed: %s\n", Pa_GetErrorText(err));
        return false;
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void AudioSink::stop() {
    if (!stream_ || !running_.load()) return;
    // Lets the queued buffers play out, then the callback no longer runs.
    Pa_StopStream(static_cast<PaStream*>(stream_));
    running_.store(false, std::memory_order_release);
    if (ring_) ring_->honourFlush();
}

void AudioSink::close() {
    if (!stream_) return;
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    stream_ = nullptr;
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

void AudioSink::render(float* out, size_t frames) {
    callbackEpoch_.fetch_add(1);
    flushDenormals();
    size_t outChannels = size_t(converter_.outChannels());
    if (converter_.isPassthrough()) {
        size_t fromRing = 0;
        renderRingBlock(out, frames, fromRing);
        outChannels = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    } else {
        size_t done = 0;
        while (done < frames) {
            const size_t n = std::min(frames - done, converter_.maxOutFrames());
            const size_t k = converter_.inputFramesNeeded(n);
            size_t fromRing = 0;
            if (k > 0) {
                renderRingBlock(converter_.inputSlot(k), k, fromRing);
                converter_.commitInput(k);
            }
            converter_.produce(out + done * outChannels, n);
            done += n;
        }
    }
    clipToFullScale(out, frames * outChannels);
    callbackEpoch_.fetch_add(1);
}

// Loud masters, the resampler's overshoot and a volume above 1 all reach past
// full scale. Where the device or PortAudio turns floats into integers such a
// sample would wrap to the opposite full scale (a loud click of the wrong
// sign), so the output is limited to [-1, 1] as the very last step. Levels and
// the tap see the block before this, so an overload still shows on the meters.
void AudioSink::clipToFullScale(float* samples, size_t count) {
    size_t i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    // Four at a time: the plain loop is not vectorised at every optimisation
    // level, and the callback should not pay for the clip.
    const __m128 hi = _mm_set1_ps(1.0f), lo = _mm_set1_ps(-1.0f);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(samples + i, _mm_min_ps(hi, _mm_max_ps(lo, _mm_loadu_ps(samples + i))));
#endif
    for (; i < count; ++i) samples[i] = std::min(1.0f, std::max(-1.0f, samples[i]));
}

void AudioSink::renderRingBlock(float* buf, size_t frames, size_t& framesFromRing) {
    const size_t rc = ring_ ? size_t(ring_->channels()) : size_t(channels_);
    const size_t total = frames * rc;
    const size_t got = ring_ ? ring_->read(buf, total) : 0;
    const size_t f = got / rc;
    framesFromRing = f;
    // An underrun plays silence; nothing is repeated.
    if (f * rc < total) std::memset(buf + f * rc, 0, (total - f * rc) * sizeof(float));

    if (f > 0) {
        if (DspChain* dsp = dsp_.load(std::memory_order_acquire)) dsp->process(buf, f);
    }
    const float gain = volume_.load(std::memory_order_relaxed);
    if (gain != 1.0f) {
        for (size_t i = 0; i < total; ++i) buf[i] *= gain;
    }
    if (f == 0) return;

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
