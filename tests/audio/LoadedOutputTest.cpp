// The engine on a busy machine: twice as many busy loops as cores and two
// loops of a compiler at work (see BusyLoad), all at normal priority, as a
// build or a render beside the player, while it plays a minute of a tone in
// six tracks, each started from the last one's endOfTrack as the window
// does, to the private PulseAudio device (its monitor read back). Not one
// dropout may be heard: a silence over 5 ms inside the tone.
//
// What the test cannot allow for is a machine that keeps the sound server
// itself waiting longer than the output's buffer can cover (a stalled
// virtual machine, a load far beyond the test's own): no player's buffer of
// this size is heard whole then. A probe notes the longest the server's threads
// were kept waiting to run. A run with a dropout while the server never
// waited a quarter of the buffer fails; one where it did says nothing of
// the player and is taken again, up to three times, and the test skips,
// saying so, when every run was such.
#include <QtTest>

#include "audio/AudioSink.h"
#include "audio/OutputStreamOpener.h"
#include "audio/PlayerEngine.h"
#include "support/BusyLoad.h"
#include "support/DropoutMeter.h"
#include "support/Fixtures.h"
#include "support/RealTimeTestMain.h"
#include "support/SignalWait.h"
#include "support/StallProbe.h"
#include "support/TestEnvironment.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kAttempts = 3;
constexpr int kTracks = 6;
constexpr int kTrackSeconds = 10;
constexpr double kLeadInSeconds = 0.5;

double seconds(qint64 frames) {
    return double(frames) / PulseDevice::kRate;
}

}  // namespace

class LoadedOutputTest : public QObject {
    Q_OBJECT
public:
    explicit LoadedOutputTest(PulseDevice* device) : device_(device) {}

private slots:
    void initTestCase();
    void noDropoutOnABusyMachine();

private:
    PulseDevice* device_;
    QStringList tracks_;
};

void LoadedOutputTest::initTestCase() {
    if (!device_) QSKIP("no real-time device (pulseaudio and parec are needed)");
    // To try another depth of the device buffer than the program's own.
    if (const int depthMs = qEnvironmentVariableIntValue("QLN_OUTPUT_DEPTH_MS"); depthMs > 0)
        setRequestedOutputLatency(depthMs / 1000.0);
    const QString dir = TestEnvironment::makeDir("loaded");
    // The monitor loses up to a block of the server's of whatever a new
    // stream opens with (paplay's too): the first track opens with silence,
    // so that what is counted is the tone, heard whole.
    tracks_ << QDir(dir).filePath("lead-in.flac");
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i",
                                 QString("aevalsrc=0.5*sin(2*PI*1000*t)*gte(t\\,%1):s=%2:d=%3")
                                     .arg(kLeadInSeconds)
                                     .arg(PulseDevice::kRate)
                                     .arg(kTrackSeconds),
                                 "-ac", "2", tracks_[0]}));
    for (int i = 1; i < kTracks; ++i) {
        AudioSpec spec;
        spec.fileName = QString("tone%1.flac").arg(i);
        spec.seconds = kTrackSeconds;
        tracks_ << Fixtures::generate(dir, spec);
        QVERIFY(!tracks_.last().isEmpty());
    }
}

void LoadedOutputTest::noDropoutOnABusyMachine() {
    // The server takes the buffer a period at a time (about a quarter of
    // it, as ALSA's pulse plug-in asks) and renders in blocks of its own:
    // kept waiting a quarter of it, it may find it empty whoever fills it.
    const double allowedStallMs = requestedOutputLatency() * 1000.0 / 4;
    double stalls[kAttempts] = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        PlayerEngine engine;
        DropoutMeter heard(PulseDevice::kSink);
        QVERIFY2(heard.start(), qPrintable(heard.error()));
        const StallProbe server(device_->daemonPid());
        const BusyLoad load(BusyLoad::twiceTheCores(), BusyLoad::kCompilers);
        QCOMPARE(load.spinning(), BusyLoad::twiceTheCores());

        int next = 1;
        connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
            if (next < tracks_.size()) engine.playFile(tracks_[next++]);
        });
        QVERIFY(engine.playFile(tracks_[0]));
        // A machine that starves the server keeps the tracks from ending in
        // time: that is silence too, and judged as the dropouts are.
        const bool ended = waitUntil(
            [&] {
                heard.poll();
                return next == tracks_.size() && engine.state() == PlayerState::Stopped;
            },
            (kTracks * kTrackSeconds + 30) * 1000);
        // What the device still held, then the monitor's own delay.
        const qint64 whole = qint64(PulseDevice::kRate) * kTracks * kTrackSeconds -
                             qint64(PulseDevice::kRate * kLeadInSeconds);
        if (ended) waitUntil([&] { return heard.poll() >= heard.firstSoundAt() + whole + PulseDevice::kRate; }, 5000);
        heard.stop();
        stalls[attempt] = server.longestStallMs();

        QString report = QString(
                             "%1; %2 s of sound%3; the sound server kept waiting up to %4 ms; "
                             "ring underruns %5, device underflows %6")
                             .arg(load.describe())
                             .arg(seconds(heard.soundFrames()), 0, 'f', 1)
                             .arg(ended ? QString() : QString(", track %1 of %2 still playing").arg(next).arg(kTracks))
                             .arg(stalls[attempt], 0, 'f', 1)
                             .arg(engine.audioSink()->underruns())
                             .arg(engine.audioSink()->deviceUnderflows());
        for (const DropoutMeter::Dropout& d : heard.dropouts())
            report += QString("\n  dropout of %1 ms at %2 s")
                          .arg(seconds(d.frames) * 1000, 0, 'f', 1)
                          .arg(seconds(d.at - heard.firstSoundAt()), 0, 'f', 3);
        if (heard.soundFrames() < whole - 4)
            report += QString("\n  %1 frames short of the tracks' %2").arg(whole - heard.soundFrames()).arg(whole);
        qInfo().noquote() << report;
        // Every track heard to its end (a sine's first and last frames may
        // be near its zeros), and nothing missing between.
        if (ended && heard.soundFrames() >= whole - 4 && heard.dropouts().isEmpty()) return;
        QVERIFY2(stalls[attempt] > allowedStallMs, qPrintable(report));
    }
    QSKIP(
        qPrintable(QString("the machine kept the sound server waiting over %1 ms, a quarter of the output's buffer, in "
                           "every run (%2, %3 and %4 ms): its dropouts say nothing of the player")
                       .arg(allowedStallMs)
                       .arg(stalls[0], 0, 'f', 0)
                       .arg(stalls[1], 0, 'f', 0)
                       .arg(stalls[2], 0, 'f', 0)));
}

QLN_REAL_TIME_TEST_MAIN(LoadedOutputTest)

#include "LoadedOutputTest.moc"
