// The engine on a device with a real clock: a private PulseAudio daemon with
// a null sink, reached through ALSA's pulse plugin as on a desktop, its
// monitor read back. What the file-backed device cannot show is measured
// here: how long after play() the first sound comes, how much silence lies
// between two tracks played one after the other as the window does it,
// whether every sample of a track is heard, the last included, how soon
// pause, resume, seek, stop and a track replaced by another are heard
// (the device's buffer is deep, and dropped by each of them), and whether
// the position and the meters follow what is heard.
//
// Times are read off the monitor's own recording (a frame's index is its
// time), so a slow machine slows the figures only where the engine is slow.
// A measure that misses its target is taken again, up to three times: one
// stall of a loaded machine is not a fault, a target missed every time is.
#include <QtTest>

#include <cmath>
#include <functional>

#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "support/Fixtures.h"
#include "support/RealTimeTestMain.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kAttempts = 3;
constexpr double kPromptMs = 150;
// Pause, seek, stop and a replaced track are heard within this; a resume,
// which primes the device afresh, within kResumeMs.
constexpr double kQuickMs = 60;
constexpr double kResumeMs = 100;
// How far the position and the meters may be from what is heard; the
// monitor's own delay, which makes the sound seem later than it is, on top.
constexpr double kFollowMs = 30;
constexpr double kMonitorDelayMs = 50;
constexpr double kGapMs = 25;

double ms(qint64 frames) {
    return double(frames) * 1000.0 / PulseDevice::kRate;
}

// The first frame from `from` on whose left sample exceeds `level`, or -1.
qint64 firstAbove(const QVector<float>& s, qint64 from, float level) {
    for (qint64 i = from; i < s.size() / PulseDevice::kChannels; ++i)
        if (std::fabs(s[i * PulseDevice::kChannels]) > level) return i;
    return -1;
}

}  // namespace

class RealTimeOutputTest : public QObject {
    Q_OBJECT
public:
    explicit RealTimeOutputTest(PulseDevice* device) : device_(device) {}

private slots:
    void initTestCase();
    void firstSoundAndTheTrackThatFollows();
    void everySampleOfATrackIsHeard();
    void pauseResumeAndSeekAreHeardPromptly();
    void stopAndAReplacedTrackAreHeardPromptly();
    void positionAndLevelsFollowWhatIsHeard();

private:
    // Polls the monitor while the event loop runs, until pred holds.
    bool recordUntil(const std::function<bool()>& pred, int timeoutMs);
    // Records on until `ms` more of the monitor has arrived.
    bool recordFor(int ms);
    // Starts a fresh recording: one left unread for long (making fixtures)
    // has lost audio to its full pipe, and its frame indices are no longer
    // times.
    void restartRecording();
    // Plays `first` and, from its endOfTrack, `second`, as the window does;
    // true once both have ended, the output has played out and stopped, and
    // the monitor has caught up.
    bool playOneAfterTheOther(PlayerEngine& engine, const QString& first, const QString& second);
    QString tone(const QString& name, double frequency, double amplitude, double seconds);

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

bool RealTimeOutputTest::recordFor(int msMore) {
    const qint64 until = device_->poll() + qint64(msMore) * PulseDevice::kRate / 1000;
    return recordUntil([&] { return device_->frames() >= until; }, msMore + 5000);
}

void RealTimeOutputTest::restartRecording() {
    QVERIFY2(device_->record(), qPrintable(device_->error()));
}

bool RealTimeOutputTest::playOneAfterTheOther(PlayerEngine& engine, const QString& first, const QString& second) {
    bool followed = false;
    const auto link = connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
        if (!followed) engine.playFile(second);
        followed = true;
    });
    const bool ok =
        engine.playFile(first) &&
        recordUntil(
            [&] { return followed && engine.state() == PlayerState::Stopped && !engine.audioSink()->isRunning(); },
            30000) &&
        recordFor(300);
    disconnect(link);
    return ok;
}

QString RealTimeOutputTest::tone(const QString& name, double frequency, double amplitude, double seconds) {
    AudioSpec spec;
    spec.fileName = name;
    spec.frequency = frequency;
    spec.amplitude = amplitude;
    spec.seconds = seconds;
    return Fixtures::generate(dir_, spec);
}

void RealTimeOutputTest::initTestCase() {
    if (!device_) QSKIP("no real-time device (pulseaudio and parec are needed)");
    dir_ = TestEnvironment::makeDir("real-time");
}

