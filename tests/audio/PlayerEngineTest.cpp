// The engine end to end through the test ALSA device (file formats are in
// EngineFormatsTest): what is asserted is the
// samples that reached the device. That device takes samples far faster than
// real time, so the output underruns between decoded blocks; the silence the
// output pads those underruns with (exact zeros) is removed before a capture
// is compared with what the file holds. The device writes each frame to its
// file as its clock plays it: what a stop, pause or seek drops from its
// buffer never reaches the file, as it is never heard.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>


#include "EngineTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/OutputStreamOpener.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// Waits, without running the event loop (so nothing the engine posts to it is
// handled), until the device has played `frames` frames of sound since mark,
// or 10 s have passed; the frames played.
int heardWithoutEvents(qint64 mark, int frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int heard = 0;
    while ((heard = int(withoutPadding(AlsaCapture::samplesSince(mark), 2).size() / 2)) < frames &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return heard;
}

// The test device at real time for the stream the next engine opens, for as
// long as this lives: where a stop or pause drops what the device holds, the
// engine reckons the sample heard by the clock, and the file is compared
// with it.
class RealTimeDevice {
public:
    RealTimeDevice() : old_(qgetenv("QLN_TEST_DEVICE_SPEED")) { qputenv("QLN_TEST_DEVICE_SPEED", "1"); }
    ~RealTimeDevice() { qputenv("QLN_TEST_DEVICE_SPEED", old_); }

private:
    const QByteArray old_;
};

// How far off the sample heard may be reckoned where the device's buffer is
// dropped (a stop, pause or output switch): 30 ms.
constexpr int kHeardToleranceFrames = 44100 * 30 / 1000;

// Which frame of a ramp of `frames` frames a sample holds.
int rampFrame(float v, int frames) {
    return int(std::lround(double(v) * (frames + 1) / 0.9 - 1));
}

// The ramp's frames `from` to its end, in order, but for at most one seam
// where the output was stopped and started again: there up to `tolerance`
// frames may be heard twice or not at all. Empty when so, else what is wrong.
// The samples were played at `gain`.
QString rampWithOneSeam(const QVector<float>& played, int from, int frames, int tolerance, float gain = 1.0f) {
    const int n = int(played.size() / 2);
    if (n == 0) return "nothing played";
    auto at = [&](int i) { return rampFrame(played[2 * i] / gain, frames); };
    if (at(0) != from) return QString("began at frame %1").arg(at(0));
    int seams = 0;
    for (int i = 1; i < n; ++i) {
        const int prev = at(i - 1), cur = at(i);
        if (cur == prev + 1) continue;
        if (++seams > 1 || std::abs(cur - (prev + 1)) > tolerance)
            return QString("frame %1 followed frame %2 at %3").arg(cur).arg(prev).arg(i);
    }
    const int last = at(n - 1);
    return last == frames - 1 ? QString() : QString("ended at frame %1").arg(last);
}

}  // namespace


class PlayerEngineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void volumeScalesWhatIsPlayed();
    void levelsReportPeaksWithFloor();
    void positionIsWhatWasHeard();
    void positionTicksWhilePlaying();
    void seekLandsWhereAsked();
    void seekNearTheEndStillEndsTheTrack();
    void earlierEndOfFileDoesNotEndNextTrack();
    void pauseAndResumeLoseNothing();
    void playAfterTheEndStartsOver();
    void theEndDoesNotHoldTheEventLoop_data();
    void theEndDoesNotHoldTheEventLoop();
    void playedTrackIsHeardBeforeItsListenersRun_data();
    void playedTrackIsHeardBeforeItsListenersRun();
    void stopThenPlayContinues_data();
    void stopThenPlayContinues();
    void outputSwitchKeepsVolumeTapAndRunning();
    void tapCanBeReplacedWhilePlaying();
    void badInput_data();
    void badInput();

private:
    QString dir_;
    QString ramp_;
    static constexpr int kRampFrames = 44100;
    // For the tests that act on the real-time device while a ramp plays: so
    // long that a machine slow to run the test cannot let it end first.
    QString longRamp_;
    static constexpr int kLongRampFrames = 4 * 44100;
};

void PlayerEngineTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("engine");
    ramp_ = writeRamp(dir_, "ramp.wav", kRampFrames);
    QVERIFY(!ramp_.isEmpty());
    longRamp_ = writeRamp(dir_, "ramp4s.wav", kLongRampFrames);
    QVERIFY(!longRamp_.isEmpty());
}

void PlayerEngineTest::volumeScalesWhatIsPlayed() {
    PlayerEngine engine;
    QCOMPARE(engine.volume(), 1.0f);
    engine.setVolume(0.5f);
    QCOMPARE(engine.volume(), 0.5f);
    QVector<float> played;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        const qint64 mark = AlsaCapture::mark();
        QVERIFY(engine.playFile(ramp_));
        QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
        played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
        if (!PacedDevice::playAgain(attempt, played.size() == kRampFrames * 2)) break;
    }
    QCOMPARE(played.size(), kRampFrames * 2);
    for (int n = 0; n < kRampFrames; ++n) QCOMPARE(played[2 * n], rampValue(n, kRampFrames) * 0.5f);
}

void PlayerEngineTest::levelsReportPeaksWithFloor() {
    AudioSpec tone;
    tone.fileName = "levels_tone.wav";
    tone.amplitude = 0.5;
    tone.channels = 1;
    tone.seconds = 2;
    AudioSpec silence = tone;
    silence.fileName = "levels_silence.wav";
    silence.frequency = 0;
    const QString tonePath = Fixtures::generate(dir_, tone), silencePath = Fixtures::generate(dir_, silence);
    QVERIFY(!tonePath.isEmpty() && !silencePath.isEmpty());

    PlayerEngine engine;
    QSignalSpy levels(&engine, &PlayerEngine::levelsChanged);
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QVERIFY(engine.playFile(tonePath));
    QVERIFY(waitForCount(ends, 1, 10000));
    QVERIFY(!levels.isEmpty());
    float loudest = -1000;
    for (const auto& args : levels) loudest = std::max(loudest, args.at(0).toFloat());
    QVERIFY2(std::fabs(loudest - 20 * std::log10(0.5f)) < 0.5f, qPrintable(QString::number(loudest)));
    // The end, a pause and a stop each leave the meters one report of rest.
    QCOMPARE(levels.last().at(0).toFloat(), -60.0f);
    QCOMPARE(levels.last().at(1).toFloat(), -60.0f);
    AudioSpec longTone = tone;
    longTone.fileName = "levels_long.wav";
    longTone.seconds = 60;  // the test device plays far faster than real time
    const QString longPath = Fixtures::generate(dir_, longTone);
    QVERIFY(!longPath.isEmpty());
    for (const auto halt : {&PlayerEngine::pause, &PlayerEngine::stop}) {
        QVERIFY(engine.playFile(longPath));
        QVERIFY(waitUntil([&] { return !levels.isEmpty() && levels.last().at(0).toFloat() > -10; }, 5000));
        QCOMPARE(engine.state(), PlayerState::Playing);
        (engine.*halt)();
        QCOMPARE(levels.last().at(0).toFloat(), -60.0f);
        QTest::qWait(60);
        QCOMPARE(levels.last().at(0).toFloat(), -60.0f);
    }
    engine.stop();

    levels.clear();
    QVERIFY(engine.playFile(silencePath));
    QVERIFY(waitForCount(ends, 2, 10000));
    QVERIFY(!levels.isEmpty());
    for (const auto& args : levels) {
        QCOMPARE(args.at(0).toFloat(), -60.0f);
        QCOMPARE(args.at(1).toFloat(), -60.0f);
    }
}

