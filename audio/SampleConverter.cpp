/*
 * Wraps a libswresample context that turns decoded frames into interleaved float. A caller asks
 * needsConfigure() about its input format, runs configure() when told to, then convert() for the
 * audio and drain() to collect what the resampler still holds. The stored rate, format and layout
 * describe the live context, so clear() drops them together with it.
 */
#include "audio/SampleConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

SampleConverter::SampleConverter(int outRate, int outChannels) : outRate_(outRate), outChannels_(outChannels) {}

SampleConverter::~SampleConverter() {
    clear();
}

void SampleConverter::clear() {
    swr_free(&swr_);
    if (inLayout_) {
        av_channel_layout_uninit(inLayout_);
        delete inLayout_;
        inLayout_ = nullptr;
    }
    inRate_ = 0;
    inFormat_ = -1;
}

bool SampleConverter::configure(int inRate, int inFormat, const AVChannelLayout& inLayout) {
    clear();
    AVChannelLayout in{};
    // A layout without a usable channel order is replaced by FFmpeg's default for its channel
    // count.
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&inLayout) == 0)
        av_channel_layout_default(&in, inLayout.nb_channels);
    else if (av_channel_layout_copy(&in, &inLayout) < 0)
        return false;
    AVChannelLayout out{};
    av_channel_layout_default(&out, outChannels_ == 1 ? 1 : 2);

    int err = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, outRate_, &in, static_cast<AVSampleFormat>(inFormat),
                                  inRate, 0, nullptr);
    // One row per output, one column per input: both sides take the mono sample at gain 1.0. The
    // matrix has to be set before swr_init().
    if (err >= 0 && in.nb_channels == 1 && out.nb_channels == 2) {
        const double matrix[2] = {1.0, 1.0};
        err = swr_set_matrix(swr_, matrix, 1);
    }
    if (err >= 0) err = swr_init(swr_);
    if (err < 0) {
        av_channel_layout_uninit(&in);
        clear();
        return false;
    }
    inLayout_ = new AVChannelLayout(in);  // takes over in's storage
    inRate_ = inRate;
    inFormat_ = inFormat;
    return true;
}

void SampleConverter::reset() {
    if (!swr_) return;
    // configure() starts with clear(), which frees inLayout_, so it must be handed a copy.
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, inLayout_);
    configure(inRate_, inFormat_, layout);
    av_channel_layout_uninit(&layout);
}

bool SampleConverter::needsConfigure(int inRate, int inFormat, const AVChannelLayout& inLayout) const {
    if (!swr_)
        return !(inRate == outRate_ && inLayout.nb_channels == outChannels_ && inFormat == AV_SAMPLE_FMT_FLT);
    if (inRate != inRate_ || inFormat != inFormat_) return true;
    if (inLayout.nb_channels != inLayout_->nb_channels) return true;
    // configure() replaced an unspecified order with a default layout, so for such input the
    // channel count checked above is enough.
    return inLayout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_compare(&inLayout, inLayout_) != 0;
}

size_t SampleConverter::convert(const uint8_t** in, int inFrames, std::vector<float>& out) {
    if (!swr_ || inFrames <= 0) return 0;
    // Rounded up so the output has room for the last partial frame: with an empty delay line, 1024
    // frames at 48,000 Hz make 940.8 at 44,100 Hz, so room is 941.
    const int64_t room = av_rescale_rnd(swr_get_delay(swr_, inRate_) + inFrames, outRate_, inRate_, AV_ROUND_UP);
    if (size_t(room) * size_t(outChannels_) > out.size()) out.resize(size_t(room) * size_t(outChannels_));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int converted = swr_convert(swr_, outPlanes, int(room), in, inFrames);
    return converted > 0 ? size_t(converted) : 0;
}

size_t SampleConverter::drain(std::vector<float>& out, size_t already) {
    if (!swr_) return already;
    const int pending = swr_get_out_samples(swr_, 0);
    if (pending <= 0) return already;
    const size_t need = (already + size_t(pending)) * size_t(outChannels_);
    if (need > out.size()) out.resize(need);
    // Taken after the resize, which may move the storage. `already` counts frames, hence the
    // scaling to samples.
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data() + already * size_t(outChannels_))};
    const int converted = swr_convert(swr_, outPlanes, pending, nullptr, 0);
    return already + (converted > 0 ? size_t(converted) : 0);
}