void RealTimeOutputTest::firstSoundAndTheTrackThatFollows() {
    const QString first = tone("follow_a.wav", 440, 0.5, 1);
    const QString second = tone("follow_b.wav", 1000, 0.5, 1);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    PlayerEngine engine;
    double firstSound = 0, gap = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        restartRecording();
        const qint64 atPlay = device_->poll();
        QVERIFY(playOneAfterTheOther(engine, first, second));
        const QVector<float>& s = device_->samples();
        const qint64 start = heard::firstSound(s, atPlay);
        QVERIFY(start >= 0);
        const heard::Gap silence = heard::longestGap(s, start);
        // Both tones are heard, one after the other.
        QVERIFY(firstAbove(s, start, 0.1f) >= 0 && heard::lastSound(s) > start + 44100);
        firstSound = ms(start - atPlay);
        gap = ms(silence.length);
        qInfo().noquote() << QString("first sound %1 ms after play; %2 ms of silence between the tracks")
                                 .arg(firstSound, 0, 'f', 1)
                                 .arg(gap, 0, 'f', 1);
        if (firstSound <= kPromptMs && gap <= kGapMs) break;
    }
    QVERIFY2(firstSound <= kPromptMs, qPrintable(QString::number(firstSound)));
    QVERIFY2(gap <= kGapMs, qPrintable(QString::number(gap)));
}

void RealTimeOutputTest::everySampleOfATrackIsHeard() {
    // The 10 s track follows a quiet one on the running output: the monitor
    // of a sink misses the first milliseconds of any stream that starts on
    // it, so the track heard whole is not the first. A cosine: its first and
    // last frames are loud, and it is louder than the lead throughout.
    const QString lead = tone("lead.wav", 440, 0.1, 0.5);
    const QString track = QDir(dir_).filePath("ten_seconds.wav");
    QVERIFY(
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.6*cos(2*PI*1000*t):s=44100:d=10", "-ac", "2", track}));
    QVERIFY(!lead.isEmpty());
    PlayerEngine engine;
    qint64 span = 0, gapFrames = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        restartRecording();
        const qint64 atPlay = device_->poll();
        QVERIFY(playOneAfterTheOther(engine, lead, track));
        const QVector<float>& s = device_->samples();
        const qint64 begin = firstAbove(s, atPlay, 0.3f);
        QVERIFY(begin >= 0);
        span = heard::lastSound(s) - begin + 1;
        gapFrames = heard::longestGap(s, begin + 1).length;
        qInfo().noquote()
            << QString("%1 of 441000 frames heard, the longest silence among them %2 frames").arg(span).arg(gapFrames);
        if (gapFrames <= 2) break;
    }
    // Every frame up to the last; a sine's own zeros are single frames.
    QCOMPARE(span, qint64(441000));
    QVERIFY2(gapFrames <= 2, qPrintable(QString::number(gapFrames)));
}

void RealTimeOutputTest::pauseResumeAndSeekAreHeardPromptly() {
    const QString steady = tone("steady.wav", 1000, 0.5, 4);
    // Two seconds of silence, then the tone: a seek to 2 s is heard.
    const QString late = QDir(dir_).filePath("late.wav");
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=4", "-af",
                                 "volume=volume=0:enable='lt(t,2)'", "-ac", "2", late}));
    QVERIFY(!steady.isEmpty());
    PlayerEngine engine;
    double paused = 0, resumed = 0, sought = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        restartRecording();
        const QVector<float>& s = device_->samples();
        const qint64 atPlay = device_->poll();
        QVERIFY(engine.playFile(steady));
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atPlay) >= 0; }, 5000));
        QVERIFY(recordFor(300));
        const qint64 atPause = device_->poll();
        engine.pause();
        QVERIFY(recordFor(300));
        paused = ms(heard::lastSound(s) - atPause);
        const qint64 atResume = device_->poll();
        engine.play();
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atResume) >= 0; }, 5000));
        resumed = ms(heard::firstSound(s, atResume) - atResume);
        engine.stop();

        QVERIFY(engine.playFile(late));
        QVERIFY(recordFor(300));
        const qint64 atSeek = device_->poll();
        engine.seek(2000);
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atSeek) >= 0; }, 5000));
        sought = ms(heard::firstSound(s, atSeek) - atSeek);
        engine.stop();
        qInfo().noquote() << QString(
                                 "sound ends %1 ms after pause, comes back %2 ms after play; "
                                 "a seek is heard after %3 ms")
                                 .arg(paused, 0, 'f', 1)
                                 .arg(resumed, 0, 'f', 1)
                                 .arg(sought, 0, 'f', 1);
        if (paused <= scaledMs(kQuickMs) && resumed <= scaledMs(kResumeMs) && sought <= scaledMs(kQuickMs)) break;
    }
    QVERIFY2(paused <= scaledMs(kQuickMs), qPrintable(QString::number(paused)));
    QVERIFY2(resumed <= scaledMs(kResumeMs), qPrintable(QString::number(resumed)));
    QVERIFY2(sought <= scaledMs(kQuickMs), qPrintable(QString::number(sought)));
}

