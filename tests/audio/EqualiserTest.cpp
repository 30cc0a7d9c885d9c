// The two equalisers measured with sine tones against the Cookbook formulas
// (computed here, not by the code under test), their bit-exact pass-through,
// presets, per-channel gains and the ranges they hold unsafe values to.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

#include "DspTestSupport.h"
#include "audio/GraphicEq31.h"
#include "audio/ParametricEq.h"
#include "support/TestMain.h"

using namespace qln::test::dsp;

namespace {

// Half of this rate, 22,050 Hz, is the highest frequency the sampled signal can carry. The
// frequency limits in the tables below follow from it.
constexpr int kRate = 44100;
// 0.05 dB is a difference of about 0.6 % in amplitude. It applies to gains measured from a
// processed tone; curves computed by formula are held to a tighter 0.01 dB.
constexpr double kToleranceDb = 0.05;

// The tone's gain through `run` in dB, per channel, after the filters settle.
template <typename Run>
std::vector<double> measuredGainDb(Run run, double freq, int channels) {
    // The result is a ratio to this level, so an output of 0.5 reads as about +6.02 dB. A +15 dB
    // band lifts 0.25 to about 1.41, so the measurement relies on the equaliser not limiting
    // samples to 1.0.
    const float amplitude = 0.25f;
    std::vector<float> x = sine(freq, kRate, size_t(kRate), channels, amplitude);
    // `run` must process the interleaved buffer in place, because the amplitude is read back from
    // the same vector.
    run(x);
    std::vector<double> out;
    for (int c = 0; c < channels; ++c)
        out.push_back(20 * std::log10(toneAmplitude(x, channels, c, freq, kRate, size_t(kRate / 2)) / amplitude));
    return out;
}

// Probe points: the centre or corner, the band's edges (its bandwidth from
// Q), and the ends of the audible range.
std::vector<double> probesFor(double f, double q) {
    // For Q 1 this gives about 1.39 octaves, and half of that is a factor of 1.618, so a 1 kHz
    // band is probed at about 618 and 1618 Hz.
    const double bwOctaves = 2 / std::log(2.0) * std::asinh(1 / (2 * q));
    // The upper edge can pass half the sample rate: 16 kHz with Q 0.707 gives about 30.9 kHz. Once
    // sampled, that tone is the same as one at about 13.2 kHz, and a digital filter's response
    // mirrors in the same way, so measured and expected gains stay comparable.
    return {f, f / std::pow(2.0, bwOctaves / 2), f * std::pow(2.0, bwOctaves / 2), 20.0, 20000.0};
}

}  // namespace

// Qt Test calls the private slots in the order of their declaration. A slot ending in _data fills
// a table, and its namesake then runs once for each row. Every test builds its own equaliser, so
// no state passes from one test or row to the next.
class EqualiserTest : public QObject {
    Q_OBJECT
private slots:
    void eq10ResponseMatchesFormulas_data();
    void eq10ResponseMatchesFormulas();
    void eq10LeavesSamplesUntouched_data();
    void eq10LeavesSamplesUntouched();
    void eq10ChannelsKeepTheirOwnMemory();
    void eq10Presets_data();
    void eq10Presets();
    void eq10UnsafeBandsAreHeldToSafeRanges_data();
    void eq10UnsafeBandsAreHeldToSafeRanges();
    void eq10ResponseCurveIsWhatApplyGives();
    void eq31ResponsePerChannel();
    void eq31GainsLinkAndClamp();
    void eq31RightBandLeavesLeftUntouched();
    void eq31Presets_data();
    void eq31Presets();
};

