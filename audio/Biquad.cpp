/*
 * Turns a frequency, a gain and a width into the coefficients of a second-order filter section,
 * and runs such sections over audio in place. The design functions are pure: each divides by its
 * own a0, so the running filter needs no division. Processing carries two past inputs and outputs
 * per slot from one block to the next, while the response calculation reads coefficients alone and
 * leaves that memory untouched.
 */
#include "audio/Biquad.h"

#include <cmath>
#include <complex>

namespace {

constexpr float kTwoPi = 6.2831855f;

// The shelf's alpha term; a slope above 1 with a large gain would take the
// square root of a negative number, so the radicand is held at zero or above.
float shelfAlpha(float s, float A, float slope) {
    // At 24 dB, A is about 3.98, so a slope of 2 gives 4.23 * -0.5 + 2 = -0.12, which is held at
    // 0.
    const float radicand = (A + 1.0f / A) * (1.0f / slope - 1.0f) + 2.0f;
    return (s / 2.0f) * std::sqrt(radicand > 0.0f ? radicand : 0.0f);
}

}  // namespace

BiquadCoeffs BiquadCoeffs::lowShelf(float freqHz, float gainDb, float slope, int rate) {
    const float w0 = kTwoPi * freqHz / float(rate);
    const float s = std::sin(w0), c = std::cos(w0);
    // Dividing by 40 rather than 20 makes A the square root of the linear gain: the shelf settles
    // at A * A at 0 Hz, so 6 dB gives A of about 1.41 and a gain near 2.
    const float A = std::pow(10.0f, gainDb / 40.0f), sqrtA = std::sqrt(A);
    const float k = 2.0f * sqrtA * shelfAlpha(s, A, slope);
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + k;
    BiquadCoeffs r;
    r.b0 = A * ((A + 1.0f) - (A - 1.0f) * c + k) / a0;
    r.b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    r.b2 = A * ((A + 1.0f) - (A - 1.0f) * c - k) / a0;
    r.a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    r.a2 = ((A + 1.0f) + (A - 1.0f) * c - k) / a0;
    return r;
}

BiquadCoeffs BiquadCoeffs::highShelf(float freqHz, float gainDb, float slope, int rate) {
    const float w0 = kTwoPi * freqHz / float(rate);
    const float s = std::sin(w0), c = std::cos(w0);
    const float A = std::pow(10.0f, gainDb / 40.0f), sqrtA = std::sqrt(A);
    const float k = 2.0f * sqrtA * shelfAlpha(s, A, slope);
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + k;
    BiquadCoeffs r;
    r.b0 = A * ((A + 1.0f) + (A - 1.0f) * c + k) / a0;
    r.b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    r.b2 = A * ((A + 1.0f) + (A - 1.0f) * c - k) / a0;
    r.a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    r.a2 = ((A + 1.0f) - (A - 1.0f) * c - k) / a0;
    return r;
}

BiquadCoeffs BiquadCoeffs::peaking(float freqHz, float gainDb, float q, int rate) {
    const float w0 = kTwoPi * freqHz / float(rate);
    const float s = std::sin(w0), c = std::cos(w0);
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha / A;
    BiquadCoeffs r;
    r.b0 = (1.0f + alpha * A) / a0;
    r.b1 = -2.0f * c / a0;
    // Both are -2c / a0. At 0 dB, A is 1 and the other pairs match too, so the section passes its
    // input unchanged.
    r.a1 = r.b1;
    r.b2 = (1.0f - alpha * A) / a0;
    r.a2 = (1.0f - alpha / A) / a0;
    return r;
}

BiquadCoeffs BiquadCoeffs::butterworthLowPass(float freqHz, int rate) {
    const float w0 = kTwoPi * freqHz / float(rate);
    const float c = std::cos(w0), alpha = std::sin(w0) / 1.4142135f;
    const float a0 = 1.0f + alpha;
    BiquadCoeffs r;
    r.b0 = ((1.0f - c) / 2.0f) / a0;
    r.b1 = (1.0f - c) / a0;
    r.b2 = r.b0;
    r.a1 = -2.0f * c / a0;
    r.a2 = (1.0f - alpha) / a0;
    return r;
}

BiquadCoeffs BiquadCoeffs::butterworthHighPass(float freqHz, int rate) {
    const float w0 = kTwoPi * freqHz / float(rate);
    const float c = std::cos(w0), alpha = std::sin(w0) / 1.4142135f;
    const float a0 = 1.0f + alpha;
    BiquadCoeffs r;
    // b0 + b1 + b2 is zero, so a constant offset is removed once the filter settles.
    r.b0 = ((1.0f + c) / 2.0f) / a0;
    r.b1 = -(1.0f + c) / a0;
    r.b2 = r.b0;
    r.a1 = -2.0f * c / a0;
    r.a2 = (1.0f - alpha) / a0;
    return r;
}

double BiquadCoeffs::responseDb(double freqHz, int rate) const {
    const double w = 2.0 * M_PI * freqHz / double(rate);
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    const double num = std::abs(double(b0) + double(b1) * z1 + double(b2) * z2);
    const double den = std::abs(1.0 + double(a1) * z1 + double(a2) * z2);
    // A pole on the unit circle at this frequency would divide by nearly zero; it is reported as 0
    // dB.
    if (den <= 1e-12) return 0.0;
    // The small addend keeps a perfect null finite, at -240 dB.
    return 20.0 * std::log10(num / den + 1e-12);
}

void Biquad::clear() {
    for (int i = 0; i < 2; ++i) x1[i] = x2[i] = y1[i] = y2[i] = 0.0f;
}

void Biquad::run(float* samples, size_t frames, size_t stride, int slot) {
    // The memory lives in registers for the block.
    float px1 = x1[slot], px2 = x2[slot], py1 = y1[slot], py2 = y2[slot];
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    for (size_t i = 0; i < frames; ++i) {
        // For interleaved stereo, pass the channel's first sample and a stride of 2.
        float& s = samples[i * stride];
        const float x = s;
        const float y = c0 * x + c1 * px1 + c2 * px2 - d1 * py1 - d2 * py2;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        s = y;
    }
    // Storing the memory back lets the next block continue seamlessly, however the audio is split.
    x1[slot] = px1;
    x2[slot] = px2;
    y1[slot] = py1;
    y2[slot] = py2;
}