void PlayerEngineTest::positionIsWhatWasHeard() {
    AudioSpec spec;
    spec.fileName = "position.wav";
    spec.seconds = 8;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());
    // At real time: the test device's fast clock would turn a moment's wait
    // for a processor into a long stretch of sound.
    const RealTimeDevice realTime;
    PlayerEngine engine;
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.playFile(path));
    engine.pause();
    // While paused the decoder fills the ring (4 s) and waits; what was heard
    // stays where the output stopped.
    QTest::qWait(300);
    const qint64 heardMs = audibleFrames(withoutPadding(AlsaCapture::samplesSince(mark), 2), 2) * 1000 / 44100;
    const int64_t reported = engine.positionMs();
    QVERIFY2(std::llabs(reported - heardMs) < 150,
             qPrintable(QString("reported %1 ms, heard %2 ms").arg(reported).arg(heardMs)));

    engine.seek(6000);
    // Not ahead by the refilled ring (within the decoder's millisecond rounding).
    QVERIFY2(engine.positionMs() >= 6000 && engine.positionMs() <= 6002,
             qPrintable(QString::number(engine.positionMs())));
    QTest::qWait(100);
    QVERIFY(engine.positionMs() >= 6000 && engine.positionMs() < 6100);
    engine.stop();
}

void PlayerEngineTest::positionTicksWhilePlaying() {
    // The test device takes samples as fast as it is given them; a tap that
    // sleeps paces the output, so the ramp plays long enough to tick. The
    // long ramp, because the device takes up to its whole buffer (0.4 s) at
    // once: a one-second ramp can end after two ticks.
    PlayerEngine engine;
    std::atomic<qint64> tappedFrames{0};
    engine.setAudioTap([&tappedFrames](const float*, size_t frames, int) {
        tappedFrames += qint64(frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QList<QPair<qint64, qint64>> ticks;  // (reported ms, ms the output had taken)
    connect(&engine, &PlayerEngine::positionChanged, this, [&](int64_t pos) {
        if (engine.state() == PlayerState::Playing) ticks.append({qint64(pos), tappedFrames.load() * 1000 / 44100});
    });
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    PacedDevice::watchDefault();
    QVERIFY(engine.playFile(longRamp_));
    QVERIFY(waitForCount(ends, 1, 20000));
    QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
    // The test device, far faster than real time, is given as much as its
    // buffer has room for at once (up to all of it, when the test is slow to
    // refill it): the position says so at that callback, while the tap,
    // sleeping block by block, is given it over the callback's run.
    const PacedDevice::Stats device = PacedDevice::stats();
    const qint64 bufferMs = device.valid && device.bufferFrames > 0
                                ? device.bufferFrames * 1000 / device.rate
                                : qint64(qln::requestedOutputLatency() * 1000.0);
    for (int i = 0; i < ticks.size(); ++i) {
        const auto [reported, taken] = ticks[i];
        // What the output has taken, give or take what the device took at
        // once, the block in the callback and the decoder's block on its way into the
        // ring.
        QVERIFY2(reported >= taken - 30 && reported <= taken + bufferMs + 50,
                 qPrintable(QString("tick %1: %2 ms reported, %3 ms played (the device's buffer %4 ms)")
                                .arg(i).arg(reported).arg(taken).arg(bufferMs)));
        if (i > 0) QVERIFY(reported >= ticks[i - 1].first);
        QVERIFY(reported <= kLongRampFrames * 1000 / 44100);
    }
    QVERIFY(ticks.last().first >= 2000);

    // Paused, the position stands still and is not reported.
    QSignalSpy positions(&engine, &PlayerEngine::positionChanged);
    QVERIFY(engine.playFile(ramp_));
    QVERIFY(waitForCount(positions, positions.count() + 1, 5000));
    engine.pause();
    const int paused = positions.count();
    QTest::qWait(150);
    QCOMPARE(positions.count(), paused);
    engine.stop();
}

void PlayerEngineTest::seekLandsWhereAsked() {
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QSignalSpy positions(&engine, &PlayerEngine::positionChanged);
    QVERIFY(engine.loadFile(ramp_));
    QCOMPARE(engine.state(), PlayerState::Loading);
    engine.seek(250);
    QCOMPARE(positions.last().at(0).value<int64_t>(), int64_t(250));
    const qint64 mark = AlsaCapture::mark();
    engine.play();
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    const int from = 250 * 44100 / 1000;
    QCOMPARE(played.size(), (kRampFrames - from) * 2);
    for (int i = 0; i < played.size() / 2; ++i) QCOMPARE(played[2 * i], rampValue(from + i, kRampFrames));

    // A seek while playing: what follows it starts where asked.
    const qint64 mark2 = AlsaCapture::mark();
    QVERIFY(engine.playFile(ramp_));
    engine.seek(600);
    QVERIFY(waitForTrackEnd(engine, ends, 2, 10000));
    const QVector<float> second = withoutPadding(AlsaCapture::samplesSince(mark2), 2);
    const int at = 600 * 44100 / 1000;
    // The capture is the start of the file up to the seek, then the rest from 600 ms.
    int jump = -1;
    for (int i = 0; i < second.size() / 2; ++i)
        if (second[2 * i] != rampValue(i, kRampFrames)) {
            jump = i;
            break;
        }
    QVERIFY(jump >= 0);
    QCOMPARE(second.size() / 2 - jump, kRampFrames - at);
    for (int i = jump; i < second.size() / 2; ++i) QCOMPARE(second[2 * i], rampValue(at + i - jump, kRampFrames));
}

void PlayerEngineTest::seekNearTheEndStillEndsTheTrack() {
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    const qint64 start = AlsaCapture::mark();
    QVERIFY(engine.playFile(ramp_));
    // Without the event loop running, the first run's end of file is posted
    // but not yet handled when the seek comes: the run has been heard whole.
    const int heard = heardWithoutEvents(start, kRampFrames);
    QVERIFY2(heard >= kRampFrames, qPrintable(QString("%1 of %2 frames heard").arg(heard).arg(kRampFrames)));
    const qint64 mark = AlsaCapture::mark();
    engine.seek(950);  // 50 ms before the end
    QVERIFY(waitForTrackEnd(engine, ends, 1, 5000));
    QCOMPARE(engine.state(), PlayerState::Stopped);
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    const int from = 950 * 44100 / 1000;
    QCOMPARE(played.size(), (kRampFrames - from) * 2);  // the tail after the seek, all of it
    QTest::qWait(100);
    QCOMPARE(ends.count(), 1);
}

void PlayerEngineTest::earlierEndOfFileDoesNotEndNextTrack() {
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    const qint64 start = AlsaCapture::mark();
    QVERIFY(engine.playFile(ramp_));
    // The first track is heard whole and its end of file posted, not yet
    // handled...
    const int heard = heardWithoutEvents(start, kRampFrames);
    QVERIFY2(heard >= kRampFrames, qPrintable(QString("%1 of %2 frames heard").arg(heard).arg(kRampFrames)));
    // ...when the next track starts: only the next track's own end counts.
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.playFile(ramp_));
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QCOMPARE(played.size(), kRampFrames * 2);
    QTest::qWait(100);
    QCOMPARE(ends.count(), 1);
}

void PlayerEngineTest::pauseAndResumeLoseNothing() {
    const RealTimeDevice realTime;
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QSignalSpy states(&engine, &PlayerEngine::stateChanged);
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.playFile(longRamp_));
    // A part of the ramp heard, more of it waiting in the device's buffer.
    QVERIFY(waitUntil([&] { return AlsaCapture::mark() - mark > 8 * 11025; }, 5000));
    engine.pause();
    QCOMPARE(engine.state(), PlayerState::Paused);
    // Silent at once: what the device held is dropped, not played out.
    const qint64 atPause = AlsaCapture::mark();
    engine.pause();  // only from Playing
    QCOMPARE(engine.state(), PlayerState::Paused);
    QTest::qWait(100);
    QCOMPARE(AlsaCapture::mark(), atPause);
    engine.togglePause();
    QCOMPARE(engine.state(), PlayerState::Playing);
    engine.play();  // nothing while Playing
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    // The ramp once, going on where it was heard to stop (within the
    // reckoning of the device's clock), not where the device's buffer ended.
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    const QString wrong = rampWithOneSeam(played, 0, kLongRampFrames, kHeardToleranceFrames);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QList<PlayerState> seen;
    for (const auto& args : states) seen << args.at(0).value<PlayerState>();
    QCOMPARE(seen, (QList<PlayerState>{PlayerState::Loading, PlayerState::Playing, PlayerState::Paused,
                                       PlayerState::Playing, PlayerState::Stopped}));
}

void PlayerEngineTest::playAfterTheEndStartsOver() {
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QVERIFY(engine.playFile(ramp_));
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    QCOMPARE(engine.state(), PlayerState::Stopped);

    // Heard to the end once more, from its first sample: one end per hearing.
    QSignalSpy positions(&engine, &PlayerEngine::positionChanged);
    const qint64 mark = AlsaCapture::mark();
    engine.play();
    QCOMPARE(positions.first().at(0).value<int64_t>(), int64_t(0));
    QVERIFY(waitForTrackEnd(engine, ends, 2, 10000));
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QCOMPARE(played.size(), kRampFrames * 2);
    for (int n = 0; n < kRampFrames; ++n) QCOMPARE(played[2 * n], rampValue(n, kRampFrames));
    QTest::qWait(100);
    QCOMPARE(ends.count(), 2);
    QCOMPARE(engine.state(), PlayerState::Stopped);
}

// A track played with playFile is heard while the listeners of its change
// still run (a window looks up its cover and library row there): the output
// runs on it before trackChanged, from a stopped output, over one cut off
// and behind the tail of one that ended. The signals come in their order,
// Playing last.
void PlayerEngineTest::playedTrackIsHeardBeforeItsListenersRun_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("from a stopped output") << "stopped";
    QTest::newRow("cutting one off") << "cut";
    QTest::newRow("after one ended") << "ended";
}

