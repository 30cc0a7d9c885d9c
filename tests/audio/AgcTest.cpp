// The AGC's static curve (threshold, ratio, knee, makeup, limiter) against
// the gain computer written out here, its attack and release times, gate,
// linked detector, meters and the ranges it holds unsafe settings to.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

#include "DspTestSupport.h"
#include "audio/Agc.h"
#include "support/TestMain.h"

using namespace qln::test::dsp;

namespace {

constexpr int kRate = 44100;

// The static gain in dB for a frame at level L dBFS (after input gain).
double staticGainDb(const AgcConfig& c, double L) {
    // h is half the knee width: the curve bends from T - h to T + h. A knee of 0 makes h 0 and
    // leaves the straight segments alone.
    const double T = c.thresholdDb, R = c.ratio, W = c.kneeDb, h = W > 0 ? W / 2 : 0;
    double G = c.makeupGainDb;
    if (W > 0 && L > T - h && L < T + h) {
        // With threshold -18, ratio 4 and knee 6, a level of -17 gives -0.75 * 4 * 4 / 12 = -1 dB.
        // At the knee's top, -15, this formula and the straight line both give -2.25 dB, so the
        // curve has no jump. W > 0 also keeps the division from dividing by zero.
        G += (1 / R - 1) * (L - T + h) * (L - T + h) / (2 * W);
    } else if (L >= T + h) {
        G -= (1 - 1 / R) * (L - T);
    }
    // The limiter bounds the output level, gain plus input level, after makeup. At ratio 1 and
    // limiter -6, a level of -2 gets -4 dB.
    if (G + L > c.limiterDb) G = c.limiterDb - L;
    return G;
}

// A square wave: every sample has the same magnitude, so the level is the
// same for every frame.
std::vector<float> square(float amplitude, size_t frames, int channels) {
    std::vector<float> v(frames * size_t(channels));
    for (size_t n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) v[n * size_t(channels) + size_t(c)] = (n % 2 ? -amplitude : amplitude);
    }
    return v;
}

double db(double linear) {
    return 20 * std::log10(linear);
}

}  // namespace

// Lets QTest carry an AgcConfig in a data column, which addColumn and QFETCH below rely on.
Q_DECLARE_METATYPE(AgcConfig)

class AgcTest : public QObject {
    Q_OBJECT
private slots:
    void staticCurve_data();
    void staticCurve();
    void attackAndReleaseTimes_data();
    void attackAndReleaseTimes();
    void gateSilencesQuietFrames();
    void quietToneKeepsItsZeroCrossings();
    void detectorIsLinked();
    void metersAfterSettling();
    void unsafeSettingsAreHeldToSafeRanges_data();
    void unsafeSettingsAreHeldToSafeRanges();
    void offLeavesSamplesUntouched();
};

void AgcTest::staticCurve_data() {
    QTest::addColumn<AgcConfig>("config");
    QTest::addColumn<double>("levelDb");
    AgcConfig d;
    d.enabled = true;
    // The default threshold is -18 and ratio 4: 18 dB over, times 1 - 1/4, is 13.5 dB.
    QTest::newRow("full scale: 13.5 dB reduction") << d << 0.0;
    QTest::newRow("-15 dBFS: knee's top") << d << -15.0;
    QTest::newRow("-17 dBFS: inside the knee") << d << -17.0;
    QTest::newRow("-21 dBFS: knee's foot") << d << -21.0;
    QTest::newRow("-25 dBFS: below threshold") << d << -25.0;
    AgcConfig hard = d;
    hard.kneeDb = 0;
    QTest::newRow("hard knee, 1 dB over") << hard << -17.0;
    QTest::newRow("hard knee, just under") << hard << -18.5;
    AgcConfig r2 = d;
    r2.ratio = 2;
    r2.thresholdDb = -30;
    // 24 dB over the threshold at ratio 2 is a 12 dB reduction.
    QTest::newRow("ratio 2, threshold -30") << r2 << -6.0;
    AgcConfig makeup = d;
    makeup.makeupGainDb = 24;
    // The curve takes 9 dB off and makeup adds 24, which would put -6 dBFS at +9, so the limiter
    // decides the gain.
    QTest::newRow("makeup +24 capped by the limiter") << makeup << -6.0;
    AgcConfig limiter = d;
    limiter.ratio = 1;
    limiter.limiterDb = -6;
    QTest::newRow("ratio 1, limiter -6") << limiter << -2.0;
    AgcConfig input = d;
    input.inputGainDb = 6;
    // The detector sees -12 + 6 = -6 dBFS and takes 9 dB off, so the net gain from input to output
    // is -3 dB.
    QTest::newRow("input gain +6") << input << -12.0;
}

