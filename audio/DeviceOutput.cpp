#include "audio/DeviceOutput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "audio/DenormalGuard.h"
#include "audio/OutputStreamOpener.h"
#include "platform/RealtimeThread.h"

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
    abort();
    close();
}

PaError DeviceOutput::open(PaDeviceIndex device, const PaDeviceInfo& info, unsigned long framesPerBuffer,
                           double latency, const char* logPrefix) {
    close();
    double rate = 0;
    int channels = 0;
    PaStream* stream = nullptr;
    PaError err = qln::openFloatOutputStream(&stream, device, info, sourceChannels_, sourceRate_, framesPerBuffer,
                                             latency, &DeviceOutput::callback, this, logPrefix, &rate, &channels);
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
    const PaStreamInfo* opened = Pa_GetStreamInfo(stream_);
    streamLatency_ = opened ? std::clamp(opened->outputLatency, 0.0, kMaxPlayOutSeconds) : latency;
    return paNoError;
}

PaError DeviceOutput::start() {
    if (!stream_) return paBadStreamPtr;
    if (Pa_IsStreamActive(stream_) == 1) return paNoError;
    converter_.reset();
    schedulingAsked_ = false;
    return Pa_StartStream(stream_);
}

void DeviceOutput::abort() {
    if (!stream_ || Pa_IsStreamStopped(stream_) != 0) return;
    Pa_AbortStream(stream_);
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

int DeviceOutput::callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                           PaStreamCallbackFlags flags, void* self) {
    auto* out = static_cast<DeviceOutput*>(self);
    if (!out->schedulingAsked_) {
        // The sound server waits for what the callback hands it: on a busy
        // machine an ordinary thread may be kept from running for longer
        // than the device's buffer lasts.
        out->schedulingAsked_ = true;
        if (qln::realtimeOutputThreads()) qln::makeCurrentThreadRealtime(qln::kOutputThreadPriority);
    }
    // The device ran dry before this block: whatever fed it came too late.
    if (flags & paOutputUnderflow) out->underflows_.fetch_add(1, std::memory_order_relaxed);
    out->noteBlockTime(time);
    out->render(static_cast<float*>(output), size_t(frames));
    return paContinue;
}

void DeviceOutput::noteBlockTime(const PaStreamCallbackTimeInfo* time) {
    // The host says when the block's first frame leaves the device; where it
    // does not, the block is taken to wait behind a full buffer.
    double ahead = streamLatency_;
    if (time && time->outputBufferDacTime > 0 && time->outputBufferDacTime >= time->currentTime)
        ahead = time->outputBufferDacTime - time->currentTime;
    ahead = std::clamp(ahead, 0.0, kMaxQueuedSeconds);
    queuedAhead_ = uint64_t(ahead * double(sourceRate_) + 0.5);
    blockClockNs_ = clockNs();
}

int64_t DeviceOutput::clockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DeviceOutput::render(float* out, size_t frames) {
    // Filter tails decaying through the denormal range would cost hundreds of
    // cycles per sample after a stretch of silence.
    const DenormalGuard denormals;
    const size_t outChannels = size_t(converter_.outChannels());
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