void PlayerEngineTest::playedTrackIsHeardBeforeItsListenersRun() {
    QFETCH(QString, road);
    const RealTimeDevice realTime;
    // Before the engine: its end (a stop) is still heard.
    QStringList seen;
    bool listening = false, runningThen = false, heardThen = false;
    PlayerState stateThen = PlayerState::Stopped;
    PlayerEngine engine;
    connect(&engine, &PlayerEngine::stateChanged, this,
            [&](PlayerState s) { seen << QString("state %1").arg(int(s)); });
    connect(&engine, &PlayerEngine::positionChanged, this, [&](int64_t ms) { seen << QString("position %1").arg(ms); });
    connect(&engine, &PlayerEngine::durationChanged, this, [&] { seen << "duration"; });
    connect(&engine, &PlayerEngine::trackChanged, this, [&] {
        seen << "track";
        if (!listening) return;
        runningThen = engine.audioSink()->isRunning();
        stateThen = engine.state();
        // Without the event loop: the device plays the new track by itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(heardThen = engine.positionMs() > 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    if (road == "cut") {
        QVERIFY(engine.playFile(longRamp_));
        QVERIFY(waitUntil([&] { return engine.positionMs() > 200; }, 5000));
    } else if (road == "ended") {
        // The next track started from the end of the last, as the window does.
        connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
            seen.clear();
            listening = true;
            engine.playFile(longRamp_);
        });
        QVERIFY(engine.playFile(ramp_));
        QVERIFY(waitUntil([&] { return listening; }, 10000));
    }
    if (road != "ended") {
        seen.clear();
        listening = true;
        QVERIFY(engine.playFile(longRamp_));
    }
    QVERIFY(runningThen);
    QCOMPARE(stateThen, PlayerState::Loading);
    QVERIFY(heardThen);
    QCOMPARE(engine.state(), PlayerState::Playing);
    const QStringList order{"state 1", "track", "duration", "position 0", "state 2"};
    QCOMPARE(seen.mid(seen.indexOf("state 1"), order.size()), order);
    engine.stop();
}