// Type 0 is the low shelf, 1 the peak and 2 the high shelf. For shelves the q column carries the
// slope, which is what S stands for in the row names.
void EqualiserTest::eq10ResponseMatchesFormulas_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("q");
    QTest::newRow("peak 1 kHz Q1 +6") << 1 << 1000.0 << 6.0 << 1.0;
    QTest::newRow("peak 150 Hz Q1 -12") << 1 << 150.0 << -12.0 << 1.0;
    QTest::newRow("peak 12 kHz Q1.2 +9") << 1 << 12000.0 << 9.0 << 1.2;
    QTest::newRow("low shelf 80 Hz +6") << 0 << 80.0 << 6.0 << 0.707;
    QTest::newRow("low shelf 200 Hz -8 S1") << 0 << 200.0 << -8.0 << 1.0;
    QTest::newRow("high shelf 16 kHz +6") << 2 << 16000.0 << 6.0 << 0.707;
    QTest::newRow("high shelf 3 kHz -10 S0.5") << 2 << 3000.0 << -10.0 << 0.5;
}

void EqualiserTest::eq10ResponseMatchesFormulas() {
    QFETCH(int, type);
    QFETCH(double, freq);
    QFETCH(double, gain);
    QFETCH(double, q);
    const RefBiquad ref = type == 1   ? refPeaking(freq, gain, q, kRate)
                          : type == 0 ? refLowShelf(freq, gain, q, kRate)
                                      : refHighShelf(freq, gain, q, kRate);
    for (double probe : probesFor(freq, q)) {
        // A new equaliser for each probe keeps the filter memory left by one tone out of the next
        // measurement.
        ParametricEq eq;
        // Starting from a copy of the existing band keeps the fields the table does not set, such
        // as the label and the enabled flag. Index 4 takes all three types here, so a band's type
        // is not tied to its position. The other nine bands keep their defaults and must add
        // nothing, since the result is compared with a single reference filter.
        EqBand band = eq.bands()[4];
        band.type = type;
        band.freq_hz = float(freq);
        band.gain_db = float(gain);
        band.q = float(q);
        eq.setBand(4, band);
        eq.setEnabled(true);
        const std::vector<double> got =
            measuredGainDb([&](std::vector<float>& x) { eq.process(x.data(), x.size() / 2, 2); }, probe, 2);
        const double expected = refResponseDb(ref, probe, kRate);
        // Both channels get the same tone and must both match, so a filter run on one side only
        // would fail.
        for (double g : got)
            QVERIFY2(std::fabs(g - expected) < kToleranceDb,
                     qPrintable(QString("%1 Hz: %2 dB, expected %3 dB").arg(probe).arg(g).arg(expected)));
    }
}

void EqualiserTest::eq10LeavesSamplesUntouched_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("gain");
    QTest::addColumn<bool>("bandEnabled");
    QTest::newRow("stage off, bands boosted") << false << 1 << 12.0f << true;
    QTest::newRow("stage on, every band at 0 dB") << true << 1 << 0.0f << true;
    // A type outside 0 to 2 must act as no filter at all; falling back to a peak at +12 dB would
    // change the samples.
    QTest::newRow("stage on, unknown band type at +12 dB") << true << 7 << 12.0f << true;
    QTest::newRow("stage on, bands switched off at +12 dB") << true << 1 << 12.0f << false;
}

void EqualiserTest::eq10LeavesSamplesUntouched() {
    QFETCH(bool, enabled);
    QFETCH(int, type);
    QFETCH(float, gain);
    QFETCH(bool, bandEnabled);
    ParametricEq eq;
    for (int i = 0; i < ParametricEq::kBands; ++i) {
        EqBand b = eq.bands()[size_t(i)];
        b.type = type;
        b.gain_db = gain;
        b.enabled = bandEnabled;
        eq.setBand(i, b);
    }
    eq.setEnabled(enabled);
    std::vector<float> x = noise(4096, 7);
    // Negative zero equals positive zero in a float comparison, so only the byte comparison below
    // notices a lost sign. Even adding 0.0f to this sample would fail the test.
    x[3] = -0.0f;
    x[5] = 1e-40f;  // a denormal must pass as it is
    const std::vector<float> before = x;
    eq.process(x.data(), 2048, 2);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
}