void AgcTest::staticCurve() {
    QFETCH(AgcConfig, config);
    QFETCH(double, levelDb);
    Agc agc;
    agc.setConfig(config);
    const float amplitude = float(std::pow(10.0, levelDb / 20));
    // Three seconds let the attack settle, so the last sample shows the static gain.
    std::vector<float> x = square(amplitude, size_t(3 * kRate), 1);
    agc.process(x.data(), x.size(), 1);
    const double L = levelDb + config.inputGainDb;
    // staticGainDb leaves the input gain out, so it is added here to match the measured output
    // over input.
    const double expected = config.inputGainDb + staticGainDb(config, L);
    const double got = db(std::fabs(x.back()) / amplitude);
    QVERIFY2(std::fabs(got - expected) < 0.01, qPrintable(QString("%1 dB, expected %2 dB").arg(got).arg(expected)));
    // Never above the ceiling.
    QVERIFY(peak(x) <= float(std::pow(10.0, config.limiterDb / 20)) + 1e-6f);
}

void AgcTest::attackAndReleaseTimes_data() {
    QTest::addColumn<float>("attackMs");
    QTest::addColumn<float>("releaseMs");
    QTest::newRow("defaults 10 / 200 ms") << 10.0f << 200.0f;
    QTest::newRow("5 / 1000 ms") << 5.0f << 1000.0f;
    QTest::newRow("0 ms jumps in one frame") << 0.0f << 0.0f;
}

void AgcTest::attackAndReleaseTimes() {
    QFETCH(float, attackMs);
    QFETCH(float, releaseMs);
    AgcConfig c;
    c.enabled = true;
    c.attackMs = attackMs;
    c.releaseMs = releaseMs;
    Agc agc;
    agc.setConfig(c);
    // The smoothing covers all but e^-2.2 of a step within the set time.
    const double remaining = std::exp(-2.2);
    const auto framesToSettle = [&](float fromDb, float toDb) {
        // quiet is the starting level and loud the one stepped to; in the release call the
        // starting level is the higher of the two.
        const float quiet = float(std::pow(10.0, fromDb / 20)), loud = float(std::pow(10.0, toDb / 20));
        // Ten seconds is ten times the longest release tested, so each step starts from a settled
        // gain. The same agc carries its state from one call to the next.
        std::vector<float> settle = square(quiet, size_t(10 * kRate), 1);
        agc.process(settle.data(), settle.size(), 1);
        const double g0 = std::fabs(settle.back()) / quiet;
        const double target = std::pow(10.0, staticGainDb(c, toDb) / 20);
        std::vector<float> step = square(loud, size_t(10 * kRate), 1);
        agc.process(step.data(), step.size(), 1);
        for (size_t n = 0; n < step.size(); ++n) {
            const double g = std::fabs(step[n]) / loud;
            // Returns a count of frames, so a gain that jumps on the first frame gives 1.
            if (std::fabs(g - target) <= remaining * std::fabs(g0 - target)) return int(n + 1);
        }
        return -1;
    };
    // -25 dBFS lies below the knee and gets 0 dB; -6 dBFS gets -9 dB, a linear gain of about
    // 0.355. The attack is therefore settled at about 0.426 or less.
    const int attackFrames = framesToSettle(-25, -6);
    const int releaseFrames = framesToSettle(-6, -25);
    // 10 ms is 441 frames and 200 ms is 8820. A time of 0 still needs one frame, hence the lower
    // bound of 1.
    const double wantAttack = std::max(1.0, attackMs * kRate / 1000.0);
    const double wantRelease = std::max(1.0, releaseMs * kRate / 1000.0);
    QVERIFY2(std::fabs(attackFrames - wantAttack) <= 2, qPrintable(QString::number(attackFrames)));
    QVERIFY2(std::fabs(releaseFrames - wantRelease) <= 2, qPrintable(QString::number(releaseFrames)));
}

