// AutoDJ's step from one track to the next in the main window, on a device
// with a real clock (a private PulseAudio daemon with a null sink, its
// monitor read back): the next track is heard right after the last one, with
// no silence between beyond what the files hold, however long the library
// and window take over the end of a track. A measure that misses its target
// is taken again, up to three times: one stall of a loaded machine is not a
// fault.
#include <QtTest>

#include <memory>

#include "LibraryFixtures.h"
#include "WindowTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "support/Fixtures.h"
#include "support/RealTimeTestMain.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

class AutoDjRealTimeTest : public QObject {
    Q_OBJECT
public:
    explicit AutoDjRealTimeTest(PulseDevice* device) : device_(device) {}

private slots:
    void initTestCase();
    void nextTrackFollowsWithoutSilence();

private:
    PulseDevice* device_;
    QString dir_;
};

void AutoDjRealTimeTest::initTestCase() {
    if (!device_) QSKIP("no real-time device (pulseaudio and parec are needed)");
    dir_ = TestEnvironment::makeDir("autodj-real-time");
}

void AutoDjRealTimeTest::nextTrackFollowsWithoutSilence() {
    AudioSpec spec;
    spec.seconds = 1;
    spec.fileName = "a.wav";
    spec.frequency = 440;
    const QString a = Fixtures::generate(dir_, spec);
    spec.fileName = "b.wav";
    spec.frequency = 1000;
    const QString b = Fixtures::generate(dir_, spec);
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    double gapMs = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // A window of its own each time: AutoDJ keeps what it played from its picks.
        const QString home = freshHome(QString("autodj-real-time-%1").arg(attempt));
        int64_t idB = 0;
        {
            MediaLibrary library((home + "/library.db").toStdString());
            QVERIFY(library.open());
            idB = library.addTrack(makeTags(b.toStdString(), "Bee", "B"));
            QVERIFY(library.addTrack(makeTags(a.toStdString(), "Ay", "A")) > 0 && idB > 0);
        }
        PlayerEngine player;
        MainWindow window(&player);
        auto* autoDj = window.findChild<AutoDjEngine*>();
        QVERIFY(autoDj);
        predictableAutoDj(autoDj);
        AutoDjConfig c = autoDj->config();
        c.queue_depth = 1;
        autoDj->setConfig(c);
        QVERIFY2(device_->record(), qPrintable(device_->error()));
        const qint64 atStart = device_->poll();
        window.onToggleAutoDj();
        QVERIFY(autoDj->isEnabled());
        // Off once the second track plays: it is the last.
        const bool done = waitUntil(
            [&] {
                device_->poll();
                if (autoDj->isEnabled() && autoDj->currentTrackId() == idB) window.onToggleAutoDj();
                // The tail plays out after the engine says it stopped.
                return !autoDj->isEnabled() && player.state() == PlayerState::Stopped &&
                       !player.audioSink()->isRunning();
            },
            20000);
        QVERIFY(done);
        const qint64 until = device_->poll() + PulseDevice::kRate / 4;
        QVERIFY(waitUntil([&] { return device_->poll() >= until; }, 5000));
        const QVector<float>& s = device_->samples();
        const qint64 start = heard::firstSound(s, atStart);
        QVERIFY(start >= 0);
        QVERIFY(heard::lastSound(s) > start + PulseDevice::kRate);  // both were heard
        gapMs = double(heard::longestGap(s, start).length) * 1000.0 / PulseDevice::kRate;
        qInfo().noquote() << QString("%1 ms of silence between two AutoDJ tracks").arg(gapMs, 0, 'f', 1);
        if (gapMs <= 25) break;
    }
    QVERIFY2(gapMs <= 25, qPrintable(QString::number(gapMs)));
}

QLN_REAL_TIME_TEST_MAIN(AutoDjRealTimeTest)

#include "AutoDjRealTimeTest.moc"