void EqualiserTest::eq10ChannelsKeepTheirOwnMemory() {
    ParametricEq eq;
    EqBand b = eq.bands()[3];
    b.gain_db = 12;
    eq.setBand(3, b);
    eq.setEnabled(true);
    // Right loud, left silent: nothing of the right may leak left.
    std::vector<float> x = sine(800, kRate, 4096, 2, 0.5f);
    // sine() filled both channels; the even indices are the left one.
    for (size_t n = 0; n < 4096; ++n) x[2 * n] = 0.0f;
    eq.process(x.data(), 4096, 2);
    // QCOMPARE allows floats a tolerance relative to the smaller value. Against zero that
    // tolerance is nothing, so the left channel must be exactly silent.
    for (size_t n = 0; n < 4096; ++n) QCOMPARE(x[2 * n], 0.0f);
    // The input peaks at 0.5, so a higher peak proves that the right channel was really boosted
    // and the silence on the left means something.
    QVERIFY(peak(x) > 0.5f);
}

void EqualiserTest::eq10Presets_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVector<float>>("gains");
    QTest::newRow("flat") << "flat" << QVector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("classic_rock") << "classic_rock" << QVector<float>{4.5f, 2.5f, 0, -1.5f, 2, 4.5f, 3, 2, 2.5f, 1.5f};
    QTest::newRow("country") << "country" << QVector<float>{2.5f, 3.5f, 2, -1, 2.5f, 3.5f, 2.5f, 2, 1.5f, 1};
    QTest::newRow("modern_rock") << "modern_rock" << QVector<float>{5, 1.5f, -1, -2, 3, 5, 3.5f, 2.5f, 2, 1.5f};
    QTest::newRow("broadcast") << "broadcast" << QVector<float>{3, 1.5f, 0, -1, 0.5f, 1.5f, 2, 2.5f, 2, 1.5f};
    QTest::newRow("spoken_word") << "spoken_word" << QVector<float>{-8, 2, 3.5f, 3, 4, 3, -1.5f, -2.5f, -3, -2};
    // An empty gains vector marks a key that loadPreset must refuse.
    QTest::newRow("capital letter is unknown") << "Flat" << QVector<float>();
    QTest::newRow("empty key is unknown") << "" << QVector<float>();
}

void EqualiserTest::eq10Presets() {
    QFETCH(QString, key);
    QFETCH(QVector<float>, gains);
    ParametricEq eq;
    EqBand custom = eq.bands()[2];
    custom.freq_hz = 440;
    custom.q = 2.5f;
    custom.gain_db = 7;
    eq.setBand(2, custom);
    // Loading another preset first gives each row something to overwrite: for "flat", band 0 has
    // to move from -8 to 0, so a load that did nothing would be caught. It also sets the state
    // that an unknown key must leave alone.
    QVERIFY(eq.loadPreset("spoken_word"));
    const bool known = !gains.isEmpty();
    QCOMPARE(eq.loadPreset(key.toStdString()), known);
    const std::array<EqBand, 10>& defaults = ParametricEq::defaultBands();
    for (int i = 0; i < 10; ++i) {
        const EqBand& b = eq.bands()[size_t(i)];
        if (known) QCOMPARE(b.gain_db, gains[i]);
        // Only the gains change: frequencies, Q values, types and labels stay.
        QCOMPARE(b.freq_hz, i == 2 ? 440.0f : defaults[size_t(i)].freq_hz);
        QCOMPARE(b.q, i == 2 ? 2.5f : defaults[size_t(i)].q);
        QCOMPARE(b.type, defaults[size_t(i)].type);
        QCOMPARE(b.label, defaults[size_t(i)].label);
    }
    if (!known) QCOMPARE(eq.bands()[0].gain_db, -8.0f);  // spoken_word stays
}

