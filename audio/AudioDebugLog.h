#pragma once

namespace qln {

// What reaches the terminal from the audio side. Without QUILLON_AUDIO_DEBUG
// (or with it empty or "0") the terminal shows the program's own
// "[Component]" lines only: the libraries' own output (FFmpeg's, PortAudio's
// probing, see PortAudioProbeLog) and the stream decoders' running figures
// are for whoever debugs the audio and show only with it set.
//
// Threads: any.
class AudioDebugLog {
public:
    // QUILLON_AUDIO_DEBUG asks for the audio libraries' output; read once.
    static bool enabled();
    // Keeps FFmpeg's own log lines off the terminal unless enabled(). Called
    // by every user of FFmpeg before its first use; only the first call acts.
    static void quietFfmpeg();
};

}  // namespace qln
