// AutoDJ's step from one track to the next on a device with a real clock (a
// private PulseAudio daemon with a null sink, its monitor read back): the
// next track is heard right after the last one, with no silence between
// beyond what the files hold, however long the library and window take
// over the end of a track. A measure that misses its target is taken again,
// up to three times: one stall of a loaded machine is not a fault.
#include <QGuiApplication>
#include <QtTest>

#include <memory>

#include "AutoDjStandInWindow.h"
#include "LibraryFixtures.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "support/Fixtures.h"
#include "support/PulseDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"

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
        // A rig of its own each time: AutoDJ keeps what it played from its picks.
        MediaLibrary library(QString("%1/library%2.db").arg(dir_).arg(attempt).toStdString());
        QVERIFY(library.open());
        const int64_t idB = library.addTrack(makeTags(b.toStdString(), "Bee", "B"));
        QVERIFY(library.addTrack(makeTags(a.toStdString(), "Ay", "A")) > 0 && idB > 0);
        PlayerEngine player;
        AutoDjEngine autoDj(&library, &player);
        AutoDjStandInWindow window(&library, &player, &autoDj);
        AutoDjConfig c;
        c.queue_depth = 1;
        c.artist_separation = 0;
        autoDj.setConfig(c);
        autoDj.setRandomSource([] { return 0u; });
        QVERIFY2(device_->record(), qPrintable(device_->error()));
        const qint64 atStart = device_->poll();
        autoDj.setEnabled(true);
        // Off once the second track plays: it is the last.
        const bool done = waitUntil(
            [&] {
                device_->poll();
                if (autoDj.isEnabled() && window.currentTrackId == idB) autoDj.setEnabled(false);
                return !autoDj.isEnabled() && player.state() == PlayerState::Stopped;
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

int main(int argc, char** argv) {
    TestEnvironment::setUp();
    // Before anything opens PortAudio or ALSA: both read their configuration once.
    PulseDevice device;
    const bool up = device.start();
    if (!up && PulseDevice::available()) {
        fprintf(stderr, "%s\n", qPrintable(device.error()));
        return 1;
    }
    QGuiApplication app(argc, argv);
    AutoDjRealTimeTest tc(up ? &device : nullptr);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "AutoDjRealTimeTest.moc"
