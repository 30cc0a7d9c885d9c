#include "audio/OutputConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool OutputConverter::configure(int inRate, int inChannels, int outRate, int outChannels, size_t maxOutFrames) {
    if (inRate <= 0 || outRate <= 0 || inChannels < 1 || outChannels < 1 || maxOutFrames == 0) return false;
    // Beyond these ratios the output would be no more than noise or silence.
    if (inRate > outRate * 16 || outRate > inRate * 16) return false;
    inCh_ = inChannels;
    outCh_ = std::min(outChannels, inChannels);
    step_ = double(inRate) / double(outRate);
    maxOut_ = maxOutFrames;
    passthrough_ = inRate == outRate && outChannels >= inChannels;
    // One block's worth of input plus the interpolation neighbours and slack.
    fifoFrames_ = size_t(std::ceil(double(maxOutFrames) * step_)) + 16;
    fifo_.assign(fifoFrames_ * size_t(inCh_), 0.0f);
    reset();
    return true;
}

void OutputConverter::reset() {
    // One silent frame ahead of the first real one serves as its left neighbour.
    std::fill(fifo_.begin(), fifo_.end(), 0.0f);
    count_ = 1;
    pos_ = 1.0;
}

size_t OutputConverter::inputFramesNeeded(size_t outFrames) const {
    if (outFrames == 0) return 0;
    const double last = pos_ + double(outFrames - 1) * step_;
    const size_t need = size_t(std::floor(last)) + 3;  // frames i-1 .. i+2 of the last output
    return need > count_ ? std::min(need - count_, fifoFrames_ - count_) : 0;
}

float* OutputConverter::inputSlot(size_t frames) {
    (void)frames;
    return fifo_.data() + count_ * size_t(inCh_);
}

void OutputConverter::commitInput(size_t frames) {
    count_ = std::min(fifoFrames_, count_ + frames);
}

float OutputConverter::mixed(size_t frame, int outChannel) const {
    const float* f = fifo_.data() + frame * size_t(inCh_);
    if (outCh_ == 1 && inCh_ > 1) {
        float sum = 0.0f;
        for (int c = 0; c < inCh_; ++c) sum += f[c];
        return sum / float(inCh_);
    }
    return f[outChannel];
}

void OutputConverter::produce(float* out, size_t outFrames) {
    for (size_t j = 0; j < outFrames; ++j) {
        const size_t i = size_t(pos_);
        const float t = float(pos_ - double(i));
        for (int c = 0; c < outCh_; ++c) {
            if (i + 2 >= count_) {  // starved: never read past what is held
                out[j * size_t(outCh_) + size_t(c)] = 0.0f;
                continue;
            }
            const float ym1 = mixed(i - 1, c), y0 = mixed(i, c), y1 = mixed(i + 1, c), y2 = mixed(i + 2, c);
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
            out[j * size_t(outCh_) + size_t(c)] = ((c3 * t + c2) * t + c1) * t + y0;
        }
        pos_ += step_;
    }
    // Keep the frame before the read position as the next left neighbour.
    const size_t base = size_t(pos_);
    const size_t drop = std::min(base > 0 ? base - 1 : 0, count_);
    if (drop > 0) {
        std::memmove(fifo_.data(), fifo_.data() + drop * size_t(inCh_),
                     (count_ - drop) * size_t(inCh_) * sizeof(float));
        count_ -= drop;
        pos_ -= double(drop);
    }
}
