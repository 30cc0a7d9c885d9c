// The cart wall on the paced test device at real speed, whose clock plays
// what is queued and drops what an aborted stream still held: a fire, a cue
// or a stop is made at the front of the device's buffer, and a cart already
// playing goes on from the sample being heard, so what it plays reaches the
// device whole: nothing skipped, nothing played twice beyond a few
// milliseconds. A playlist cart whose end is mixed and whose advance the
// tick has taken is still that file playing while the end is heard, also
// when a short item has started and ended behind it: a stop, cue or
// stop-all silences it and no later file starts, and another cart's fire
// leaves the end whole with the files after it, each whole, in order.
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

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

    void playlistEndQueuedAfterItsAdvance_data();
    void playlistEndQueuedAfterItsAdvance();

    void cleanupTestCase() { engine_.reset(); }

private:
    QString capture_;
    std::unique_ptr<PlayerEngine> engine_;
};

void CartWallHeardTest::playlistEndQueuedAfterItsAdvance_data() {
    QTest::addColumn<QString>("command");
    // The next file has been decoded and started behind the end before the
    // command, or is still being decoded.
    QTest::addColumn<bool>("decoded");
    // An item between the bed and the next file, shorter than the device's
    // buffer: it starts and ends, and the next file's advance is taken,
    // while the bed's end is queued. 0: none.
    QTest::addColumn<int>("itemMs");
    for (const int itemMs : {0, 150, 300}) {
        const QByteArray item = itemMs ? QString(", after a %1 s item").arg(itemMs / 1000.0).toUtf8() : QByteArray();
        for (const char* command : {"stop", "cue", "stop all", "fire another"}) {
            QTest::addRow("%s, next decoding%s", command, item.constData()) << command << false << itemMs;
            QTest::addRow("%s, next started%s", command, item.constData()) << command << true << itemMs;
        }
        // What the others are measured against: the gaps between the files.
        QTest::addRow("no command%s", item.constData()) << "none" << false << itemMs;
    }
}

