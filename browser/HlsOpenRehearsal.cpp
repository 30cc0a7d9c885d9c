/*
 * Runs FFmpeg's open and probe on an address for the requests they cause and throws the result
 * away, so errors just end the run.
 */
#include "browser/HlsOpenRehearsal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "audio/AudioDebugLog.h"

namespace qln {

HlsOpenRehearsal::HlsOpenRehearsal(const QByteArray& url) : url_(url) {}

void HlsOpenRehearsal::run() {
    AudioDebugLog::quietFfmpeg();
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return;
    // Set before the open because that call blocks: FFmpeg polls this callback while it waits, and
    // 1 makes it give up.
    format->interrupt_callback.opaque = this;
    format->interrupt_callback.callback = [](void* opaque) {
        return static_cast<HlsOpenRehearsal*>(opaque)->interrupted_.load() ? 1 : 0;
    };
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,tcp,crypto", 0);
    const int opened = avformat_open_input(&format, url_.constData(), nullptr, &options);  // frees it on failure
    av_dict_free(&options);
    if (opened < 0) return;
    avformat_find_stream_info(format, nullptr);
    avformat_close_input(&format);
}

}  // namespace qln
