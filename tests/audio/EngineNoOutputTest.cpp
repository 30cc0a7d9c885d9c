// An output that cannot start is reported and the engine stays Stopped; it
// never claims to be playing without sound. This process sees an ALSA
// configuration whose only PCM names a sound card that does not exist.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

class EngineNoOutputTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failedOutputStartStaysStopped();
};

void EngineNoOutputTest::initTestCase() {
    // Before anything in this process initialises ALSA.
    QVERIFY(AlsaCapture::useMissingCard());
}

void EngineNoOutputTest::failedOutputStartStaysStopped() {
    const QString ramp = writeRamp(TestEnvironment::makeDir("no-output"), "ramp.wav", 4410);
    QVERIFY(!ramp.isEmpty());
    PlayerEngine engine;
    QSignalSpy states(&engine, &PlayerEngine::stateChanged);
    QVERIFY(!engine.playFile(ramp));
    QCOMPARE(engine.state(), PlayerState::Stopped);
    engine.play();
    QCOMPARE(engine.state(), PlayerState::Stopped);
    for (const auto& args : states) QVERIFY(args.at(0).value<PlayerState>() != PlayerState::Playing);
    // The file stays loaded: nothing else went wrong.
    QCOMPARE(engine.currentPath(), ramp);
}

QLN_TEST_MAIN(EngineNoOutputTest)
#include "EngineNoOutputTest.moc"
