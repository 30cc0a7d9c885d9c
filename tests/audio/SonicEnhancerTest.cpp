// The Sonic enhancer: its band delays seen in the impulse response against
// crossovers computed here from the formulas, its clamping, presets,
// saturation threshold and bit-exact bypass.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

#include "DspTestSupport.h"
#include "audio/SonicEnhancer.h"
#include "support/TestMain.h"

using namespace qln::test::dsp;

// The tests give an enhancer its settings, then read them back or run process over a buffer in
// place and judge the samples. A slot ending in _data fills the table from which Qt Test runs its
// namesake, once per row. Enhancers are local to a test, so no filter or delay memory passes from
// one to the next. The sample rate enters through configure, which therefore comes before process.
class SonicEnhancerTest : public QObject {
    Q_OBJECT
private slots:
    void impulseShowsBandDelays_data();
    void impulseShowsBandDelays();
    void configureClamps_data();
    void configureClamps();
    void presets();
    void saturatesOnlyAboveHalfProcess();
    void offLeavesSamplesUntouched();
};

// The delays are fixed in time, 2.5 ms for the low band and 0.5 ms for the mid band, so the sample
// counts follow the rate. 48000 gives 120 and 24; 44100 gives 110.25 and 22.05, which become 110
// and 22.
void SonicEnhancerTest::impulseShowsBandDelays_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("usedRate");
    QTest::addColumn<int>("lowDelay");
    QTest::addColumn<int>("midDelay");
    QTest::newRow("44.1 kHz") << 44100 << 44100 << 110 << 22;
    QTest::newRow("48 kHz") << 48000 << 48000 << 120 << 24;
    QTest::newRow("96 kHz") << 96000 << 96000 << 240 << 48;
    QTest::newRow("rate 0 means 44.1 kHz") << 0 << 44100 << 110 << 22;
}

void SonicEnhancerTest::impulseShowsBandDelays() {
    QFETCH(int, rate);
    QFETCH(int, usedRate);
    QFETCH(int, lowDelay);
    QFETCH(int, midDelay);
    SonicEnhancer sonic;
    // No shelf lift and no saturation: the output is the three bands re-summed.
    sonic.configure({0.0f, 0.0f, 0.0f, true}, rate);
    QCOMPARE(sonic.sampleRate(), usedRate);
    QCOMPARE(int(sonic.lowDelaySamples()), lowDelay);
    QCOMPARE(int(sonic.midDelaySamples()), midDelay);

    const size_t n = 4096;
    std::vector<float> x(n * 2, 0.0f);
    x[0] = x[1] = 1.0f;
    sonic.process(x.data(), n, 2);

    const RefBiquad lp150 = refButterworthLowPass(150, usedRate), hp150 = refButterworthHighPass(150, usedRate);
    const RefBiquad lp1200 = refButterworthLowPass(1200, usedRate), hp1200 = refButterworthHighPass(1200, usedRate);
    // Each filter is listed twice because a crossover slope is two equal Butterworth sections in
    // series, which puts both sides 6 dB down at the crossover. Mid and high share the 150 Hz
    // high-pass pair, so the 1200 Hz split only divides what the low band left over.
    const std::vector<double> low = refImpulse({lp150, lp150}, n);
    const std::vector<double> mid = refImpulse({hp150, hp150, lp1200, lp1200}, n);
    const std::vector<double> high = refImpulse({hp150, hp150, hp1200, hp1200}, n);
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        double expected = high[i];
        // Before its delay has passed a band adds nothing. The test also keeps the unsigned index
        // from wrapping: at i = 5 with a delay of 110 it would be huge.
        if (i >= size_t(lowDelay)) expected += low[i - size_t(lowDelay)];
        if (i >= size_t(midDelay)) expected += mid[i - size_t(midDelay)];
        worst = std::max({worst, std::fabs(x[2 * i] - expected), std::fabs(x[2 * i + 1] - expected)});
    }
    QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
}

void SonicEnhancerTest::configureClamps_data() {
    QTest::addColumn<float>("lo");
    QTest::addColumn<float>("process");
    QTest::addColumn<float>("output");
    QTest::addColumn<float>("wantLo");
    QTest::addColumn<float>("wantProcess");
    QTest::addColumn<float>("wantOutput");
    // Contour and process are held to 0..10 and output to -12..6, so 12, -1 and 9 become 10, 0 and
    // 6. Values that are not finite go to the defaults instead of the nearest limit: infinity
    // gives 5, not 10.
    QTest::newRow("above and below range") << 12.f << -1.f << 9.f << 10.f << 0.f << 6.f;
    QTest::newRow("output below range") << 3.f << 4.f << -30.f << 3.f << 4.f << -12.f;
    QTest::newRow("NaN and infinities take the defaults")
        << std::nanf("") << INFINITY << -INFINITY << 5.f << 5.f << 0.f;
}

