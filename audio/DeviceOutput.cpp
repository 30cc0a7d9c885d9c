#include "audio/DeviceOutput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "audio/DenormalGuard.h"
#include "audio/OutputStreamOpener.h"

DeviceOutput::DeviceOutput(int sourceRate, int sourceChannels, size_t maxFrames, Fill fill, void* context)
    : sourceRate_(sourceRate),
      sourceChannels_(sourceChannels),
      maxFrames_(maxFrames > 0 ? maxFrames : 1024),
      fill_(fill),
      context_(context),
      deviceRate_(sourceRate) {
    prepare(sourceRate_, sourceChannels_);
}

DeviceOutput::~DeviceOutput() {
    stop();
    close();
}

PaError DeviceOutput::open(PaDeviceIndex device, const PaDeviceInfo& info, unsigned long framesPerBuffer,
                           const char* logPrefix) {
    close();
    double rate = 0;
    int channels = 0;
    PaStream* stream = nullptr;
    PaError err = qln::openFloatOutputStream(&stream, device, info, sourceChannels_, sourceRate_, framesPerBuffer,
                                             &DeviceOutput::callback, this, logPrefix, &rate, &channels);
    if (err != paNoError) {
        std::fprintf(stderr, "%s Pa_OpenStream failed: %s\n", logPrefix, Pa_GetErrorText(err));
        return err;
    }
    if (!prepare(int(rate), channels)) {
        std::fprintf(stderr, "%s Cannot play %d Hz on a device running at %d Hz\n", logPrefix, sourceRate_, int(rate));
        Pa_CloseStream(stream);
        return paInvalidSampleRate;
    }
    stream_ = stream;
    return paNoError;
}

PaError DeviceOutput::start() {
    if (!stream_) return paBadStreamPtr;
    if (Pa_IsStreamActive(stream_) == 1) return paNoError;
    converter_.reset();
    return Pa_StartStream(stream_);
}

void DeviceOutput::stop() {
    if (!stream_ || Pa_IsStreamStopped(stream_) != 0) return;
    // Stopping drops what the device still holds on some hosts (ALSA through
    // PulseAudio among them): the stream runs on for its output latency
    // first, so that the last block handed over is heard.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    const double latency =
        info ? std::clamp(info->outputLatency + kPlayOutMarginSeconds, 0.0, kMaxPlayOutSeconds) : 0.0;
    if (Pa_IsStreamActive(stream_) == 1 && latency > 0) {
        // Silence meanwhile: what the owner would hand over now is dropped
        // by the stop, and a paused owner wants to keep it.
        playingOut_.store(true, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::duration<double>(latency));
    }
    Pa_StopStream(stream_);
    playingOut_.store(false, std::memory_order_release);
}

void DeviceOutput::close() {
    if (!stream_) return;
    Pa_CloseStream(stream_);
    stream_ = nullptr;
}

bool DeviceOutput::prepare(int deviceRate, int deviceChannels) {
    if (!converter_.configure(sourceRate_, sourceChannels_, deviceRate, deviceChannels, maxFrames_)) return false;
    deviceRate_ = deviceRate;
    return true;
}

int DeviceOutput::callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                           PaStreamCallbackFlags, void* self) {
    static_cast<DeviceOutput*>(self)->render(static_cast<float*>(output), size_t(frames));
    return paContinue;
}

void DeviceOutput::render(float* out, size_t frames) {
    // Filter tails decaying through the denormal range would cost hundreds of
    // cycles per sample after a stretch of silence.
    const DenormalGuard denormals;
    const size_t outChannels = size_t(converter_.outChannels());
    if (playingOut_.load(std::memory_order_acquire)) {
        std::memset(out, 0, frames * outChannels * sizeof(float));
        return;
    }
    if (converter_.isPassthrough()) {
        fill_(context_, out, frames);
    } else {
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(frames - done, converter_.maxOutFrames());
            const size_t k = converter_.inputFramesNeeded(n);
            if (k > 0) {
                fill_(context_, converter_.inputSlot(k), k);
                converter_.commitInput(k);
            }
            converter_.produce(out + done * outChannels, n);
            done += n;
        }
    }
    clipToFullScale(out, frames * outChannels);
}

// Loud masters, the resampler's overshoot and a volume above 1 all reach past
// full scale, so the output is limited as the very last step.
void DeviceOutput::clipToFullScale(float* samples, size_t count) {
    size_t i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    // Four at a time: the plain loop is not vectorised at every optimisation
    // level, and the callback should not pay for the clip. A NaN compares
    // unordered with itself: the mask clears it to 0 before the limits.
    const __m128 hi = _mm_set1_ps(1.0f), lo = _mm_set1_ps(-1.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(samples + i);
        const __m128 finite = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        _mm_storeu_ps(samples + i, _mm_min_ps(hi, _mm_max_ps(lo, finite)));
    }
#endif
    for (; i < count; ++i) {
        const float v = samples[i];
        samples[i] = v != v ? 0.0f : std::min(1.0f, std::max(-1.0f, v));
    }
}
