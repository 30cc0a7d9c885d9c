#pragma once

#include <cmath>
#include <cstddef>

// The five coefficients of one second-order section, already divided by a0.
// A default-constructed set is the identity.
struct BiquadCoeffs {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    bool operator==(const BiquadCoeffs& o) const {
        return b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && a1 == o.a1 && a2 == o.a2;
    }
    bool operator!=(const BiquadCoeffs& o) const { return !(*this == o); }

    // Audio EQ Cookbook designs in single precision. `slope` is the shelf
    // slope S, `q` the peaking Q. The callers keep the frequency below
    // Nyquist and Q, S and the rate positive.
    static BiquadCoeffs lowShelf(float freqHz, float gainDb, float slope, int rate);
    static BiquadCoeffs highShelf(float freqHz, float gainDb, float slope, int rate);
    static BiquadCoeffs peaking(float freqHz, float gainDb, float q, int rate);
    // Butterworth (Q = 1/sqrt 2) low- and high-pass, the halves of a
    // Linkwitz-Riley crossover when cascaded twice.
    static BiquadCoeffs butterworthLowPass(float freqHz, int rate);
    static BiquadCoeffs butterworthHighPass(float freqHz, int rate);

    // Magnitude response in dB at freqHz, evaluated in double precision.
    double responseDb(double freqHz, int rate) const;
};

// One second-order section in Direct Form I with the memory of two channel
// slots. It belongs to whoever processes with it (the audio thread in the
// chain); coefficients reach it from the GUI thread through the stages'
// published snapshots.
struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};

    void setCoefficients(const BiquadCoeffs& c) {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }
    // Zeroes the memory, keeps the coefficients.
    void clear();
    // False once a NaN or an infinity got into the memory: every later output
    // would be NaN until clear().
    bool hasFiniteState() const { return std::isfinite(x1[0] + x2[0] + y1[0] + y2[0] + x1[1] + x2[1] + y1[1] + y2[1]); }

    float step(float x, int slot) {
        const float y = b0 * x + b1 * x1[slot] + b2 * x2[slot] - a1 * y1[slot] - a2 * y2[slot];
        x2[slot] = x1[slot];
        x1[slot] = x;
        y2[slot] = y1[slot];
        y1[slot] = y;
        return y;
    }

    // Runs the section in place over `frames` samples `stride` apart, through
    // memory slot `slot`.
    void run(float* samples, size_t frames, size_t stride, int slot);
};
