// The DSP chain end to end: a generated tone played through the engine with
// an equaliser band on reaches the test device at the band's gain, and quiet
// tones pass the AGC at its defaults as clean as with the DSP off.
#include <QtTest>

#include <cmath>

#include "EngineTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

class EngineDspTest : public QObject {
    Q_OBJECT
private slots:
    void equaliserBandChangesWhatIsPlayed();
    void agcKeepsQuietTonesClean_data();
    void agcKeepsQuietTonesClean();
};

namespace {

// The tone's peak over the second half of what was played: past the filter's
// onset, over enough cycles that some sample falls on the crest.
float playedPeak(PlayerEngine& engine, const QString& path) {
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    const qint64 mark = AlsaCapture::mark();
    if (!engine.playFile(path) || !waitForTrackEnd(engine, ends, 1, 10000)) return -1;
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    float peak = 0;
    for (qsizetype i = played.size() / 2; i < played.size(); ++i) peak = std::max(peak, std::fabs(played[i]));
    return peak;
}

// THD+N of a 1 kHz tone as played, over 400 whole periods from half a
// second in (past the AGC's attack). The raw capture is used: samples the
// AGC zeroed must count, not drop out as padding would. A play during which
// the output found the ring short is made again: the silence it padded with
// breaks the tone's phase whatever the stage does (a loaded machine, a
// sanitizer's slowdown), so such a play says nothing about the stage.
QString playedDistortion(PlayerEngine& engine, const QString& path, double& db) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        const qint64 mark = AlsaCapture::mark();
        const uint64_t before = engine.audioSink() ? engine.audioSink()->underruns() : 0;
        if (!engine.playFile(path) || !waitForTrackEnd(engine, ends, 1, 10000))
            return "the tone did not play to its end";
        if (engine.audioSink()->underruns() != before) {
            qWarning("the output ran short %llu times: once more",
                     (unsigned long long)(engine.audioSink()->underruns() - before));
            continue;
        }
        const QVector<float> raw = AlsaCapture::samplesSince(mark);
        qsizetype first = 0;
        while (first < raw.size() && raw[first] == 0.0f) ++first;
        first -= first % 2;
        const qsizetype from = first + 2 * 22050, count = 2 * 17640;
        if (from + count > raw.size()) return "the capture is too short";
        db = distortionDb(raw.mid(from, count), 2, 1000, 44100);
        return QString();
    }
    return "the output ran short in every play";
}

}  // namespace

void EngineDspTest::equaliserBandChangesWhatIsPlayed() {
    AudioSpec tone;
    tone.fileName = "eq_tone.wav";
    tone.frequency = 1000;
    tone.amplitude = 0.25;
    tone.seconds = 1;
    const QString path = Fixtures::generate(TestEnvironment::makeDir("engine_dsp"), tone);
    QVERIFY(!path.isEmpty());

    PlayerEngine engine;
    DspChain* chain = engine.dspChain();
    QVERIFY(chain);
    const float plain = playedPeak(engine, path);
    QVERIFY2(plain > 0.1f, qPrintable(QString::number(plain)));

    EqBand band = chain->eq10().bands()[5];
    band.freq_hz = 1000;
    band.gain_db = 6;
    band.q = 1;
    chain->eq10().setBand(5, band);
    chain->eq10().setEnabled(true);
    const float boosted = playedPeak(engine, path);
    const double gainDb = 20 * std::log10(boosted / plain);
    QVERIFY2(std::fabs(gainDb - 6.0) < 0.05, qPrintable(QString::number(gainDb)));
}

void EngineDspTest::agcKeepsQuietTonesClean_data() {
    QTest::addColumn<double>("levelDb");
    QTest::newRow("-30 dBFS, below the threshold") << -30.0;
    QTest::newRow("-50 dBFS, just above the gate") << -50.0;
}

void EngineDspTest::agcKeepsQuietTonesClean() {
    QFETCH(double, levelDb);
    AudioSpec tone;
    tone.fileName = QString("agc_%1.wav").arg(-levelDb);
    tone.frequency = 1000;
    tone.amplitude = std::pow(10.0, levelDb / 20);
    tone.seconds = 1.2;
    tone.codecArgs = {"-c:a", "pcm_f32le"};
    const QString path = Fixtures::generate(TestEnvironment::makeDir("engine_agc"), tone);
    QVERIFY(!path.isEmpty());

    PlayerEngine engine;
    double off = 0, on = 0;
    QString failed = playedDistortion(engine, path, off);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(off < -80, qPrintable(QString::number(off)));
    AgcConfig c = engine.dspChain()->agc().config();
    c.enabled = true;
    engine.dspChain()->agc().setConfig(c);
    failed = playedDistortion(engine, path, on);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    if (levelDb > -40)
        QVERIFY2(on < off + 3, qPrintable(QString("%1 dB against %2 dB with the DSP off").arg(on).arg(off)));
    else
        QVERIFY2(on <= -60, qPrintable(QString("%1 dB against %2 dB with the DSP off").arg(on).arg(off)));
}

QLN_TEST_MAIN(EngineDspTest)
#include "EngineDspTest.moc"
