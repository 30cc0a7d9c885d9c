#include "audio/OutputStreamOpener.h"

#include <algorithm>
#include <cstdio>

namespace qln {

namespace {
// The device is primed with blocks from the callback rather than with
// silence, so the first block played is the first block of audio.
constexpr PaStreamFlags kStreamFlags = paClipOff | paPrimeOutputBuffersUsingStreamCallback;
}  // namespace

PaError openFloatOutputStream(PaStream** stream, PaDeviceIndex device, const PaDeviceInfo& info, int channels, int rate,
                              unsigned long framesPerBuffer, PaStreamCallback* callback, void* userData,
                              const char* logPrefix, double* rateOut, int* channelsOut) {
    const int ch = std::max(1, std::min(info.maxOutputChannels, channels));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = ch;
    params.sampleFormat = paFloat32;
    // What a device reports as its low latency differs widely between hosts
    // and plug-ins: a fixed request keeps play, pause and seek prompt and
    // still leaves the callback room on a loaded machine.
    params.suggestedLatency = kRequestedOutputLatency;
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