// The gate follows the level's envelope: after a loud passage, hiss at -70
// dBFS is silenced once the envelope has released below the -60 dBFS gate
// (60 dB at the 200 ms release takes about 0.63 s), and stays silenced.
void AgcTest::gateSilencesQuietFrames() {
    AgcConfig c;
    c.enabled = true;
    Agc agc;
    agc.setConfig(c);
    std::vector<float> loud = square(1.0f, size_t(kRate), 1);
    agc.process(loud.data(), loud.size(), 1);
    std::vector<float> hiss = noise(size_t(kRate) * 2, 7);
    // Scaled by its peak, so even the loudest hiss sample is 10 dB under the gate.
    const float scale = float(std::pow(10.0, -70.0 / 20)) / peak(hiss);
    for (float& v : hiss) v *= scale;
    agc.process(hiss.data(), hiss.size(), 1);
    size_t lastSound = 0;
    for (size_t i = 0; i < hiss.size(); ++i)
        if (hiss[i] != 0.0f) lastSound = i;
    // The last nonzero sample proves both halves: before 0.5 s the gate would have closed too
    // early, after 0.8 s too late or opened again. The expected 0.63 s is about sample 27700.
    QVERIFY2(lastSound > size_t(kRate) * 0.5 && lastSound < size_t(kRate) * 0.8,
             qPrintable(QString::number(lastSound)));
}

// A quiet sine above the gate passes without a sample zeroed, also at its
// zero crossings (below the threshold the stage leaves the level alone).
void AgcTest::quietToneKeepsItsZeroCrossings() {
    AgcConfig c;
    c.enabled = true;
    Agc agc;
    agc.setConfig(c);
    const float amplitude = float(std::pow(10.0, -50.0 / 20));
    std::vector<float> x = sine(1000, kRate, size_t(kRate), 1, amplitude);
    const std::vector<float> in = x;
    agc.process(x.data(), x.size(), 1);
    // After the gate's attack, every sample is the input's.
    for (size_t i = size_t(kRate) / 10; i < x.size(); ++i)
        QVERIFY2(std::fabs(x[i] - in[i]) < 1e-6f,
                 qPrintable(QString("sample %1: %2 for %3").arg(i).arg(x[i]).arg(in[i])));
}

void AgcTest::detectorIsLinked() {
    AgcConfig c;
    c.enabled = true;
    Agc agc;
    agc.setConfig(c);
    // Two seconds of interleaved stereo; process takes frames, so it is given half the vector's
    // size.
    std::vector<float> x(size_t(2 * kRate) * 2);
    for (size_t n = 0; n < x.size() / 2; ++n) {
        x[2 * n] = n % 2 ? -1.0f : 1.0f;
        // At -40 dBFS the right channel alone would be below the threshold and get no reduction.
        // With a shared detector it gets the left channel's 13.5 dB.
        x[2 * n + 1] = n % 2 ? -0.01f : 0.01f;
    }
    agc.process(x.data(), x.size() / 2, 2);
    // The left input is 1.0, so its output level is its gain; the right one is divided by its own
    // 0.01.
    const double left = db(std::fabs(x[x.size() - 2])), right = db(std::fabs(x.back()) / 0.01);
    QVERIFY(std::fabs(left - (-13.5)) < 0.01);
    QVERIFY(std::fabs(right - left) < 0.001);
}