void EqualiserTest::eq10UnsafeBandsAreHeldToSafeRanges_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("freq");
    QTest::addColumn<float>("gain");
    QTest::addColumn<float>("q");
    QTest::addColumn<float>("wantFreq");
    QTest::addColumn<float>("wantGain");
    QTest::addColumn<float>("wantQ");
    const float nan = std::nanf(""), inf = INFINITY;
    // 0.49 * 44100 is 21,609 Hz, a little below the 22,050 Hz where a digital filter's frequency
    // range ends.
    const float nyquistLimit = 0.49f * kRate;
    QTest::newRow("peak Q 0") << 1 << 1000.f << 6.f << 0.f << 1000.f << 6.f << ParametricEq::kMinQ;
    QTest::newRow("peak negative Q") << 1 << 1000.f << 6.f << -3.f << 1000.f << 6.f << ParametricEq::kMinQ;
    QTest::newRow("peak at Nyquist") << 1 << 22050.f << 12.f << 1.f << nyquistLimit << 12.f << 1.f;
    QTest::newRow("peak far above Nyquist") << 1 << 90000.f << 12.f << 1.f << nyquistLimit << 12.f << 1.f;
    QTest::newRow("peak at 0 Hz") << 1 << 0.f << 12.f << 1.f << ParametricEq::kMinFreqHz << 12.f << 1.f;
    // The lower limit of q depends on the type: a shelf is held to kMinSlope, a peak to kMinQ.
    QTest::newRow("shelf slope 0") << 0 << 80.f << 6.f << 0.f << 80.f << 6.f << ParametricEq::kMinSlope;
    // The gain of +40 dB comes back unchanged, so only the slope is limited in this row.
    QTest::newRow("shelf slope 3 at +40 dB") << 2 << 5000.f << 40.f << 3.f << 5000.f << 40.f << ParametricEq::kMaxSlope;
    QTest::newRow("gain +200 dB") << 1 << 1000.f << 200.f << 1.f << 1000.f << ParametricEq::kMaxGainDb << 1.f;
    // NaN and infinities keep the band's previous value (the default band 4).
    QTest::newRow("NaN everywhere") << 1 << nan << nan << nan << 1500.f << 0.f << 1.2f;
    QTest::newRow("infinities") << 1 << inf << -inf << inf << 1500.f << 0.f << 1.2f;
}

void EqualiserTest::eq10UnsafeBandsAreHeldToSafeRanges() {
    QFETCH(int, type);
    QFETCH(float, freq);
    QFETCH(float, gain);
    QFETCH(float, q);
    QFETCH(float, wantFreq);
    QFETCH(float, wantGain);
    QFETCH(float, wantQ);
    ParametricEq eq;
    EqBand b = eq.bands()[4];
    b.type = type;
    b.freq_hz = freq;
    b.gain_db = gain;
    b.q = q;
    eq.setBand(4, b);
    eq.setEnabled(true);
    // The limits are checked on the bands as read back, so a caller sees the values in force and
    // not the ones it asked for.
    QCOMPARE(eq.bands()[4].freq_hz, wantFreq);
    QCOMPARE(eq.bands()[4].gain_db, wantGain);
    QCOMPARE(eq.bands()[4].q, wantQ);
    // Stable: noise then silence decays instead of growing or turning NaN.
    std::vector<float> x = noise(2 * 44100, 11);
    // The buffer is interleaved stereo: 88,200 samples of noise make one second, and the zeros up
    // to 176,400 add a second of silence. The last 2000 samples, about 23 ms, must have fallen
    // below 0.001, which is -60 dB.
    x.resize(4 * 44100, 0.0f);
    eq.process(x.data(), x.size() / 2, 2);
    QVERIFY(allFinite(x));
    const std::vector<float> tail(x.end() - 2000, x.end());
    QVERIFY2(peak(tail) < 1e-3f, qPrintable(QString::number(peak(tail))));
}