void PlayerEngineTest::theEndDoesNotHoldTheEventLoop_data() {
    QTest::addColumn<bool>("next");
    QTest::newRow("nothing follows") << false;
    QTest::newRow("a track played during the tail") << true;
}

// The last track's tail, and what the device holds, play out after its end
// while the window's thread goes on: a timer of its own ticks on from the
// end until the output has stopped (it was held for about half a second at
// every such end before). A track played meanwhile follows the tail, and
// both are heard whole. At real time, so the tail lasts as long as on a
// sound card; a try the machine held up is made again, up to three times.
void PlayerEngineTest::theEndDoesNotHoldTheEventLoop() {
    QFETCH(bool, next);
    constexpr int kLimitMs = 50;
    const RealTimeDevice realTime;
    PlayerEngine engine;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 longestMs = 0;
    bool timing = false;
    int ticks = 0;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 ms = sinceTick.restart();
        if (timing) longestMs = std::max(longestMs, ms);
        ++ticks;
    });
    // From the end on: the timer's first tick after it shows any wait inside.
    connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
        sinceTick.restart();
        timing = true;
    });
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        longestMs = 0;
        timing = false;
        sinceTick.start();
        ticker.start(5);
        const qint64 mark = AlsaCapture::mark();
        QVERIFY(engine.playFile(ramp_));
        QVERIFY(waitForCount(ends, 1, 10000));
        QCOMPARE(engine.state(), PlayerState::Stopped);
        if (next) {
            // While the tail is still being heard; the next track's own
            // end is timed as the first's.
            QVERIFY(engine.audioSink()->isRunning());
            timing = false;
            QVERIFY(engine.playFile(ramp_));
        }
        QVERIFY(waitForTrackEnd(engine, ends, next ? 2 : 1));
        // A tick or two after the output stopped, so that a wait in that
        // is seen too.
        const int ticksThen = ticks;
        QVERIFY(waitUntil([&] { return ticks >= ticksThen + 2; }));
        ticker.stop();
        QCOMPARE(engine.state(), PlayerState::Stopped);
        const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
        const int tracks = next ? 2 : 1;
        QCOMPARE(played.size(), tracks * kRampFrames * 2);
        for (int n = 0; n < tracks * kRampFrames; ++n) QCOMPARE(played[2 * n], rampValue(n % kRampFrames, kRampFrames));
        qInfo().noquote() << QString("the event loop waited up to %1 ms from the end on").arg(longestMs);
        if (longestMs <= scaledMs(kLimitMs)) break;
    }
    QVERIFY2(longestMs <= scaledMs(kLimitMs), qPrintable(QString::number(longestMs)));
}

