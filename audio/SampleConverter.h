#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;
struct AVChannelLayout;

// Converts decoded audio in any FFmpeg sample format, channel layout and rate
// into interleaved 32-bit float at a fixed rate and channel count (mono or
// stereo), with libswresample. A mono input plays at its own level on both
// sides of a stereo output, not 3 dB down as the default matrix would have it.
//
// Threads: one thread at a time (the owning decoder's caller serialises).
class SampleConverter {
public:
    SampleConverter(int outRate, int outChannels);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Sets the converter up for this input; false (and unconfigured) when
    // libswresample cannot convert it. inFormat is an AVSampleFormat.
    bool configure(int inRate, int inFormat, const AVChannelLayout& inLayout);
    bool isConfigured() const { return swr_ != nullptr; }
    // Frees the converter: input in the output format then passes unconverted.
    void clear();
    // Forgets the samples held in the converter's delay line (after a seek).
    void reset();
    // True when input in this format needs another configure() first (also
    // when no converter is set up and the input is not in the output format).
    bool needsConfigure(int inRate, int inFormat, const AVChannelLayout& inLayout) const;
    int inRate() const { return inRate_; }

    // Converts inFrames frames (one pointer per plane) into out from its start,
    // growing out when they convert to more than it holds; returns the frames.
    size_t convert(const uint8_t** in, int inFrames, std::vector<float>& out);
    // Appends what the delay line still holds after the `already` frames in
    // out; returns the frames now in out.
    size_t drain(std::vector<float>& out, size_t already);

private:
    int outRate_;
    int outChannels_;
    SwrContext* swr_ = nullptr;
    // The input format the converter was configured for.
    int inRate_ = 0;
    int inFormat_ = -1;
    AVChannelLayout* inLayout_ = nullptr;
};
