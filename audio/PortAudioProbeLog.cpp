#include "audio/PortAudioProbeLog.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>

#include "audio/AudioDebugLog.h"

namespace qln {

namespace {

void silentAlsa(const char*, int, const char*, int, const char*, ...) {}

void silentJack(const char*) {}

}  // namespace

bool PortAudioProbeLog::quietUnlessDebugging() {
    if (AudioDebugLog::enabled()) return false;
    snd_lib_error_set_handler(&silentAlsa);
    jack_set_error_function(&silentJack);
    jack_set_info_function(&silentJack);
    // A user's running JACK server is still found; none is started for a probe.
    setenv("JACK_NO_START_SERVER", "1", 0);
    return true;
}

}  // namespace qln
