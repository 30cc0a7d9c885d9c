// The cart wall on the paced test device at real speed, whose clock plays
// what is queued and drops what an aborted stream still held: a fire, a cue
// or a stop is made at the front of the device's buffer, and a cart already
// playing goes on from the sample being heard, so what it plays reaches the
// device whole: nothing skipped, nothing played twice beyond a few
// milliseconds.
#include <QtTest>

#include <cmath>
#include <memory>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "support/AlsaCapture.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr uint64_t kBedFrames = 44100;

// Frame n of the bed says n: 0.1 + 0.8 n / length on both channels.
float bedValue(uint64_t n) {
    return 0.1f + 0.8f * float(n) / float(kBedFrames);
}

std::shared_ptr<const CartAudio> makeAudio(uint64_t frames, bool bed) {
    auto audio = std::make_shared<CartAudio>();
    audio->samples.assign(size_t(frames) * 2, 0.0f);
    if (bed)
        for (uint64_t n = 0; n < frames; ++n) audio->samples[2 * n] = audio->samples[2 * n + 1] = bedValue(n);
    return audio;
}

}  // namespace

class CartWallHeardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Before anything opens ALSA; the engine initialises PortAudio.
        capture_ = TestEnvironment::makeDir("heard") + "/capture.raw";
        QVERIFY(PacedDevice::use(1.0, capture_));
        engine_ = std::make_unique<PlayerEngine>();
    }

    void playingCartGoesOnFromWhatWasHeard() {
        PacedDevice::reset();
        {
            CartWall wall(1, 3, 44100, 2);
            wall.setTickInterval(0);
            wall.cartAt(0)->finishLoading(makeAudio(kBedFrames, true), "/carts/bed.wav", false);
            wall.cartAt(0)->loop = true;
            // Silent: the bed alone is heard.
            wall.cartAt(1)->finishLoading(makeAudio(kBedFrames, false), "/carts/silence.wav", false);
            wall.fire(0);
            QTest::qWait(400);
            wall.fire(1);
            QTest::qWait(300);
            wall.fire(1);  // again, while it plays
            QTest::qWait(300);
            wall.cue(1);
            QTest::qWait(300);
            wall.stop(2);  // empty: nothing to stop, the stream runs on
            QTest::qWait(200);
            QCOMPARE(wall.cartAt(0)->state(), CartButton::Playing);
            wall.stop(0);
            QCOMPARE(wall.cartAt(0)->state(), CartButton::Loaded);
            QTest::qWait(300);
        }
        const PacedDevice::Stats seen = PacedDevice::stats();
        // The first start, then one for each later fire, the cue and the stop.
        QVERIFY2(seen.starts >= 5, qPrintable(QString::number(seen.starts)));

        const QVector<float> played = AlsaCapture::streamSamples(capture_);
        int64_t previous = -1, bedFrames = 0, longestSkip = 0, longestRepeat = 0;
        for (int i = 0; i + 1 < played.size(); i += 2) {
            if (played[i] < 0.05f) continue;  // silence: before, between or after
            const int64_t n = std::llround((double(played[i]) - 0.1) / 0.8 * double(kBedFrames));
            ++bedFrames;
            if (previous >= 0) {
                const int64_t step = ((n - previous) % int64_t(kBedFrames) + int64_t(kBedFrames)) % int64_t(kBedFrames);
                if (step > int64_t(kBedFrames) / 2)
                    longestRepeat = std::max(longestRepeat, int64_t(kBedFrames) - step + 1);
                else if (step == 0)
                    longestRepeat = std::max<int64_t>(longestRepeat, 1);
                else
                    longestSkip = std::max(longestSkip, step - 1);
            }
            previous = n;
        }
        // About 1.5 s of bed. Stopping the stream drops a device's buffer
        // (150 ms or more): a cart that went on from what was handed over
        // rather than what was heard would skip that much.
        QVERIFY2(bedFrames > 44100, qPrintable(QString::number(bedFrames)));
        const int64_t allowed = 44100 * 50 / 1000;
        QVERIFY2(longestSkip <= allowed && longestRepeat <= allowed,
                 qPrintable(QString("longest skip %1 frames, longest repeat %2 frames")
                                .arg(longestSkip)
                                .arg(longestRepeat)));
        qInfo("longest skip %lld frames, longest repeat %lld frames", static_cast<long long>(longestSkip),
              static_cast<long long>(longestRepeat));
    }

    void cleanupTestCase() { engine_.reset(); }

private:
    QString capture_;
    std::unique_ptr<PlayerEngine> engine_;
};

QLN_TEST_MAIN(CartWallHeardTest)
#include "CartWallHeardTest.moc"