void AgcTest::metersAfterSettling() {
    Agc agc;
    // Before any block has been processed the meters read no reduction and a level of -100 dB.
    QCOMPARE(agc.gainReductionDb(), 0.0f);
    QCOMPARE(agc.levelDb(), -100.0f);
    AgcConfig c;
    c.enabled = true;
    agc.setConfig(c);
    std::vector<float> x = square(1.0f, size_t(3 * kRate), 1);
    agc.process(x.data(), x.size(), 1);
    QVERIFY(std::fabs(agc.gainReductionDb() - 13.5f) < 0.01f);
    QVERIFY(std::fabs(agc.levelDb()) < 1e-4f);
    // Off: the meters keep the last block's values.
    agc.setEnabled(false);
    // At -20 dBFS a running stage would start releasing and move the reduction well away from 13.5
    // dB, so an unchanged meter shows the block was not metered.
    std::vector<float> y = square(0.1f, 1000, 1);
    agc.process(y.data(), y.size(), 1);
    QVERIFY(std::fabs(agc.gainReductionDb() - 13.5f) < 0.01f);
}

void AgcTest::unsafeSettingsAreHeldToSafeRanges_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("want");
    const float nan = std::nanf("");
    QTest::newRow("ratio 0") << "ratio" << 0.0f << 1.0f;
    QTest::newRow("ratio negative") << "ratio" << -4.0f << 1.0f;
    // NaN and infinite values fall back to the default, as here to ratio 4, while finite ones move
    // to the nearest end of the range, as 1000 does to 20.
    QTest::newRow("ratio NaN") << "ratio" << nan << 4.0f;
    QTest::newRow("ratio 1000") << "ratio" << 1000.0f << 20.0f;
    QTest::newRow("attack negative") << "attackMs" << -10.0f << 0.0f;
    QTest::newRow("release infinite") << "releaseMs" << float(INFINITY) << 200.0f;
    QTest::newRow("knee negative") << "kneeDb" << -6.0f << 0.0f;
    QTest::newRow("threshold NaN") << "thresholdDb" << nan << -18.0f;
    QTest::newRow("limiter above full scale") << "limiterDb" << 12.0f << 0.0f;
    QTest::newRow("makeup +100") << "makeupGainDb" << 100.0f << 24.0f;
    QTest::newRow("input gain -inf") << "inputGainDb" << float(-INFINITY) << 0.0f;
    QTest::newRow("gate +10") << "gateThresholdDb" << 10.0f << 0.0f;
}

void AgcTest::unsafeSettingsAreHeldToSafeRanges() {
    QFETCH(QString, field);
    QFETCH(float, value);
    QFETCH(float, want);
    // Maps a row's field name to the member it sets. Each name used in the data needs an entry: an
    // unknown one would give a null member pointer, which must not be dereferenced.
    const QHash<QString, float AgcConfig::*> members = {
        {"ratio", &AgcConfig::ratio},
        {"attackMs", &AgcConfig::attackMs},
        {"releaseMs", &AgcConfig::releaseMs},
        {"kneeDb", &AgcConfig::kneeDb},
        {"thresholdDb", &AgcConfig::thresholdDb},
        {"limiterDb", &AgcConfig::limiterDb},
        {"makeupGainDb", &AgcConfig::makeupGainDb},
        {"inputGainDb", &AgcConfig::inputGainDb},
        {"gateThresholdDb", &AgcConfig::gateThresholdDb},
    };
    AgcConfig c;
    c.enabled = true;
    c.*members.value(field) = value;
    Agc agc;
    agc.setConfig(c);
    QCOMPARE(agc.config().*members.value(field), want);
    // A full-scale sine then runs through the corrected settings, since a bad value could also
    // show up as NaN in the samples or the meter.
    std::vector<float> x = sine(440, kRate, 8192, 2, 1.0f);
    agc.process(x.data(), 8192, 2);
    QVERIFY(allFinite(x));
    QVERIFY(std::isfinite(agc.gainReductionDb()));
}

void AgcTest::offLeavesSamplesUntouched() {
    Agc agc;
    std::vector<float> x = sine(440, kRate, 4096, 2, 1.0f);
    const std::vector<float> before = x;
    agc.process(x.data(), 4096, 2);
    // Comparing bytes is stricter than comparing floats: a 0.0 turned into -0.0 would fail too. No
    // configuration was set, so this also pins the stage as off by default.
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
}

QLN_TEST_MAIN(AgcTest)
#include "AgcTest.moc"
