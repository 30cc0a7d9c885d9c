#pragma once

#include <cstddef>
#include <vector>

// Signals, measurements and reference filter formulas for the DSP tests. The
// references are written here from the Cookbook formulas in double precision,
// independently of the code under test, so a test compares the stage with
// the mathematics rather than with itself.
namespace qln::test::dsp {

std::vector<float> sine(double freqHz, int rate, size_t frames, int channels, float amplitude);

// Amplitude of the freqHz component of one channel from frame `skip` on, by a
// least-squares fit of a sine and a cosine (exact for a pure tone, whatever
// the window length).
double toneAmplitude(const std::vector<float>& interleaved, int channels, int channel, double freqHz, int rate,
                     size_t skip);

// Unnormalised Cookbook coefficients.
struct RefBiquad {
    double b0, b1, b2, a0, a1, a2;
};
RefBiquad refPeaking(double f, double gainDb, double q, int rate);
RefBiquad refLowShelf(double f, double gainDb, double slope, int rate);
RefBiquad refHighShelf(double f, double gainDb, double slope, int rate);
RefBiquad refButterworthLowPass(double f, int rate);
RefBiquad refButterworthHighPass(double f, int rate);
// |H(e^jw)| in dB at freqHz.
double refResponseDb(const RefBiquad& c, double freqHz, int rate);
// The impulse response of sections run one after the other.
std::vector<double> refImpulse(const std::vector<RefBiquad>& cascade, size_t length);

// Repeatable white noise of `samples` samples within -0.5..0.5.
std::vector<float> noise(size_t samples, unsigned seed);

bool allFinite(const std::vector<float>& samples);
float peak(const std::vector<float>& samples);

}  // namespace qln::test::dsp
