// The engine on a device with a real clock: a private PulseAudio daemon with
// a null sink, reached through ALSA's pulse plug-in as on a desktop, its
// monitor read back. What the file-backed device cannot show is measured
// here: how long after play() the first sound comes, how much silence lies
// between two tracks played one after the other as the window does it, and
// whether a track's last samples are heard.
#include <QGuiApplication>
#include <QtTest>

#include <cmath>
#include <functional>

#include "audio/PlayerEngine.h"
#include "support/Fixtures.h"
#include "support/PulseDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"

using namespace qln;
using namespace qln::test;

namespace {

double ms(qint64 frames) {
    return double(frames) * 1000.0 / PulseDevice::kRate;
}

}  // namespace

class RealTimeOutputTest : public QObject {
    Q_OBJECT
public:
    explicit RealTimeOutputTest(PulseDevice* device) : device_(device) {}

private slots:
    void initTestCase();
    void figures();

private:
    // Polls the monitor while the event loop runs, until pred holds.
    bool recordUntil(const std::function<bool()>& pred, int timeoutMs);

    PulseDevice* device_;
    QString dir_;
};

bool RealTimeOutputTest::recordUntil(const std::function<bool()>& pred, int timeoutMs) {
    return waitUntil(
        [&] {
            device_->poll();
            return pred();
        },
        timeoutMs);
}

void RealTimeOutputTest::initTestCase() {
    if (!device_) QSKIP("no real-time device (pulseaudio and parec are needed)");
    dir_ = TestEnvironment::makeDir("real-time");
}

void RealTimeOutputTest::figures() {
    AudioSpec spec;
    spec.fileName = "rt_a.wav";
    spec.frequency = 440;
    spec.seconds = 1;
    const QString first = Fixtures::generate(dir_, spec);
    spec.fileName = "rt_b.wav";
    spec.frequency = 1000;
    const QString second = Fixtures::generate(dir_, spec);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    PlayerEngine engine;
    QVERIFY2(device_->record(), qPrintable(device_->error()));
    // The second track follows the first's end, as the window's slot does it.
    bool followed = false;
    connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
        if (!followed) engine.playFile(second);
        followed = true;
    });
    const qint64 atPlay = device_->poll();
    QVERIFY(engine.playFile(first));
    QVERIFY(recordUntil([&] { return followed && engine.state() == PlayerState::Stopped; }, 15000));
    // What the device still holds plays out.
    QVERIFY(recordUntil([&] { return device_->frames() > heard::lastSound(device_->samples()) + 22050; }, 5000));
    const QVector<float>& s = device_->samples();
    const qint64 start = heard::firstSound(s, atPlay);
    QVERIFY(start >= 0);
    const heard::Gap gap = heard::longestGap(s, start);
    const qint64 end = heard::lastSound(s);
    const qint64 heardFrames = end - start + 1 - gap.length;
    qInfo().noquote() << QString("first sound %1 ms after play; gap between tracks %2 ms; %3 of %4 frames heard")
                             .arg(ms(start - atPlay), 0, 'f', 1)
                             .arg(ms(gap.length), 0, 'f', 1)
                             .arg(heardFrames)
                             .arg(2 * 44100);
    // Both tones were heard, one after the other, the first soon after play().
    QVERIFY(gap.start > start && end > gap.start + gap.length);
    QVERIFY2(ms(start - atPlay) <= 150, qPrintable(QString::number(ms(start - atPlay))));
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
    RealTimeOutputTest tc(up ? &device : nullptr);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "RealTimeOutputTest.moc"
