// The paced test device under the engine: a 10 s tone takes 10 s at real
// speed and half a second at 20 times, and arrives whole; and a track that
// follows another from the end-of-track handlers is heard without a gap
// although the GUI thread stalls there, as is one that cuts a track off or
// follows a file that would not open.
// What is timed is the device's own clock, so this runs as a real-time test.
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include "EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

class PacedDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(Fixtures::ffmpegAvailable());
        // Before anything opens ALSA.
        QVERIFY(PacedDevice::use(1.0));
        AudioSpec spec;
        spec.fileName = "tone10.wav";
        spec.seconds = 10.0;
        tone_ = Fixtures::generate(TestEnvironment::makeDir("paced"), spec);
        QVERIFY(!tone_.isEmpty());
    }

    void toneTakesItsTimeOverSpeed_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("20x") << 20.0;
        QTest::newRow("real time") << 1.0;
    }
    void toneTakesItsTimeOverSpeed() {
        QFETCH(double, speed);
        const QString capture = TestEnvironment::makeDir(QString("capture-%1").arg(speed)) + "/capture.raw";
        PacedDevice::set(speed, capture);
        PacedDevice::reset();
        PlayerEngine engine;
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(engine.playFile(tone_));
        // Every frame of the tone has been played by the device's clock.
        const qint64 frames = 441000;
        const bool played = waitUntil([&] { return PacedDevice::stats().framesPlayed >= frames; }, 30000);
        const PacedDevice::Stats seen = PacedDevice::stats();
        QVERIFY2(played, qPrintable(QString("played %1 of %2 frames, %3 written, %4 underrun, %5 starts")
                                        .arg(seen.framesPlayed)
                                        .arg(frames)
                                        .arg(seen.framesWritten)
                                        .arg(seen.underrunFrames)
                                        .arg(seen.starts)));
        const double seconds = clock.elapsed() / 1000.0;
        const double expected = 10.0 / speed;
        QVERIFY2(seconds >= expected * 0.95 && seconds <= expected + 1.0, qPrintable(QString::number(seconds)));
        // Whole: every frame of the tone reached the device, in order. (Silence
        // the clock found while nothing was queued is counted, not failed: on
        // a loaded machine the engine may fall behind a real-time clock.)
        QCOMPARE(seen.rate, 44100);
        QCOMPARE(seen.speed, speed);
        if (seen.underrunFrames > 0) {
            qWarning("%lld frames found nothing queued, the first after %lld frames", seen.underrunFrames,
                     seen.firstUnderrunAt);
        }
        const QVector<float> heard = withoutPadding(AlsaCapture::streamSamples(capture), 2);
        const ToneStats tone = analyseTone(heard, 2, 44100);
        QCOMPARE(heard, withoutPadding(referenceDecode(tone_, 2), 2));
        QVERIFY2(std::abs(tone.frequency - 1000.0) < 5.0, qPrintable(QString::number(tone.frequency)));
        QVERIFY2(tone.peak > 0.25 && tone.peak <= 0.5, qPrintable(QString::number(tone.peak)));
        QVERIFY(waitForCount(ends, 1, 10000));
    }

    // Whatever the GUI thread does at the end of a track (a library pick,
    // covers, now-playing files, a slow disk), the next track started there
    // follows the last one's tail without silence between.
    void nextTrackFollowsThroughAStall() {
        const QString dir = TestEnvironment::makeDir("stall");
        QStringList tracks;
        for (int i = 0; i < 3; ++i) {
            AudioSpec spec;
            spec.fileName = QString("t%1.wav").arg(i);
            spec.seconds = 2.0;
            spec.frequency = 440.0 * (i + 1);
            tracks << Fixtures::generate(dir, spec);
            QVERIFY(!tracks.last().isEmpty());
        }
        PacedDevice::set(scaledSpeed(4.0));
        PacedDevice::reset();
        PlayerEngine engine;
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        QStringList next = tracks.mid(1);
        connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
            QThread::msleep(150);
            if (!next.isEmpty()) QVERIFY(engine.playFile(next.takeFirst()));
        });
        QVERIFY(engine.playFile(tracks.first()));
        QVERIFY(waitForCount(ends, 3, scaledMs(20000)));
        const qint64 frames = 3 * 88200;
        QVERIFY(waitUntil([&] { return PacedDevice::stats().framesPlayed >= frames; }, scaledMs(5000)));
        const PacedDevice::Stats seen = PacedDevice::stats();
        QVERIFY2(seen.gaps == 0 && seen.longestGapMs <= 25,
                 qPrintable(QString("%1 gaps, the longest %2 ms").arg(seen.gaps).arg(seen.longestGapMs)));
    }

    // A station cuts tracks off (a scheduled change, Next) and skips files
    // that will not open: at 50 times real time each millisecond the output
    // waits for the next track is heard as 50 ms of silence, so the next
    // track must be decoding before the last one's audio runs out, and the
    // output must run on through the skip rather than play out, stop and
    // start again. (A slower build's device is slower by its factor, as in
    // the stall test: TimeScale.h.)
    void cutsAndSkipsFollowWithoutAGap_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut off while playing") << true;
        QTest::newRow("a broken file skipped at the end") << false;
    }
    void cutsAndSkipsFollowWithoutAGap() {
        QFETCH(bool, cut);
        const QString dir = TestEnvironment::makeDir(cut ? "cut" : "skip");
        QStringList tracks;
        for (int i = 0; i < 2; ++i) {
            // The first long enough for the engine to learn the device's
            // pace; the next one compressed, as most are, so that it takes
            // its time to open.
            AudioSpec spec;
            spec.fileName = i == 0 ? "t0.wav" : "t1.ogg";
            spec.seconds = i == 0 ? 12.0 : 2.0;
            spec.frequency = 440.0 * (i + 1);
            tracks << Fixtures::generate(dir, spec);
            QVERIFY(!tracks.last().isEmpty());
        }
        const QString broken = dir + "/broken.mp3";
        QFile junk(broken);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();

        // A machine too busy to run the device's own thread, or the
        // decoder's, in time (at 50 times real time a stall of 20 ms is a
        // second of sound) starves the output whatever the engine does: such
        // a try proves nothing, and is made again. An engine that starts the
        // next track late leaves its gap in every try.
        PacedDevice::Stats seen;
        for (int attempt = 0; attempt < 3; ++attempt) {
            PacedDevice::set(scaledSpeed(50.0));
            PacedDevice::reset();
            PlayerEngine engine;
            QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
            if (!cut) {
                // As the window does: the failure is retried from the event loop.
                connect(&engine, &PlayerEngine::endOfTrack, this, [&] {
                    if (ends.size() > 1) return;
                    QVERIFY(!engine.playFile(broken));
                    QMetaObject::invokeMethod(
                        this, [&] { QVERIFY(engine.playFile(tracks[1])); }, Qt::QueuedConnection);
                });
            }
            QVERIFY(engine.playFile(tracks[0]));
            if (cut) {
                // Once the engine has had the time to learn the device's pace.
                QVERIFY(waitUntil([&] { return PacedDevice::stats().framesPlayed >= 6 * 44100; }, scaledMs(5000)));
                QVERIFY(engine.playFile(tracks[1]));
            }
            QVERIFY(waitForCount(ends, cut ? 1 : 2, scaledMs(20000)));
            const qint64 heard = cut ? 8 * 44100 : 14 * 44100;
            QVERIFY(waitUntil([&] { return PacedDevice::stats().framesPlayed >= heard; }, scaledMs(5000)));
            seen = PacedDevice::stats();
            if (seen.gaps == 0 && seen.longestGapMs <= 25) break;
            qWarning("%lld gaps, the longest %.1f ms (the device found nothing queued for %lld frames): once more",
                     seen.gaps, seen.longestGapMs, seen.underrunFrames);
        }
        QVERIFY2(seen.gaps == 0 && seen.longestGapMs <= 25,
                 qPrintable(QString("%1 gaps, the longest %2 ms, the latest ending at frame %4; %3 frames the device "
                                    "found nothing queued")
                                .arg(seen.gaps)
                                .arg(seen.longestGapMs)
                                .arg(seen.underrunFrames)
                                .arg(seen.lastGapEndAt)));
    }

private:
    QString tone_;
};

QLN_TEST_MAIN(PacedDeviceTest)
#include "PacedDeviceTest.moc"