void RealTimeOutputTest::stopAndAReplacedTrackAreHeardPromptly() {
    const QString steady = tone("steady_stop.wav", 1000, 0.5, 4);
    // Silent for two seconds, then the tone: the track that replaces it is
    // heard as the first sound.
    const QString quiet = QDir(dir_).filePath("quiet.wav");
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=4", "-af",
                                 "volume=volume=0:enable='lt(t,2)'", "-ac", "2", quiet}));
    QVERIFY(!steady.isEmpty());
    PlayerEngine engine;
    double stopped = 0, replaced = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        restartRecording();
        const QVector<float>& s = device_->samples();
        const qint64 atPlay = device_->poll();
        QVERIFY(engine.playFile(steady));
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atPlay) >= 0; }, 5000));
        QVERIFY(recordFor(300));
        const qint64 atStop = device_->poll();
        engine.stop();
        QVERIFY(recordFor(300));
        stopped = ms(heard::lastSound(s) - atStop);

        QVERIFY(engine.playFile(quiet));
        QVERIFY(recordFor(300));
        const qint64 atReplace = device_->poll();
        QVERIFY(engine.playFile(steady));
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atReplace) >= 0; }, 5000));
        replaced = ms(heard::firstSound(s, atReplace) - atReplace);
        engine.stop();
        qInfo().noquote() << QString("sound ends %1 ms after stop; a track replaced by another is heard after %2 ms")
                                 .arg(stopped, 0, 'f', 1)
                                 .arg(replaced, 0, 'f', 1);
        if (stopped <= scaledMs(kQuickMs) && replaced <= scaledMs(kQuickMs)) break;
    }
    QVERIFY2(stopped <= scaledMs(kQuickMs), qPrintable(QString::number(stopped)));
    QVERIFY2(replaced <= scaledMs(kQuickMs), qPrintable(QString::number(replaced)));
}

void RealTimeOutputTest::positionAndLevelsFollowWhatIsHeard() {
    // Two seconds of silence, then the tone: the moment the position passes
    // 2 s and the moment the meters rise are compared with the moment the
    // tone is heard. A frame's index in the recording is its time; the
    // recording's length when each was seen says when that was (later than
    // it is by the monitor's own delay).
    const QString late = QDir(dir_).filePath("late_meters.wav");
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=3", "-af",
                                 "volume=volume=0:enable='lt(t,2)'", "-ac", "2", late}));
    PlayerEngine engine;
    double positionMs = 0, levelsMs = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        restartRecording();
        const QVector<float>& s = device_->samples();
        qint64 atLevels = -1;
        const auto link = connect(&engine, &PlayerEngine::levelsChanged, this, [&](float left, float) {
            if (left > -40 && atLevels < 0) atLevels = device_->poll();
        });
        const qint64 atPlay = device_->poll();
        QVERIFY(engine.playFile(late));
        qint64 atPosition = -1;
        int64_t lastPosition = 0;
        const bool seen = recordUntil(
            [&] {
                lastPosition = engine.positionMs();
                if (atPosition < 0 && lastPosition >= 2000) atPosition = device_->frames();
                return atPosition >= 0 && atLevels >= 0 && heard::firstSound(s, atPlay) >= 0;
            },
            10000);
        QVERIFY2(seen, qPrintable(QString("position %1 ms, %2, sound %3")
                                      .arg(lastPosition)
                                      .arg(atLevels >= 0 ? "the meters rose" : "the meters did not rise")
                                      .arg(heard::firstSound(s, atPlay) >= 0 ? "heard" : "not heard")));
        disconnect(link);
        engine.stop();
        const qint64 sound = heard::firstSound(s, atPlay);
        positionMs = ms(atPosition - sound);
        levelsMs = ms(atLevels - sound);
        qInfo().noquote() << QString("the position passes the tone's start %1 ms, the meters rise %2 ms, after it is "
                                     "heard (as recorded)")
                                 .arg(positionMs, 0, 'f', 1)
                                 .arg(levelsMs, 0, 'f', 1);
        // The meters are reported every 20 ms.
        const bool close = positionMs >= -kFollowMs - kMonitorDelayMs && positionMs <= scaledMs(int(kFollowMs)) &&
                           levelsMs >= -kFollowMs - kMonitorDelayMs && levelsMs <= scaledMs(int(kFollowMs) + 20);
        if (close) return;
    }
    QVERIFY2(positionMs >= -kFollowMs - kMonitorDelayMs && positionMs <= scaledMs(int(kFollowMs)),
             qPrintable(QString::number(positionMs)));
    QVERIFY2(levelsMs >= -kFollowMs - kMonitorDelayMs && levelsMs <= scaledMs(int(kFollowMs) + 20),
             qPrintable(QString::number(levelsMs)));
}

QLN_REAL_TIME_TEST_MAIN(RealTimeOutputTest)

#include "RealTimeOutputTest.moc"
