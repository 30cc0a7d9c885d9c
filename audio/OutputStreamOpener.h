#pragma once

#include <portaudio.h>

namespace qln {

// The output latency asked of every device, in seconds.
inline constexpr double kRequestedOutputLatency = 0.04;

// Opens a 32-bit float output stream on `device` with as many channels as
// asked for and the device has, at `rate`; when the device refuses that rate,
// once more at its own default rate (the caller then converts). Clipping is
// left to the caller; the stream asks for kRequestedOutputLatency and is
// primed by the callback. `logPrefix` heads the retry line ("[AudioSink]").
// On success `*rateOut` and `*channelsOut` say what was opened.
// Any thread that may call PortAudio; not the audio callback.
PaError openFloatOutputStream(PaStream** stream, PaDeviceIndex device, const PaDeviceInfo& info, int channels, int rate,
                              unsigned long framesPerBuffer, PaStreamCallback* callback, void* userData,
                              const char* logPrefix, double* rateOut, int* channelsOut);

}  // namespace qln
