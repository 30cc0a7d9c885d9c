#pragma once

#include <cstddef>
#include <vector>

// Turns the ring's PCM into the format the output device actually opened
// with: another sample rate (cubic interpolation) and/or fewer channels
// (a mono device gets the average of the channels; otherwise the first ones
// are kept). All memory is reserved by configure(); feeding and producing
// never allocate, so both run on the audio thread.
//
// Use per block of n output frames: k = inputFramesNeeded(n); write k input
// frames to inputSlot(k); commitInput(k); produce(out, n).
class OutputConverter {
public:
    // GUI thread, while no callback runs. False for a format it cannot serve.
    bool configure(int inRate, int inChannels, int outRate, int outChannels, size_t maxOutFrames);
    // True when the device takes the ring's format as it is.
    bool isPassthrough() const { return passthrough_; }
    size_t maxOutFrames() const { return maxOut_; }
    int inChannels() const { return inCh_; }
    int outChannels() const { return outCh_; }
    // Forgets buffered input, e.g. before the stream starts again.
    void reset();

    size_t inputFramesNeeded(size_t outFrames) const;
    float* inputSlot(size_t frames);
    void commitInput(size_t frames);
    void produce(float* out, size_t outFrames);

private:
    float mixed(size_t frame, int outChannel) const;

    bool passthrough_ = true;
    int inCh_ = 2;
    int outCh_ = 2;
    double step_ = 1.0;  // input frames per output frame
    size_t maxOut_ = 0;
    std::vector<float> fifo_;  // interleaved input frames, reserved once
    size_t fifoFrames_ = 0;    // capacity in frames
    size_t count_ = 0;         // frames held
    double pos_ = 1.0;         // where the next output frame is read
};
