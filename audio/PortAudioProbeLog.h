#pragma once

namespace qln {

// PortAudio's first start probes every back-end it was built with: ALSA
// prints a line for each absent card or plug-in, and JACK tries to reach (and
// start) a server that is not there. None of it is ours or actionable, so it
// is kept off the terminal; the program's own "[Component]" lines stay.
// Setting QUILLON_AUDIO_DEBUG (to anything but empty or "0") lets it through.
//
// Call once on the GUI thread before PortAudio is initialised.
class PortAudioProbeLog {
public:
    // Quiets ALSA's error handler and JACK's error and info output, and keeps
    // JACK from starting a server, unless QUILLON_AUDIO_DEBUG asks for them.
    // Returns whether it quieted them.
    static bool quietUnlessDebugging();
};

}  // namespace qln