void CartWallHeardTest::playlistEndQueuedAfterItsAdvance() {
    QFETCH(QString, command);
    QFETCH(bool, decoded);
    QFETCH(int, itemMs);
    QVERIFY(Fixtures::ffmpegAvailable());
    // The bed says where each frame comes from (as above), the item is at
    // -0.25 and the next file is half a second at -0.5: each frame played is
    // told apart.
    const QString dir = TestEnvironment::makeDir("playlist");
    const QString bed = dir + "/bed.wav", item = dir + "/item.wav", next = dir + "/next.wav";
    const qint64 itemFrames = int64_t(kBedFrames) * itemMs / 1000;
    QVERIFY(Fixtures::runFfmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=exprs=0.1+0.8*t|0.1+0.8*t:s=44100:d=1", "-c:a", "pcm_f32le", bed}));
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i",
                                 QString("aevalsrc=exprs=-0.25|-0.25:s=44100:d=%1").arg(itemMs / 1000.0), "-c:a",
                                 "pcm_f32le", item}));
    QVERIFY(Fixtures::runFfmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=exprs=-0.5|-0.5:s=44100:d=0.5", "-c:a", "pcm_f32le", next}));
    std::vector<std::string> files{bed.toStdString(), next.toStdString()};
    if (itemMs) files.insert(files.begin() + 1, item.toStdString());
    const bool silences = command != "fire another" && command != "none";
    const qint64 quick = int64_t(kBedFrames) * scaledMs(60) / 1000, whole = int64_t(kBedFrames) * 20 / 1000;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        PacedDevice::reset();
        const qint64 offset = QFileInfo(capture_).size();
        qint64 atCommand = -1;
        CartButton::State stateAfter = CartButton::Empty;
        QString fileAfter;
        int indexAfter = -1;
        {
            CartWall wall(1, 2, 44100, 2);
            wall.setTickInterval(0);
            QSignalSpy loaded(&wall, &CartWall::cartLoaded);
            wall.loadCartPlaylist(0, files);
            QVERIFY(waitForCount(loaded, 1, 10000));
            CartButton* cart = wall.cartAt(0);
            QCOMPARE(QString::fromStdString(cart->filePath), bed);
            wall.cartAt(1)->finishLoading(makeAudio(kBedFrames, false), "/carts/silence.wav", false);
            wall.fire(0);
            // Its end mixed, still heard, and the tick has run: the command
            // comes at once, or once the next file has started behind it.
            QVERIFY(waitUntil([&] { return cart->renderedState() != CartButton::Playing; }, 5000));
            if (cart->state() != CartButton::Playing) continue;  // a stalled test saw the end heard
            wall.tick();
            // The item starts, is mixed to its end, and the tick takes the
            // next file's advance.
            const auto itemMixed = [&] {
                return cart->filePath == item.toStdString() && cart->renderedState() != CartButton::Playing;
            };
            if (itemMs && !waitUntil(itemMixed, 1000)) continue;
            if (itemMs) wall.tick();
            if (decoded && !waitUntil([&] { return cart->filePath == next.toStdString(); }, 300)) continue;
            if (command == "stop")
                wall.stop(0);
            else if (command == "cue")
                wall.cue(0);
            else if (command == "stop all")
                wall.stopAll();
            else if (command == "fire another")
                wall.fire(1);
            // The command stopped the stream: the device said then what it
            // had played.
            atCommand = PacedDevice::stats().framesPlayed;
            wall.setTickInterval(CartWall::kTickIntervalMs);
            if (silences) {
                // Ticks that would start a next file.
                QTest::qWait(1000);
                stateAfter = cart->state();
                fileAfter = QString::fromStdString(cart->filePath);
                indexAfter = cart->playlistIndex;
            } else {
                QVERIFY(waitUntil([&] { return cart->filePath == next.toStdString(); }, 5000));
                wall.setTickInterval(0);  // the bed is not to come round again
                QVERIFY(waitUntil([&] { return cart->state() == CartButton::Loaded; }, 5000));
                QTest::qWait(100);
            }
        }
        const QVector<float> played = AlsaCapture::streamSamples(capture_, offset);
        const qint64 frames = played.size() / 2, buffer = PacedDevice::stats().bufferFrames;
        QVERIFY(atCommand > 0 && atCommand <= frames);
        // The bed was heard as the command came, or the attempt says nothing.
        if (played[2 * (atCommand - 1)] < 0.05f) {
            qInfo("attempt %d: the bed had been heard to its end before the command", attempt);
            continue;
        }
        qint64 lastBedAt = -1, lastBed = -1, firstItemAt = -1, lastItemAt = -1, heardItemFrames = 0;
        qint64 firstNextAt = -1, nextFrames = 0, longestSkip = 0;
        for (qint64 f = 0; f < frames; ++f) {
            const float v = played[2 * f];
            if (v < -0.375f) {
                ++nextFrames;
                if (firstNextAt < 0) firstNextAt = f;
            } else if (v < -0.05f) {
                ++heardItemFrames;
                if (firstItemAt < 0) firstItemAt = f;
                lastItemAt = f;
            } else if (v > 0.05f) {
                const qint64 n = std::llround((double(v) - 0.1) / 0.8 * double(kBedFrames));
                if (lastBed >= 0) longestSkip = std::max(longestSkip, n - lastBed - 1);
                lastBed = n;
                lastBedAt = f;
            }
        }
        // What follows the bed: the item, if any, then the next file.
        const qint64 afterBedAt = itemMs ? firstItemAt : firstNextAt;
        const double ms = 1000.0 / double(kBedFrames);
        qInfo().noquote() << QString(
                                 "bed heard %1 ms past the %2, to its frame %3 of %4 (longest skip %5 ms); %6 of %7 "
                                 "frames of the item %8 ms after the bed; %9 frames of the next file, %10 ms after "
                                 "what came before it; the device holding %11 ms")
                                 .arg(double(lastBedAt + 1 - atCommand) * ms, 0, 'f', 1)
                                 .arg(command == "none" ? QString("tick") : command)
                                 .arg(lastBed)
                                 .arg(kBedFrames)
                                 .arg(double(longestSkip) * ms, 0, 'f', 1)
                                 .arg(heardItemFrames)
                                 .arg(itemFrames)
                                 .arg(firstItemAt < 0 ? 0.0 : double(firstItemAt - lastBedAt - 1) * ms, 0, 'f', 1)
                                 .arg(nextFrames)
                                 .arg(firstNextAt < 0
                                          ? 0.0
                                          : double(firstNextAt - (itemMs ? lastItemAt : lastBedAt) - 1) * ms,
                                      0, 'f', 1)
                                 .arg(double(buffer) * ms, 0, 'f', 1);
        if (silences) {
            QCOMPARE(stateAfter, command == "cue" ? CartButton::Cued : CartButton::Loaded);
            // Stopped as the bed: its next fire plays the bed again.
            QCOMPARE(fileAfter, bed);
            QCOMPARE(indexAfter, 0);
            QCOMPARE(heardItemFrames, 0);
            QCOMPARE(nextFrames, 0);
            if (lastBedAt + 1 - atCommand > quick && attempt < 3) continue;
            QVERIFY2(lastBedAt + 1 - atCommand <= quick, qPrintable(QString::number(lastBedAt + 1 - atCommand)));
        } else {
            QVERIFY2(lastBed >= int64_t(kBedFrames) - 1 - whole && longestSkip <= whole,
                     qPrintable(QString("to frame %1, longest skip %2").arg(lastBed).arg(longestSkip)));
            // Each file after it whole, in its order.
            QCOMPARE(heardItemFrames, itemFrames);
            QCOMPARE(nextFrames, 22050);
            if (itemMs) QVERIFY(firstItemAt > lastBedAt && lastItemAt - firstItemAt + 1 == itemFrames);
            QVERIFY(firstNextAt > (itemMs ? lastItemAt : lastBedAt));
            // Each follows within a tick (and its decode) of the end before
            // it being mixed. The stream started again mixes what the device
            // holds at once: the bed's end, then silence up to the device's
            // buffer, which the file after it follows.
            const qint64 withinTick = int64_t(kBedFrames) * (CartWall::kTickIntervalMs + scaledMs(100)) / 1000;
            const qint64 restarted = command == "none" ? 0 : std::max<qint64>(0, buffer - (lastBedAt + 1 - atCommand));
            const qint64 bedGap = afterBedAt - lastBedAt - 1, itemGap = itemMs ? firstNextAt - lastItemAt - 1 : 0;
            const bool prompt = bedGap <= withinTick + restarted && itemGap <= withinTick;
            if (!prompt && attempt < 3) continue;
            QVERIFY2(
                prompt,
                qPrintable(QString("%1 and %2 frames, the device holding %3").arg(bedGap).arg(itemGap).arg(buffer)));
        }
        return;
    }
    QFAIL("the bed's end was never caught still queued");
}

QLN_TEST_MAIN(CartWallHeardTest)
#include "CartWallHeardTest.moc"
