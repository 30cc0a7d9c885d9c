/*
 * Turns one environment variable into a yes or no that is fixed at the first call, and silences
 * FFmpeg's process-wide log when the answer is no.
 */
#include "audio/AudioDebugLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qln {

bool AudioDebugLog::enabled() {
    static const bool on = [] {
        const char* debug = std::getenv("QUILLON_AUDIO_DEBUG");
        return debug && *debug && std::strcmp(debug, "0") != 0;
    }();
    return on;
}

void AudioDebugLog::quietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!enabled()) av_log_set_level(AV_LOG_QUIET);
    });
}

}  // namespace qln