void PlayerEngineTest::stopThenPlayContinues_data() {
    QTest::addColumn<bool>("paused");
    QTest::newRow("stopped while playing") << false;
    QTest::newRow("stopped while paused") << true;
}

// Stop, then Play, goes on from the last sample heard before Stop (what the
// device still held was dropped, not heard), though the decoder had run
// seconds ahead into the ring; the display shows that place from the stop
// on. The sample heard is reckoned by the device's clock: within 30 ms.
void PlayerEngineTest::stopThenPlayContinues() {
    QFETCH(bool, paused);
    const RealTimeDevice realTime;
    // Longer than the ring, so decoding is still inside the file at the stop.
    constexpr int kFrames = 30 * 44100;
    const QString path = writeRamp(dir_, "long-ramp.wav", kFrames);
    QVERIFY(!path.isEmpty());
    PlayerEngine engine;
    QSignalSpy positions(&engine, &PlayerEngine::positionChanged);
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.playFile(path));
    // Half a second of it heard (stereo float frames of 8 bytes).
    QVERIFY(waitUntil([&] { return AlsaCapture::mark() - mark > 8 * 22050; }, 5000));
    if (paused) engine.pause();
    QTest::qWait(100);  // the decoder fills the ring
    engine.stop();
    QCOMPARE(engine.state(), PlayerState::Stopped);
    const qint64 stopMark = AlsaCapture::mark();
    QTest::qWait(100);
    QCOMPARE(AlsaCapture::mark(), stopMark);  // silent at once
    const QVector<float> before = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    const int heard = before.size() / 2;
    QVERIFY2(heard > 22050 && heard < kFrames - 5 * 44100, qPrintable(QString::number(heard)));
    QCOMPARE(before[2 * (heard - 1)], rampValue(heard - 1, kFrames));
    const int64_t shown = positions.last().at(0).value<int64_t>();
    QVERIFY2(std::llabs(shown - int64_t(heard) * 1000 / 44100) <= 30,
             qPrintable(QString("heard %1 frames, display says %2 ms").arg(heard).arg(shown)));

    positions.clear();
    engine.play();
    QCOMPARE(engine.state(), PlayerState::Playing);
    QCOMPARE(positions.first().at(0).value<int64_t>(), shown);
    QVERIFY(waitUntil([&] { return AlsaCapture::mark() - stopMark > 8 * 22050; }, 5000));
    engine.stop();
    const QVector<float> after = withoutPadding(AlsaCapture::samplesSince(stopMark), 2);
    QVERIFY(after.size() > 2 * 22050);
    // The place is kept in whole milliseconds (44.1 frames) on top.
    const int first = rampFrame(after[0], kFrames);
    QVERIFY2(std::abs(first - heard) <= kHeardToleranceFrames + 23,
             qPrintable(QString("heard %1 frames, went on at %2").arg(heard).arg(first)));
    for (int i = 0; i < after.size() / 2; ++i) QCOMPARE(after[2 * i], rampValue(first + i, kFrames));
}

