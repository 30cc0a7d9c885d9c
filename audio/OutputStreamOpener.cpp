#include "audio/OutputStreamOpener.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace qln {

namespace {
// The device is primed with blocks from the callback rather than with
// silence, so the first block played is the first block of audio.
constexpr PaStreamFlags kStreamFlags = paClipOff | paPrimeOutputBuffersUsingStreamCallback;

std::atomic<double> g_requestedLatency{kRequestedOutputLatency};
std::atomic<bool> g_realtimeThreads{kRealtimeOutputThreads};
}  // namespace

double requestedOutputLatency() {
    return g_requestedLatency.load(std::memory_order_relaxed);
}

void setRequestedOutputLatency(double seconds) {
    const bool sane = seconds >= 0.01 && seconds <= 2.0;
    g_requestedLatency.store(sane ? seconds : kRequestedOutputLatency, std::memory_order_relaxed);
}

bool realtimeOutputThreads() {
    return g_realtimeThreads.load(std::memory_order_relaxed);
}

void setRealtimeOutputThreads(bool on) {
    g_realtimeThreads.store(on, std::memory_order_relaxed);
}

PaError openFloatOutputStream(PaStream** stream, PaDeviceIndex device, const PaDeviceInfo& info, int channels, int rate,
                              unsigned long framesPerBuffer, double latency, PaStreamCallback* callback,
                              void* userData, const char* logPrefix, double* rateOut, int* channelsOut) {
    const int ch = std::max(1, std::min(info.maxOutputChannels, channels));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = ch;
    params.sampleFormat = paFloat32;
    // What a device reports as its low latency differs widely between hosts
    // and plug-ins: the owner says how deep a buffer it needs.
    params.suggestedLatency = latency;
    params.hostApiSpecificStreamInfo = nullptr;

    double openRate = rate;
    *stream = nullptr;
    PaError err = Pa_OpenStream(stream, nullptr, &params, openRate, framesPerBuffer, kStreamFlags, callback, userData);
    if (err != paNoError && info.defaultSampleRate > 0 && info.defaultSampleRate != openRate) {
        std::fprintf(stderr, "%s Retrying with device default rate %.0f Hz\n", logPrefix, info.defaultSampleRate);
        openRate = info.defaultSampleRate;
        *stream = nullptr;
        err = Pa_OpenStream(stream, nullptr, &params, openRate, framesPerBuffer, kStreamFlags, callback, userData);
    }
    *rateOut = openRate;
    *channelsOut = ch;
    return err;
}

}  // namespace qln
