// Damaged float files (NaN, infinities, denormals) through the real engine,
// on the float test device and the 16-bit one, with each DSP stage on in
// turn: nothing that reaches the device is non-finite or past full scale,
// and the track after the damaged one plays bit for bit as it does after a
// clean one. Also the DSP stages themselves when fed NaN directly.
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "EngineTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kFrames = 8192;
// Where the damage sits: a few spots on the left, one on the right.
constexpr int kBadFrames[] = {100, 2000, 4097};

using StageSetup = std::function<void(DspChain&)>;

void noStage(DspChain&) {}
void eq10On(DspChain& c) {
    EqBand band = c.eq10().bands()[5];
    band.freq_hz = 1000;
    band.gain_db = 6;
    c.eq10().setBand(5, band);
    c.eq10().setEnabled(true);
}
void eq31On(DspChain& c) {
    c.eq31().setGain(17, 6);
    c.eq31().setEnabled(true);
}
void sonicOn(DspChain& c) {
    SonicConfig cfg = c.sonic().config();
    cfg.enabled = true;
    c.sonic().configure(cfg, 44100);
}
void agcOn(DspChain& c) {
    c.agc().setEnabled(true);
}

float tone(int n, double hz, float amplitude) {
    return amplitude * float(std::sin(2 * M_PI * hz * n / 44100.0));
}

// A tone with the damage in place (or, for the clean twin, silence there:
// what the damage must turn into).
QVector<float> damagedTone(float bad, bool clean) {
    QVector<float> s(kFrames * 2);
    for (int n = 0; n < kFrames; ++n) s[2 * n] = s[2 * n + 1] = tone(n, 440, 0.5f);
    for (int f : kBadFrames) {
        s[2 * f] = clean ? 0.0f : bad;
        s[2 * f + 1 + 2] = clean ? 0.0f : bad;  // the right side of the next frame
    }
    return s;
}

QVector<float> denormalRun(bool clean) {
    QVector<float> s = damagedTone(0, true);
    for (int i = 3000 * 2; i < 3400 * 2; ++i) s[i] = clean ? 0.0f : std::numeric_limits<float>::denorm_min() * float(i);
    return s;
}

// Each stage on its own; `filters` when its state is filter memory, which a
// damaged block resets to silence.
const struct {
    const char* name;
    void (*setup)(DspChain&);
    bool filters;
} kStages[] = {{"no DSP", noStage, false},
               {"10-band", eq10On, true},
               {"31-band", eq31On, true},
               {"Sonic", sonicOn, true},
               {"AGC", agcOn, false}};

int deviceNamed(const char* name) {
    for (const AudioDeviceInfo& d : AudioSink::listOutputDevices())
        if (d.name == name) return d.index;
    return -2;
}

}  // namespace

class EngineBadSamplesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void damageNeverSticks_data();
    void damageNeverSticks();
    void stagesRecoverFromNonFiniteState_data();
    void stagesRecoverFromNonFiniteState();

private:
    QString dir_;
    QString next_;
};

void EngineBadSamplesTest::initTestCase() {
    dir_ = TestEnvironment::makeDir("bad_samples");
    QVector<float> after(kFrames * 2);
    for (int n = 0; n < kFrames; ++n) {
        after[2 * n] = tone(n, 1000, 0.3f);
        after[2 * n + 1] = tone(n, 1500, 0.3f);
    }
    next_ = writeFloatWav(dir_, "after.wav", after);
    QVERIFY(!next_.isEmpty());
}

void EngineBadSamplesTest::damageNeverSticks_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<StageSetup>("stage");
    QTest::addColumn<bool>("s16");
    for (const char* damage : {"NaN", "+inf", "-inf", "denormals"}) {
        for (const auto& stage : kStages)
            QTest::newRow(qPrintable(QString("%1, %2").arg(damage, stage.name)))
                << damage << StageSetup(stage.setup) << false;
    }
    for (const char* damage : {"NaN", "+inf", "-inf"})
        QTest::newRow(qPrintable(QString("%1, 10-band, 16-bit device").arg(damage)))
            << damage << StageSetup(eq10On) << true;
}