void EqualiserTest::eq10ResponseCurveIsWhatApplyGives() {
    std::array<EqBand, 10> bands = ParametricEq::defaultBands();
    bands[0].gain_db = 6;
    bands[5].gain_db = -4;
    bands[9].gain_db = 3;
    bands[7].gain_db = 8;
    bands[7].enabled = false;  // not drawn, not applied
    for (double f : {20.0, 80.0, 440.0, 3000.0, 9000.0, 18000.0}) {
        // The bands run one after another, so their gains multiply and their dB values add. The
        // 80, 3000 and 16,000 Hz and the Q values are the defaults of bands 0, 5 and 9 written
        // out, so a change to those defaults must be repeated here.
        const double expected = refResponseDb(refLowShelf(80, 6, 0.707, kRate), f, kRate) +
                                refResponseDb(refPeaking(3000, -4, 1.2, kRate), f, kRate) +
                                refResponseDb(refHighShelf(16000, 3, 0.707, kRate), f, kRate);
        QVERIFY(std::fabs(ParametricEq::responseDb(bands, kRate, f) - expected) < 0.01);
    }
}

void EqualiserTest::eq31ResponsePerChannel() {
    GraphicEq31 eq;
    // While the channels are linked, setting one side sets the other too, so the link has to be
    // off before the two sides can be given different gains.
    eq.setLink(false);
    eq.setChannelGain(0, 17, 6.0f);   // left 1 kHz
    eq.setChannelGain(1, 10, -9.0f);  // right 200 Hz
    eq.setChannelGain(1, 30, 15.0f);  // right 20 kHz
    eq.setEnabled(true);
    const double q = GraphicEq31::kQ;
    const std::vector<std::pair<int, std::vector<RefBiquad>>> channels = {
        {0, {refPeaking(1000, 6, q, kRate)}},
        {1, {refPeaking(200, -9, q, kRate), refPeaking(20000, 15, q, kRate)}},
    };
    std::vector<double> probes;
    for (double f : {1000.0, 200.0, 20000.0}) {
        // Each channel is measured at the probes of all three bands. At 200 Hz, for example, the
        // left must follow its 1 kHz filter alone while the right is cut by 9 dB, so gains applied
        // to the wrong side show up.
        for (double p : probesFor(f, q)) probes.push_back(p);
    }
    for (double probe : probes) {
        eq.setSampleRate(kRate);  // starts each tone from clear memory
        const std::vector<double> got =
            measuredGainDb([&](std::vector<float>& x) { eq.process(x.data(), x.size() / 2, 2); }, probe, 2);
        for (const auto& [ch, cascade] : channels) {
            double expected = 0;
            for (const RefBiquad& c : cascade) expected += refResponseDb(c, probe, kRate);
            QVERIFY2(std::fabs(got[size_t(ch)] - expected) < kToleranceDb,
                     qPrintable(QString("channel %1 at %2 Hz: %3 dB, expected %4 dB")
                                    .arg(ch)
                                    .arg(probe)
                                    .arg(got[size_t(ch)])
                                    .arg(expected)));
            // The curve computed from the stored gains is checked against the same reference, so
            // what is drawn and what is heard cannot drift apart.
            QVERIFY(std::fabs(GraphicEq31::responseDb(eq.params().gains[size_t(ch)], kRate, probe) - expected) < 0.01);
        }
    }
}

void EqualiserTest::eq31GainsLinkAndClamp() {
    GraphicEq31 eq;
    eq.setGain(10, 20.0f);
    QCOMPARE(eq.gain(0, 10), 15.0f);
    QCOMPARE(eq.gain(1, 10), 15.0f);
    eq.setGain(10, -40.0f);
    QCOMPARE(eq.gain(0, 10), -15.0f);
    // NaN sets the gain to 0 dB here, replacing the -15 set just before. The ten-band equaliser
    // differs: it keeps the previous value.
    eq.setGain(10, std::nanf(""));
    QCOMPARE(eq.gain(1, 10), 0.0f);
    QVERIFY(eq.link());
    eq.setChannelGain(1, 4, -3.0f);
    QCOMPARE(eq.gain(0, 4), -3.0f);
    eq.setLink(false);
    eq.setChannelGain(1, 4, 5.0f);
    QCOMPARE(eq.gain(1, 4), 5.0f);
    QCOMPARE(eq.gain(0, 4), -3.0f);
    // Reading a channel or band that does not exist gives 0 dB. Valid channels are 0 and 1, valid
    // bands 0 to 30.
    QCOMPARE(eq.gain(2, 4), 0.0f);
    QCOMPARE(eq.gain(0, 31), 0.0f);
    QCOMPARE(eq.gain(-1, 0), 0.0f);
    eq.setChannelGain(2, 4, 9.0f);  // ignored
    eq.setGain(31, 9.0f);           // ignored
    QCOMPARE(eq.gain(0, 4), -3.0f);
    // The channel count is held to 1 or 2, so 0 becomes 1 and 6 becomes 2.
    eq.setChannels(0);
    QCOMPARE(eq.channels(), 1);
    eq.setChannels(6);
    QCOMPARE(eq.channels(), 2);
}

