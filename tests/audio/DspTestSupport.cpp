/*
 * Generates test signals, measures them, and computes reference second-order filters in double
 * precision to compare against. The filter functions return coefficients that are not normalised;
 * refResponseDb and refImpulse divide by a0 themselves, so a result can be passed on as it is.
 * sine and toneAmplitude work on interleaved samples, while noise, peak and allFinite treat a
 * buffer as a flat list. No function keeps state between calls.
 */
#include "DspTestSupport.h"

#include <cmath>
#include <complex>

namespace qln::test::dsp {

std::vector<float> sine(double freqHz, int rate, size_t frames, int channels, float amplitude) {
    std::vector<float> out(frames * size_t(channels));
    for (size_t n = 0; n < frames; ++n) {
        const float v = amplitude * float(std::sin(2.0 * M_PI * freqHz * double(n) / rate));
        for (int c = 0; c < channels; ++c) out[n * size_t(channels) + size_t(c)] = v;
    }
    return out;
}

// Least-squares fit of a * sin + b * cos to one channel, so neither the phase nor a partial last
// cycle disturbs the result. skip leaves out the frames in which a filter is still settling. It
// must be below the frame count, and freqHz strictly between 0 and half the rate, or det becomes
// zero.
double toneAmplitude(const std::vector<float>& x, int channels, int channel, double freqHz, int rate, size_t skip) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const size_t frames = x.size() / size_t(channels);
    for (size_t n = skip; n < frames; ++n) {
        const double w = 2.0 * M_PI * freqHz * double(n) / rate;
        const double s = std::sin(w), c = std::cos(w), y = x[n * size_t(channels) + size_t(channel)];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

RefBiquad refPeaking(double f, double gainDb, double q, int rate) {
    // Dividing by 40 makes A the square root of the linear gain, because the centre gain is alpha
    // * A over alpha / A, or A squared. For 12 dB, A is about 1.995 and the gain 3.98.
    const double w0 = 2 * M_PI * f / rate, A = std::pow(10.0, gainDb / 40), alpha = std::sin(w0) / (2 * q);
    return {1 + alpha * A, -2 * std::cos(w0), 1 - alpha * A, 1 + alpha / A, -2 * std::cos(w0), 1 - alpha / A};
}

namespace {
double shelfAlpha(double w0, double A, double slope) {
    // With a slope of 1 the first term vanishes and the result is sin(w0) / sqrt(2), whatever the
    // gain.
    return std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / slope - 1) + 2);
}
}  // namespace

RefBiquad refLowShelf(double f, double gainDb, double slope, int rate) {
    const double w0 = 2 * M_PI * f / rate, A = std::pow(10.0, gainDb / 40), c = std::cos(w0);
    const double k = 2 * std::sqrt(A) * shelfAlpha(w0, A, slope);
    return {A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
            (A + 1) + (A - 1) * c + k,       -2 * ((A - 1) + (A + 1) * c),    (A + 1) + (A - 1) * c - k};
}

RefBiquad refHighShelf(double f, double gainDb, double slope, int rate) {
    const double w0 = 2 * M_PI * f / rate, A = std::pow(10.0, gainDb / 40), c = std::cos(w0);
    const double k = 2 * std::sqrt(A) * shelfAlpha(w0, A, slope);
    // The low shelf with the sign of each c term turned, so the full gain lies at half the sample
    // rate and 0 Hz passes unchanged.
    return {A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
            (A + 1) - (A - 1) * c + k,       2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - k};
}

RefBiquad refButterworthLowPass(double f, int rate) {
    // sin(w0) / sqrt(2) is the usual sin(w0) / (2 * q) with q = 1 / sqrt(2), which puts f at the
    // -3 dB point.
    const double w0 = 2 * M_PI * f / rate, c = std::cos(w0), alpha = std::sin(w0) / std::sqrt(2.0);
    return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

RefBiquad refButterworthHighPass(double f, int rate) {
    const double w0 = 2 * M_PI * f / rate, c = std::cos(w0), alpha = std::sin(w0) / std::sqrt(2.0);
    return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

double refResponseDb(const RefBiquad& c, double freqHz, int rate) {
    const double w = 2 * M_PI * freqHz / rate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    // A frequency the filter blocks completely gives minus infinity, as the high-pass does at 0
    // Hz.
    return 20 * std::log10(std::abs(c.b0 + c.b1 * z1 + c.b2 * z2) / std::abs(c.a0 + c.a1 * z1 + c.a2 * z2));
}

// Each stage filters the whole output of the one before, starting from rest. An empty cascade
// returns the unit impulse itself.
std::vector<double> refImpulse(const std::vector<RefBiquad>& cascade, size_t length) {
    std::vector<double> x(length, 0.0);
    if (length > 0) x[0] = 1.0;
    for (const RefBiquad& c : cascade) {
        std::vector<double> y(length);
        for (size_t n = 0; n < length; ++n) {
            double v = c.b0 * x[n];
            if (n >= 1) v += c.b1 * x[n - 1] - c.a1 * y[n - 1];
            if (n >= 2) v += c.b2 * x[n - 2] - c.a2 * y[n - 2];
            y[n] = v / c.a0;
        }
        x = std::move(y);
    }
    return x;
}

std::vector<float> noise(size_t samples, unsigned seed) {
    std::vector<float> v(samples);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, so the int is never negative and the remainder is 0 to 20000.
        // The samples therefore lie between -0.5 and 0.5.
        x = float(int(seed >> 8) % 20001 - 10000) / 20000.0f;
    }
    return v;
}

bool allFinite(const std::vector<float>& samples) {
    for (float s : samples) {
        if (!std::isfinite(s)) return false;
    }
    return true;
}

float peak(const std::vector<float>& samples) {
    float p = 0;
    // A NaN loses the comparison and is passed over, so allFinite has to look for it. An empty
    // buffer gives 0.
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace qln::test::dsp