void SonicEnhancerTest::configureClamps() {
    QFETCH(float, lo);
    QFETCH(float, process);
    QFETCH(float, output);
    SonicEnhancer sonic;
    sonic.configure({lo, process, output, true}, 44100);
    QTEST(sonic.config().loContour, "wantLo");
    QTEST(sonic.config().process, "wantProcess");
    QTEST(sonic.config().outputGain, "wantOutput");
    std::vector<float> x = sine(100, 44100, 8192, 2, 0.9f);
    sonic.process(x.data(), 8192, 2);
    QVERIFY(allFinite(x));
}

void SonicEnhancerTest::presets() {
    struct Row {
        const char* name;
        float lo, process, output;
        bool enabled;
    };
    const Row table[] = {
        {"bypass", 0, 0, 0, false},     {"subtle_warmth", 3, 3, 0, true}, {"broadcast_standard", 5, 5, 0, true},
        {"rock_pop", 7, 7, 1.5f, true}, {"voice_clarity", 2, 8, 0, true}, {"maximum_impact", 10, 10, 3, true},
    };
    QCOMPARE(SonicEnhancer::presetCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const SonicPreset& p = SonicEnhancer::presets()[i];
        QCOMPARE(p.name, table[i].name);
        QVERIFY(std::strlen(p.description) > 0);
        QCOMPARE(p.config.loContour, table[i].lo);
        QCOMPARE(p.config.process, table[i].process);
        QCOMPARE(p.config.outputGain, table[i].output);
        QCOMPARE(p.config.enabled, table[i].enabled);
    }
    // "bypass" switches the enhancer off.
    SonicEnhancer sonic;
    // An enabled preset goes first, so the second check sees a real change from on to off.
    sonic.configure(SonicEnhancer::presets()[3].config, 44100);
    QVERIFY(sonic.config().enabled);
    sonic.configure(SonicEnhancer::presets()[0].config, 44100);
    QVERIFY(!sonic.config().enabled);
}

void SonicEnhancerTest::saturatesOnlyAboveHalfProcess() {
    // Linear processing gives twice the output for twice the input; the
    // saturator does not.
    const auto nonlinearity = [](float process) {
        // Two enhancers with equal settings, because a single one would carry the filter and delay
        // memory of the first run into the second and that would look like nonlinearity.
        SonicEnhancer a, b;
        a.configure({0.0f, process, 0.0f, true}, 44100);
        b.configure({0.0f, process, 0.0f, true}, 44100);
        std::vector<float> x = sine(6000, 44100, 8192, 1, 0.8f), y = x;
        for (float& v : y) v *= 2.0f;
        a.process(x.data(), 8192, 1);
        b.process(y.data(), 8192, 1);
        double worst = 0;
        for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(2.0 * x[i] - y[i]));
        return worst;
    };
    // The two calls bracket the threshold: 0.5 itself is still linear to within rounding, 0.6 is
    // clearly not.
    QVERIFY(nonlinearity(0.5f) < 1e-5);
    QVERIFY(nonlinearity(0.6f) > 0.05);
}

void SonicEnhancerTest::offLeavesSamplesUntouched() {
    SonicEnhancer sonic;
    sonic.configure({10.0f, 10.0f, 6.0f, false}, 44100);
    std::vector<float> x = sine(300, 44100, 4096, 2, 0.7f);
    // Negative zero equals positive zero under ==, but its sign bit differs. With memcmp below,
    // even adding 0.0f to this sample would be noticed.
    x[1] = -0.0f;
    const std::vector<float> before = x;
    sonic.process(x.data(), 4096, 2);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
    // Three channels: left as it is even when on.
    sonic.configure({10.0f, 10.0f, 6.0f, true}, 44100);
    // 2048 frames of three channels are 6144 floats, which fit in the 8192 that the stereo buffer
    // holds.
    sonic.process(x.data(), 2048, 3);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
}

QLN_TEST_MAIN(SonicEnhancerTest)
#include "SonicEnhancerTest.moc"
