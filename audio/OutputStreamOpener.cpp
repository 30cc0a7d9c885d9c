#include "audio/OutputStreamOpener.h"

#include <algorithm>
#include <cstdio>

namespace qln {

PaError openFloatOutputStream(PaStream** stream, PaDeviceIndex device, const PaDeviceInfo& info, int channels,
                              int rate, unsigned long framesPerBuffer, PaStreamCallback* callback, void* userData,
                              const char* logPrefix, double* rateOut, int* channelsOut) {
    const int ch = std::max(1, std::min(info.maxOutputChannels, channels));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = ch;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info.defaultLowOutputLatency;
    params.hostApiSpecificStreamInfo = nullptr;

    double openRate = rate;
    *stream = nullptr;
    PaError err = Pa_OpenStream(stream, nullptr, &params, openRate, framesPerBuffer, paClipOff, callback, userData);
    if (err != paNoError && info.defaultSampleRate > 0 && info.defaultSampleRate != openRate) {
        std::fprintf(stderr, "%s Retrying with device default rate %.0f Hz\n", logPrefix, info.defaultSampleRate);
        openRate = info.defaultSampleRate;
        *stream = nullptr;
        err = Pa_OpenStream(stream, nullptr, &params, openRate, framesPerBuffer, paClipOff, callback, userData);
    }
    *rateOut = openRate;
    *channelsOut = ch;
    return err;
}

}  // namespace qln
