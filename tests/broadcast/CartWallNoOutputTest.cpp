// No usable default output: the fire is refused, the cart stays as it was,
// the failure is logged and reported, and the next fire tries again. This
// process sees an ALSA configuration whose only PCM names a missing card.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "support/AlsaCapture.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

class CartWallNoOutputTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failedOpenLeavesCartAsItWas();
};

void CartWallNoOutputTest::initTestCase() {
    // Before anything in this process initialises ALSA.
    QVERIFY(AlsaCapture::useMissingCard());
}

void CartWallNoOutputTest::failedOpenLeavesCartAsItWas() {
    PlayerEngine engine;  // initialises PortAudio, as in the program
    CartWall wall(1, 2, 44100, 2);
    auto audio = std::make_shared<CartAudio>();
    audio->samples.assign(2000, 0.5f);
    wall.cartAt(0)->finishLoading(audio, "/carts/id.wav", false);
    QSignalSpy fired(&wall, &CartWall::cartFired);
    QSignalSpy states(&wall, &CartWall::cartStateChanged);
    QSignalSpy errors(&wall, &CartWall::errorOccurred);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        StderrCapture err;
        wall.fire(0);
        QVERIFY(err.text().contains("[CartWall] Pa_OpenStream failed: "));
        QCOMPARE(errors.count(), attempt);
        QCOMPARE(wall.cartAt(0)->state(), CartButton::Loaded);
        QVERIFY(!wall.isStreamOpen());
    }
    QVERIFY(!errors.first().at(0).toString().isEmpty());
    QCOMPARE(fired.count(), 0);
    QCOMPARE(states.count(), 0);
}

QLN_TEST_MAIN(CartWallNoOutputTest)
#include "CartWallNoOutputTest.moc"