void EqualiserTest::eq31RightBandLeavesLeftUntouched() {
    GraphicEq31 eq;
    eq.setLink(false);
    eq.setChannelGain(1, 12, 6.0f);
    eq.setEnabled(true);
    std::vector<float> x = noise(8192, 3);
    const std::vector<float> before = x;
    eq.process(x.data(), 4096, 2);
    // Without this check an equaliser that did nothing at all would pass the comparison of the
    // left channel.
    bool rightChanged = false;
    for (size_t n = 0; n < 4096; ++n) {
        QCOMPARE(x[2 * n], before[2 * n]);
        rightChanged = rightChanged || x[2 * n + 1] != before[2 * n + 1];
    }
    QVERIFY(rightChanged);
    // Every band at 0 dB: bit-identical on both sides.
    GraphicEq31 flat;
    flat.setEnabled(true);
    std::vector<float> y = before;
    flat.process(y.data(), 4096, 2);
    QVERIFY(std::memcmp(y.data(), before.data(), y.size() * sizeof(float)) == 0);
}

void EqualiserTest::eq31Presets_data() {
    QTest::addColumn<QString>("name");
    // Each preset is sampled at its first, middle and last band only.
    QTest::addColumn<QVector<float>>("bands0_15_30");
    QTest::newRow("flat") << "flat" << QVector<float>{0, 0, 0};
    QTest::newRow("broadcast_fm") << "broadcast_fm" << QVector<float>{2, 0, 0};
    QTest::newRow("broadcast_am") << "broadcast_am" << QVector<float>{-6, 4, -12};
    QTest::newRow("voice") << "voice" << QVector<float>{-10, 4, -8};
    QTest::newRow("music_warm") << "music_warm" << QVector<float>{4, 0, -4};
    QTest::newRow("music_bright") << "music_bright" << QVector<float>{1, 0, 1};
    QTest::newRow("loudness") << "loudness" << QVector<float>{8, 0, 3};
    QTest::newRow("smiley_curve") << "smiley_curve" << QVector<float>{6, -3, 3};
    QTest::newRow("capital letter is unknown") << "Loudness" << QVector<float>();
}

void EqualiserTest::eq31Presets() {
    QFETCH(QString, name);
    QFETCH(QVector<float>, bands0_15_30);
    // This count matches the eight known names in the table, so a new preset needs a row there as
    // well as a new number here.
    QCOMPARE(GraphicEq31::presetCount(), 8);
    GraphicEq31 eq;
    eq.setLink(false);
    // With the link off and only the right channel changed, a known preset must still write both
    // sides. No preset in the table has 2 dB at band 15, so finding 2.0 after an unknown name
    // shows that nothing was written.
    eq.setChannelGain(1, 15, 2.0f);
    const bool known = !bands0_15_30.isEmpty();
    QCOMPARE(eq.loadPreset(name.toStdString()), known);
    if (!known) {
        QCOMPARE(eq.gain(1, 15), 2.0f);
        return;
    }
    const int bands[] = {0, 15, 30};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(eq.gain(0, bands[i]), bands0_15_30[i]);
        QCOMPARE(eq.gain(1, bands[i]), bands0_15_30[i]);
    }
}

// The class is declared in a .cpp file, so the code moc generates for Q_OBJECT has to be included
// below, after the class definition.
QLN_TEST_MAIN(EqualiserTest)
#include "EqualiserTest.moc"
