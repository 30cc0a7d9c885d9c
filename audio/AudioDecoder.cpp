/*
 * Holds what the decoding back-ends share: a loop that collects a whole file through the virtual
 * decode(), and a log line builder.
 */
#include "audio/AudioDecoder.h"

#include <cstdarg>
#include <cstdio>

AudioDecoder::AudioDecoder(int sampleRate, int channels, std::string component)
    : sampleRate_(sampleRate), channels_(channels), component_(std::move(component)) {}

AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::decodeAll(std::vector<float>& out) {
    if (!isOpen()) return false;
    for (;;) {
        const Step step = decode();
        if (step == Step::Cancelled) return false;
        // Appended before the End check because the last step can still carry frames. PCM gathered
        // before a cancel stays in out.
        out.insert(out.end(), samples(), samples() + frames() * size_t(channels_));
        if (step == Step::End) return true;
    }
}

void AudioDecoder::log(const char* format, ...) const {
    // One write per line, so lines from several threads do not interleave.
    char line[1024];
    int n = std::snprintf(line, sizeof line, "[%s] ", component_.c_str());
    // A prefix that fails or does not fit is overwritten by the message.
    if (n < 0 || size_t(n) >= sizeof line) n = 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - size_t(n), format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
}
