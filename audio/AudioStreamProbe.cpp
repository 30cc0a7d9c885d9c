#include "audio/AudioStreamProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <string>

namespace {

// The names of every audio decoder this FFmpeg has: the probe's whitelist.
// A stream whose decoder is not on it keeps its header's parameters.
const std::string& audioDecoders() {
    static const std::string names = [] {
        std::string list;
        void* at = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&at)) {
            if (!av_codec_is_decoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO) continue;
            if (!list.empty()) list += ',';
            list += codec->name;
        }
        return list;
    }();
    return names;
}

}  // namespace

int AudioStreamProbe::findStreamInfo(AVFormatContext* format) {
    const int err = av_opt_set(format, "codec_whitelist", audioDecoders().c_str(), 0);
    if (err < 0) return err;
    return avformat_find_stream_info(format, nullptr);
}
