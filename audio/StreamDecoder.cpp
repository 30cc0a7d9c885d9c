/*
 * Picks the decoder subclass for a codec and gives the subclasses a common exit for their PCM.
 * Decoded blocks go to deliver(), which sets up the converter when the source format calls for it,
 * converts into a buffer kept between calls and runs the callback on the calling thread.
 */
#include "audio/StreamDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

#include "audio/FfmpegStreamDecoder.h"
#include "audio/Mp3StreamDecoder.h"

namespace qln {

namespace {
constexpr size_t kInitialFrames = 8192;
}

StreamDecoder::StreamDecoder(int sampleRate, int channels, PcmCallback callback, const std::atomic<bool>* stop)
    : sampleRate_(sampleRate),
      channels_(channels),
      callback_(std::move(callback)),
      stop_(stop),
      converter_(sampleRate, channels),
      out_(size_t(channels) * kInitialFrames, 0.0f) {}

StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::create(StreamCodec codec, int sampleRate, int channels,
                                                     PcmCallback callback, const std::atomic<bool>* stop) {
    switch (codec) {
        case StreamCodec::Mp3:
        case StreamCodec::Unknown:
            return std::make_unique<Mp3StreamDecoder>(sampleRate, channels, std::move(callback), stop);
        case StreamCodec::Aac:
        case StreamCodec::Flac:
        case StreamCodec::Ogg:
        case StreamCodec::Opus:
            return std::make_unique<FfmpegStreamDecoder>(codec, sampleRate, channels, std::move(callback), stop);
    }
    return nullptr;
}

void StreamDecoder::addMetadata(const IcyTrackMeta& meta) {
    if (metadataHandler_) metadataHandler_(meta);
}

bool StreamDecoder::deliver(const uint8_t** planes, int frames, int rate, int format, const AVChannelLayout& layout) {
    // An empty block counts as delivered, so the decoder goes on instead of failing.
    if (frames <= 0 || rate <= 0) return true;
    // Asked for every non-empty block, because a stream can change its rate or layout on the way.
    if (converter_.needsConfigure(rate, format, layout) && !converter_.configure(rate, format, layout)) {
        fprintf(stderr, "[IcyStreamReader] Cannot convert %d Hz, %d ch audio (format %d)\n", rate, layout.nb_channels,
                format);
        return false;
    }
    size_t count;
    const float* samples;
    if (converter_.isConfigured()) {
        count = converter_.convert(planes, frames, out_);
        samples = out_.data();
    } else {
        // Already in the output format.
        count = size_t(frames);
        // The cast relies on interleaved float samples, all of them in plane 0.
        samples = reinterpret_cast<const float*>(planes[0]);
    }
    // The count is in frames, not floats: 1024 stereo frames are 2048 values. The next call may
    // overwrite out_, so the samples hold only during the callback. A conversion that yields
    // nothing is still a success.
    if (count > 0 && callback_) callback_(samples, count, channels_, sampleRate_);
    return true;
}

}  // namespace qln
