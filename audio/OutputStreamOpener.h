#pragma once

#include <portaudio.h>

namespace qln {

// The depth of the device buffer the engine's and the cart wall's outputs
// ask for, in seconds. A busy machine (a build, a render, a heavy browser
// beside the player) keeps the sound server from running for tens of
// milliseconds at a time; a shallow buffer then runs dry and is heard as a
// dropout: 150 ms still did, now and then, beside a build, and 200 ms beside
// a build on every core and twice as many busy processes as cores. What
// drains it is not only our callback, which may run in real time (below),
// but the sound server's client thread inside this process and the server
// itself, which run as ordinary threads: the depth is what carries the sound
// over their stalls. Stop, pause,
// seek, a new track and the cart wall's fires drop what is queued (see
// DeviceOutput::abort()), so the depth does not make them slow. A track's
// end still plays out: a stop pressed in its last few hundred milliseconds
// (what the device holds and the end's lead) comes after it has ended.
inline constexpr double kRequestedOutputLatency = 0.4;

// The depth the engine's outputs opened from now on ask for: the constant
// above, unless a benchmark or test has set another with
// setRequestedOutputLatency() (to compare depths on one machine). Any thread.
double requestedOutputLatency();
// Seconds, 0.01 to 2; anything else goes back to kRequestedOutputLatency.
void setRequestedOutputLatency(double seconds);

// Whether the outputs' callback threads ask for real-time scheduling (where
// the system grants it; else they run on as they are), and at which
// priority: below the sound server's own (PulseAudio takes 5), which must
// run first to take what the callback hands it.
inline constexpr bool kRealtimeOutputThreads = true;
inline constexpr int kOutputThreadPriority = 4;
// What the outputs started from now on do: the constant above, unless a
// benchmark has set another (to compare on one machine). Any thread.
bool realtimeOutputThreads();
void setRealtimeOutputThreads(bool on);

// Opens a 32-bit float output stream on `device` with as many channels as
// asked for and the device has, at `rate`; when the device refuses that rate,
// once more at its own default rate (the caller then converts). Clipping is
// left to the caller; the stream asks for `latency` seconds of buffer and is
// primed by the callback. `logPrefix` heads the retry line ("[AudioSink]").
// On success `*rateOut` and `*channelsOut` say what was opened.
// Any thread that may call PortAudio; not the audio callback.
PaError openFloatOutputStream(PaStream** stream, PaDeviceIndex device, const PaDeviceInfo& info, int channels, int rate,
                              unsigned long framesPerBuffer, double latency, PaStreamCallback* callback,
                              void* userData, const char* logPrefix, double* rateOut, int* channelsOut);

}  // namespace qln