void PlayerEngineTest::outputSwitchKeepsVolumeTapAndRunning() {
    const RealTimeDevice realTime;
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    std::atomic<int> tapFrames{0};
    engine.setAudioTap([&tapFrames](const float*, size_t frames, int) { tapFrames += int(frames); });
    engine.setVolume(0.5f);
    // The default device records floats; the test configuration's 16-bit
    // device is not the one to compare the ramp on.
    auto devices = AudioSink::listOutputDevices();
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [](const AudioDeviceInfo& d) { return d.name == AlsaCapture::kS16Device; }),
                  devices.end());
    QVERIFY(!devices.empty());

    // A switch while stopped leaves the output stopped and keeps volume and tap.
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.loadFile(ramp_));
    engine.switchOutputDevice(devices.front().index);
    QCOMPARE(engine.deviceIndex(), devices.front().index);
    QVERIFY(!engine.audioSink()->isRunning());
    QCOMPARE(engine.volume(), 0.5f);
    engine.play();
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    QCOMPARE(tapFrames.load(), kRampFrames);
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QCOMPARE(played.size(), kRampFrames * 2);
    for (int n = 0; n < kRampFrames; ++n) QCOMPARE(played[2 * n], rampValue(n, kRampFrames) * 0.5f);

    // A switch while playing keeps the output running, and goes on from the
    // sample heard: what the old device held is dropped, and played on the
    // new one (within the reckoning of the device's clock).
    tapFrames = 0;
    const qint64 mark2 = AlsaCapture::mark();
    QVERIFY(engine.playFile(longRamp_));
    QVERIFY(waitUntil([&] { return AlsaCapture::mark() - mark2 > 8 * 11025; }, 5000));
    QVERIFY(engine.audioSink()->isRunning());
    engine.switchOutputDevice(-1);
    QCOMPARE(engine.deviceIndex(), -1);
    QVERIFY(engine.audioSink()->isRunning());
    QCOMPARE(engine.state(), PlayerState::Playing);
    QCOMPARE(engine.volume(), 0.5f);
    QVERIFY(waitForTrackEnd(engine, ends, 2, 10000));
    QVERIFY2(std::abs(tapFrames.load() - kLongRampFrames) <= kHeardToleranceFrames,
             qPrintable(QString::number(tapFrames.load())));
    const QVector<float> second = withoutPadding(AlsaCapture::samplesSince(mark2), 2);
    const QString wrong = rampWithOneSeam(second, 0, kLongRampFrames, kHeardToleranceFrames, 0.5f);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PlayerEngineTest::tapCanBeReplacedWhilePlaying() {
    // The output runs while the window replaces its tap: an old tap must
    // never be called after it was released (the sanitizers watch `owned`).
    AudioSpec spec;
    spec.fileName = "tap_tone.wav";
    spec.seconds = 60;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());
    PlayerEngine engine;
    QVERIFY(engine.playFile(path));
    QCOMPARE(engine.state(), PlayerState::Playing);
    std::atomic<int> calls{0};
    for (int i = 0; i < 40; ++i) {
        auto owned = std::make_shared<std::vector<int>>(64, i);
        engine.setAudioTap([owned, &calls](const float*, size_t, int) { calls += (*owned)[0] >= 0 ? 1 : 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.setAudioTap(AudioTap());
    const int atRelease = calls.load();
    engine.stop();
    QVERIFY(atRelease > 0);
    QCOMPARE(calls.load(), atRelease);
    QCOMPARE(engine.state(), PlayerState::Stopped);

    // With audio flowing the current tap sees it, every frame once.
    calls = 0;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    for (int i = 0; i < 3; ++i) {
        auto owned = std::make_shared<std::vector<int>>(64, i);
        engine.setAudioTap(
            [owned, &calls](const float*, size_t frames, int) { calls += (*owned)[0] >= 0 ? int(frames) : 0; });
        if (i == 0) QVERIFY(engine.playFile(ramp_));
    }
    QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
    QCOMPARE(calls.load(), kRampFrames);
}

void PlayerEngineTest::badInput_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("explained");
    const QString dir = TestEnvironment::makeDir("bad");
    AudioSpec mp3;
    mp3.fileName = "whole.mp3";
    mp3.seconds = 2;
    AudioSpec flac = mp3;
    flac.fileName = "whole.flac";
    const QString mp3Path = Fixtures::generate(dir, mp3), flacPath = Fixtures::generate(dir, flac);
    QByteArray noise(20000, 0);
    quint32 x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 16);
    // A WAV header announcing 4 GB of 8-channel 384 kHz data, then nothing.
    QByteArray huge = QByteArray(
        "RIFF\xf0\xff\xff\xff"
        "WAVEfmt ",
        16);
    const quint32 fmtLen = 16, rate = 384000, byteRate = 384000u * 8u * 4u, dataLen = 0xfffffff0u;
    const quint16 fmtTag = 3, channels = 8, align = 32, bits = 32;
    huge +=
        QByteArray(reinterpret_cast<const char*>(&fmtLen), 4) + QByteArray(reinterpret_cast<const char*>(&fmtTag), 2) +
        QByteArray(reinterpret_cast<const char*>(&channels), 2) + QByteArray(reinterpret_cast<const char*>(&rate), 4) +
        QByteArray(reinterpret_cast<const char*>(&byteRate), 4) + QByteArray(reinterpret_cast<const char*>(&align), 2) +
        QByteArray(reinterpret_cast<const char*>(&bits), 2) + "data" +
        QByteArray(reinterpret_cast<const char*>(&dataLen), 4) + QByteArray(64, '\x01');

    // explained: the log must say why (the huge header plays the little audio
    // the file really holds, which is all it has: nothing to explain).
    QTest::newRow("missing path") << QDir(dir).filePath("nothing-here.mp3") << true;
    QTest::newRow("directory") << dir << true;
    QTest::newRow("zero bytes") << Fixtures::writeBytes(dir, "empty.mp3", QByteArray()) << true;
    QTest::newRow("random bytes named .mp3") << Fixtures::writeBytes(dir, "noise.mp3", noise) << true;
    QTest::newRow("truncated mp3") << Fixtures::truncatedCopy(mp3Path, dir, "cut.mp3", QFileInfo(mp3Path).size() / 3)
                                   << true;
    QTest::newRow("truncated flac") << Fixtures::truncatedCopy(flacPath, dir, "cut.flac",
                                                               QFileInfo(flacPath).size() / 3)
                                    << true;
    QTest::newRow("huge header") << Fixtures::writeBytes(dir, "huge.wav", huge) << false;
}

void PlayerEngineTest::badInput() {
    QFETCH(QString, path);
    QFETCH(bool, explained);
    PlayerEngine engine;
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    StderrCapture err;
    const bool playing = engine.playFile(path);
    if (playing) QVERIFY(waitForCount(ends, 1, 10000));
    const QString log = err.text();
    QCOMPARE(engine.state(), PlayerState::Stopped);
    if (!playing || explained) QVERIFY2(log.contains("[FileSource] "), qPrintable(log));
    if (!playing) QVERIFY(engine.currentPath().isEmpty());
}

QLN_TEST_MAIN(PlayerEngineTest)
#include "PlayerEngineTest.moc"