void EngineBadSamplesTest::damageNeverSticks() {
    QFETCH(QString, damage);
    QFETCH(StageSetup, stage);
    QFETCH(bool, s16);
    const float bad = damage == "NaN"    ? std::numeric_limits<float>::quiet_NaN()
                      : damage == "+inf" ? std::numeric_limits<float>::infinity()
                                         : -std::numeric_limits<float>::infinity();
    const auto file = [&](bool clean) {
        QString name = QString("%1_%2.wav").arg(clean ? "clean" : "bad").arg(QTest::currentDataTag());
        return writeFloatWav(dir_, name.replace(' ', '_').replace(',', ""),
                             damage == "denormals" ? denormalRun(clean) : damagedTone(bad, clean));
    };
    const int s16Device = s16 ? deviceNamed(AlsaCapture::kS16Device) : -1;
    QVERIFY(s16Device >= -1);

    // Plays `first`, then the next track, on a fresh engine; what the device
    // got for each, as floats (16-bit samples scaled).
    const auto playPair = [&](const QString& first, QVector<float>& firstOut, QVector<float>& nextOut) {
        PlayerEngine engine;
        stage(*engine.dspChain());
        if (s16) engine.switchOutputDevice(s16Device);
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        const auto play = [&](const QString& path, int count) {
            const qint64 mark = s16 ? AlsaCapture::s16Mark() : AlsaCapture::mark();
            if (!engine.playFile(path) || !waitForTrackEnd(engine, ends, count, 10000)) return QVector<float>();
            if (!s16) return withoutPadding(AlsaCapture::samplesSince(mark), 2);
            QVector<float> out;
            for (qint16 v : AlsaCapture::s16SamplesSince(mark)) out << float(v) / 32768.0f;
            return withoutPadding(out, 2);
        };
        firstOut = play(first, 1);
        nextOut = play(next_, 2);
    };
    QVector<float> cleanFirst, cleanNext, badFirst, badNext;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        playPair(file(true), cleanFirst, cleanNext);
        bool starved = PacedDevice::starved();
        PacedDevice::watchDefault();
        playPair(file(false), badFirst, badNext);
        starved = starved || PacedDevice::starved();
        const bool same = badNext.size() == cleanNext.size() &&
                          std::memcmp(badNext.constData(), cleanNext.constData(),
                                      size_t(badNext.size()) * sizeof(float)) == 0;
        if (!PacedDevice::playAgain(attempt, s16 || same, starved)) break;
    }
    QVERIFY(!cleanNext.isEmpty());
    QVERIFY(!badFirst.isEmpty());

    for (const QVector<float>* played : {&badFirst, &badNext}) {
        for (qsizetype i = 0; i < played->size(); ++i) {
            const float v = (*played)[i];
            QVERIFY2(std::isfinite(v) && v >= -1.0f && v <= 1.0f,
                     qPrintable(QString("sample %1 is %2").arg(i).arg(double(v))));
        }
    }
    if (s16) {
        // The integer conversion dithers, so the silence between tracks
        // differs from run to run: the tone on each side is compared.
        for (int side = 0; side < 2; ++side) {
            QVector<float> bad, clean;
            for (qsizetype i = side; i < badNext.size(); i += 2) bad << badNext[i];
            for (qsizetype i = side; i < cleanNext.size(); i += 2) clean << cleanNext[i];
            const ToneStats b = analyseTone(bad, 1, 44100), c = analyseTone(clean, 1, 44100);
            QVERIFY2(std::fabs(b.rms - c.rms) < 0.01 * c.rms, qPrintable(QString("%1 %2").arg(b.rms).arg(c.rms)));
            QVERIFY2(std::fabs(b.peak - c.peak) < 0.01, qPrintable(QString("%1 %2").arg(b.peak).arg(c.peak)));
        }
        return;
    }
    QCOMPARE(badNext.size(), cleanNext.size());
    QVERIFY(std::memcmp(badNext.constData(), cleanNext.constData(), size_t(badNext.size()) * sizeof(float)) == 0);
}

// A stage fed a NaN or an infinity directly (past the ring's guard) plays
// the next block finite; a filter stage starts it from silence, so it comes
// out as a fresh stage's does (the AGC's gain never takes the damage in).
void EngineBadSamplesTest::stagesRecoverFromNonFiniteState_data() {
    QTest::addColumn<StageSetup>("stage");
    QTest::addColumn<float>("bad");
    QTest::addColumn<bool>("likeFresh");
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& stage : kStages) {
        if (stage.setup == noStage) continue;
        QTest::newRow(qPrintable(QString("%1, NaN").arg(stage.name)))
            << StageSetup(stage.setup) << nan << stage.filters;
        QTest::newRow(qPrintable(QString("%1, inf").arg(stage.name)))
            << StageSetup(stage.setup) << inf << stage.filters;
        QTest::newRow(qPrintable(QString("%1, -inf").arg(stage.name)))
            << StageSetup(stage.setup) << -inf << stage.filters;
    }
}

void EngineBadSamplesTest::stagesRecoverFromNonFiniteState() {
    QFETCH(StageSetup, stage);
    QFETCH(float, bad);
    QFETCH(bool, likeFresh);
    constexpr size_t kBlock = 512;
    DspConfig cfg;
    DspChain damaged, fresh;
    damaged.applyConfig(cfg);
    fresh.applyConfig(cfg);
    stage(damaged);
    stage(fresh);

    std::vector<float> block(kBlock * 2);
    for (size_t n = 0; n < kBlock; ++n) block[2 * n] = block[2 * n + 1] = tone(int(n), 440, 0.5f);
    std::vector<float> hit = block;
    hit[40] = hit[41] = bad;
    damaged.process(hit.data(), kBlock);

    std::vector<float> a = block, b = block;
    damaged.process(a.data(), kBlock);
    fresh.process(b.data(), kBlock);
    for (float v : a) QVERIFY(std::isfinite(v));
    if (likeFresh) QVERIFY(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

QLN_TEST_MAIN(EngineBadSamplesTest)
#include "EngineBadSamplesTest.moc"
