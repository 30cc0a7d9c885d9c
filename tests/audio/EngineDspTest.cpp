// The DSP chain end to end: a generated tone played through the engine with
// an equaliser band on reaches the test device at the band's gain.
#include <QtTest>

#include <cmath>

#include "EngineTestSupport.h"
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
};

namespace {

// The tone's peak over the second half of what was played: past the filter's
// onset, over enough cycles that some sample falls on the crest.
float playedPeak(PlayerEngine& engine, const QString& path) {
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    const qint64 mark = AlsaCapture::mark();
    if (!engine.playFile(path) || !waitForCount(ends, 1, 10000)) return -1;
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    float peak = 0;
    for (qsizetype i = played.size() / 2; i < played.size(); ++i) peak = std::max(peak, std::fabs(played[i]));
    return peak;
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

QLN_TEST_MAIN(EngineDspTest)
#include "EngineDspTest.moc"
