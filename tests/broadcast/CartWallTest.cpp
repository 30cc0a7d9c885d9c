// The cart wall with its real output stream on the test device and real
// files: formats reach the device at 44.1 kHz stereo with the right tone and
// length, loads run in the background (the newest wins, a destroyed wall
// drops the result), bad files leave the slot Empty, playlist carts cycle,
// and fire, stop and stopAll emit what the widgets rely on. A PlayerEngine
// initialises PortAudio, as in the program. The device is unpaced, so walls
// are kept short-lived.
#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "platform/WorkerPool.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

// Drives a cart wall from load to recorded output and compares what was captured with the tone
// that was generated. Fixtures are written to disk, loaded through the wall in the background, and
// a cartLoaded signal with the slot and its outcome ends the wait. From there a test fires the
// cart and reads the device's capture file, or pulls blocks through the audio callback itself.
// initTestCase must run first: it sets up the engine and the folder that the other tests share.
// Walls are locals of the tests, so no cart state passes from one test to the next.
class CartWallTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatsReachTheDevice_data();
    void formatsReachTheDevice();
    void signalsOfFireAndStop();
    void newestLoadWinsAndClearCancels();
    void longCartLoadsInTheBackground();
    void badInput_data();
    void badInput();
    void playlistCycles();
    void nonFiniteSamplesPlayAsSilence_data();
    void nonFiniteSamplesPlayAsSilence();

private:
    // Created once in initTestCase and kept until the test object goes, so it outlives the walls,
    // which are locals of the tests.
    std::unique_ptr<PlayerEngine> engine_;
    // Folder shared by the tests that generate audio; each uses file names of its own. The bad
    // inputs go to a separate folder.
    QString dir_;
};

namespace {

std::unique_ptr<CartWall> makeWall(int slotCount = 4) {
    auto wall = std::make_unique<CartWall>(1, slotCount, 44100, 2);
    // With interval 0 playlistCycles can call tick() by hand and decide itself when a playlist
    // moves on; it sets a real interval for its last step.
    wall->setTickInterval(0);
    return wall;
}

// False covers a refused request, a timeout and a load that failed; badInput tells by the log that
// decoding was what failed. The spy is set up before the request, so the signal cannot be missed.
bool loadAndWait(CartWall& wall, int index, const QString& path) {
    QSignalSpy loaded(&wall, &CartWall::cartLoaded);
    if (!wall.loadCart(index, path.toStdString())) return false;
    if (!waitForCount(loaded, 1, 30000)) return false;
    return loaded.last().at(1).toBool();
}

// Waits until every task posted to the General lane so far has run, then
// delivers what they posted back.
void drainGeneralLane() {
    bool ran = false;
    WorkerPool::instance().post(WorkerLane::General, [&ran] { ran = true; });
    QVERIFY(waitUntil([&] { return ran; }, 30000));
    // A load's result can still sit in the event queue when the marker is seen, and the callers
    // count signals right after this returns.
    QCoreApplication::processEvents();
}

}  // namespace

void CartWallTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    engine_ = std::make_unique<PlayerEngine>();
    dir_ = TestEnvironment::makeDir("carts");
}

// The rates lie above, at and below the wall's 44100, and one file is mono, so resampling both
// ways and the spread to two channels are covered.
void CartWallTest::formatsReachTheDevice_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("frequency");
    QTest::newRow("WAV 48 kHz mono") << "tone48.wav" << 48000 << 1 << 1000.0;
    QTest::newRow("MP3") << "tone.mp3" << 44100 << 2 << 440.0;
    QTest::newRow("FLAC") << "tone.flac" << 22050 << 2 << 660.0;
    QTest::newRow("Ogg Vorbis") << "tone.ogg" << 44100 << 2 << 880.0;
}

void CartWallTest::formatsReachTheDevice() {
    QFETCH(QString, fileName);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, frequency);
    AudioSpec spec;
    spec.fileName = fileName;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.frequency = frequency;
    spec.seconds = 0.5;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());

    QVector<float> played;
    qint64 frames = 0;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        // The count before the wall exists lets the check below prove that this attempt opened
        // exactly one stream, so the last file is its own.
        const int streamsBefore = int(AlsaCapture::streamFiles().size());
        auto wall = makeWall();
        QVERIFY(loadAndWait(*wall, 1, path));
        CartButton* cart = wall->cartAt(1);
        QCOMPARE(cart->state(), CartButton::Loaded);
        QCOMPARE(QString::fromStdString(cart->filePath), path);
        QCOMPARE(QString::fromStdString(cart->label), QFileInfo(fileName).completeBaseName());
        // The cart reports the wall's format, not the file's: the 48 kHz mono WAV also shows 2
        // channels at 44100.
        QCOMPARE(cart->channels, 2);
        QCOMPARE(cart->sampleRate, 44100);
        wall->fire(1);
        QVERIFY(wall->isStreamOpen());
        QVERIFY(waitUntil([&] { return cart->state() == CartButton::Loaded; }));
        // The wall and its stream go before the capture file is read, so nothing is still being
        // written to it.
        wall.reset();

        const QStringList files = AlsaCapture::streamFiles();
        QCOMPARE(int(files.size()), streamsBefore + 1);
        played = AlsaCapture::streamSamples(files.last());
        frames = audibleFrames(played, 2, 0.01f);
        // Half a second at 44100 is 22050 frames, and 1200 frames are about 27 ms. The loop ends
        // when the length fits or no further attempt is granted; the same check after it catches
        // the second case.
        if (!PacedDevice::playAgain(attempt, std::llabs(frames - 22050) < 1200)) break;
    }
    // Encoders add or trim a few milliseconds at the edges.
    QVERIFY2(std::llabs(frames - 22050) < 1200, qPrintable(QString("%1 frames").arg(frames)));
    // The tolerance is one per cent of the pitch, 10 Hz for the 1000 Hz file. A file played at the
    // wrong rate would be far outside it: 48 kHz material taken as 44.1 kHz would sound near 919
    // Hz.
    const ToneStats tone = analyseTone(played, 2, 44100);
    QVERIFY2(std::fabs(tone.frequency - frequency) < frequency * 0.01, qPrintable(QString::number(tone.frequency)));
    // The fixture's stereo is its mono tone upmixed at -3 dB; lossy coders
    // move the peak by a few per cent.
    const double peak = channels == 1 ? 0.5 : 0.5 * M_SQRT1_2;
    // For the stereo files the expected peak is about 0.354, so roughly 0.318 to 0.389 passes; for
    // the mono file it is 0.45 to 0.55.
    QVERIFY2(std::fabs(tone.peak - peak) < 0.1 * peak, qPrintable(QString::number(tone.peak)));
    // Both sides carry the tone (a mono file on both).
    double left = 0, right = 0;
    for (int i = 0; i + 1 < played.size(); i += 2) left += std::fabs(played[i]), right += std::fabs(played[i + 1]);
    // The strict comparison also fails when both sums are zero, so silence cannot pass as
    // balanced.
    QVERIFY(std::fabs(left - right) < 0.01 * left);
}

void CartWallTest::signalsOfFireAndStop() {
    AudioSpec spec;
    spec.fileName = "short.wav";
    spec.seconds = 0.2;
    const QString path = Fixtures::generate(dir_, spec);
    auto wall = makeWall();
    QSignalSpy states(wall.get(), &CartWall::cartStateChanged);
    QSignalSpy fired(wall.get(), &CartWall::cartFired);
    // An empty path and an index outside 0 to 3 are refused by the return value. The sum checked
    // below shows that these refusals emit no state change either.
    QVERIFY(!wall->loadCart(0, ""));
    QVERIFY(!wall->loadCart(4, path.toStdString()));
    QVERIFY(!wall->loadCart(-1, path.toStdString()));
    wall->fire(0);  // Empty: nothing at all
    QCOMPARE(states.count() + fired.count(), 0);
    QVERIFY(!wall->isStreamOpen());

    QVERIFY(loadAndWait(*wall, 0, path));
    wall->cartAt(0)->loop = true;  // keeps playing on the unpaced device
    // Drops whatever state changes the load itself caused.
    states.clear();
    QList<QString> order;
    // Two separate spies cannot show how their signals interleave; one shared list can. Firing a
    // cart that already plays must give the same pair again, fired before state.
    connect(wall.get(), &CartWall::cartFired, this, [&] { order << "fired"; });
    connect(wall.get(), &CartWall::cartStateChanged, this, [&] { order << "state"; });
    wall->fire(0);
    wall->fire(0);
    QCOMPARE(order, (QList<QString>{"fired", "state", "fired", "state"}));
    QCOMPARE(wall->cartAt(0)->state(), CartButton::Playing);
    states.clear();
    wall->stopAll();
    // One state change per slot, four here, although only slot 0 was playing.
    QCOMPARE(states.count(), wall->slotCount());
    QCOMPARE(wall->cartAt(0)->state(), CartButton::Loaded);
    QCOMPARE(wall->cartAt(0)->position(), uint64_t(0));
    // Cleared: Empty, only colour and volume kept.
    wall->cartAt(0)->color = 5;
    wall->cartAt(0)->volume = 0.3f;
    wall->clearCart(0);
    const CartButton* cart = wall->cartAt(0);
    QCOMPARE(cart->state(), CartButton::Empty);
    QVERIFY(cart->samples().empty() && cart->filePath.empty() && cart->label.empty() && !cart->loop);
    QCOMPARE(cart->color, 5);
    QCOMPARE(cart->volume.load(), 0.3f);
}

// The first file is long and the second short, but the outcome does not hang on which decodes
// first: the event loop does not run between the two requests, so the older result is already
// superseded when it could be delivered.
void CartWallTest::newestLoadWinsAndClearCancels() {
    AudioSpec first, second;
    first.fileName = "first.flac";
    first.seconds = 3;
    second.fileName = "second.wav";
    second.seconds = 0.1;
    const QString a = Fixtures::generate(dir_, first), b = Fixtures::generate(dir_, second);
    auto wall = makeWall(8);
    QSignalSpy loaded(wall.get(), &CartWall::cartLoaded);
    QVERIFY(wall->loadCart(2, a.toStdString()));
    QCOMPARE(wall->cartAt(2)->state(), CartButton::Loading);
    wall->fire(2);  // ignored while loading
    QVERIFY(!wall->isStreamOpen());
    QVERIFY(wall->loadCart(2, b.toStdString()));
    drainGeneralLane();
    // Two requests, one signal: a replaced load ends without cartLoaded. The count stays at 1
    // below, so a cleared load is silent too.
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(QString::fromStdString(wall->cartAt(2)->filePath), b);

    QVERIFY(wall->loadCart(3, a.toStdString()));
    wall->clearCart(3);
    drainGeneralLane();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(wall->cartAt(3)->state(), CartButton::Empty);
    // A playlist load's callback runs once, when that load ends; a load
    // replaced or cleared first drops it uncalled, and later loads of the
    // slot never reach it.
    QList<bool> outcomes;
    // Each callback holds a copy of the token, so its use count tells whether the callbacks were
    // destroyed, not merely left uncalled. Back at 1, only this local copy remains.
    auto token = std::make_shared<int>(0);
    wall->loadCartPlaylist(4, {a.toStdString()}, [&outcomes, token](bool ok) { outcomes << ok; });
    QVERIFY(wall->loadCart(4, b.toStdString()));
    wall->loadCartPlaylist(5, {a.toStdString()}, [&outcomes, token](bool ok) { outcomes << ok; });
    wall->clearCart(5);
    drainGeneralLane();
    // A later load of the cleared slot succeeds, and the old callback must still not hear of it.
    QVERIFY(loadAndWait(*wall, 5, b));
    QVERIFY(outcomes.isEmpty());
    QCOMPARE(token.use_count(), 1L);
    wall->loadCartPlaylist(6, {b.toStdString()}, [&outcomes](bool ok) { outcomes << ok; });
    drainGeneralLane();
    QCOMPARE(outcomes, QList<bool>{true});
}

// Ten minutes become 26,460,000 stereo frames at 44100, about 212 MB of floats, so a decode done
// inside loadCart would hold up the event loop noticeably.
void CartWallTest::longCartLoadsInTheBackground() {
    AudioSpec spec;
    spec.fileName = "ten-minutes.flac";
    spec.sampleRate = 8000;
    spec.channels = 1;
    spec.seconds = 600;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());
    {
        auto wall = makeWall();
        bool guiRan = false;
        bool guiRanFirst = false;
        // Connected before the spy, so it has run by the time the spy counts the signal. It notes
        // whether the timer below had fired when the load ended.
        connect(wall.get(), &CartWall::cartLoaded, this, [&] { guiRanFirst = guiRan; });
        QSignalSpy loaded(wall.get(), &CartWall::cartLoaded);
        QVERIFY(wall->loadCart(0, path.toStdString()));
        QCOMPARE(wall->cartAt(0)->state(), CartButton::Loading);
        // A zero timer fires only once the event loop runs, so it stands for any other work
        // waiting on the GUI thread.
        QTimer::singleShot(0, this, [&] { guiRan = true; });
        QVERIFY(waitForCount(loaded, 1, 60000));
        QVERIFY(guiRanFirst);
        // The length must be exact, with no tolerance for resampling from 8000.
        QCOMPARE(wall->cartAt(0)->lengthFrames(), uint64_t(600 * 44100));
    }
    // Destroyed while decoding: the result is dropped.
    auto wall = makeWall();
    QVERIFY(wall->loadCart(0, path.toStdString()));
    // The drain then lets the decode finish and its result be delivered with no wall left to
    // receive it.
    wall.reset();
    drainGeneralLane();
}

void CartWallTest::badInput_data() {
    QTest::addColumn<QString>("path");
    const QString bad = TestEnvironment::makeDir("bad");
    AudioSpec spec;
    spec.fileName = "good.mp3";
    const QString mp3 = Fixtures::generate(bad, spec);
    spec.fileName = "good.flac";
    const QString flac = Fixtures::generate(bad, spec);
    QByteArray noise(8192, '\0');
    // A fixed pattern, the same on every run: 13, 151, 38 and so on. The remainder stays below
    // 251, so no byte is 0xFF, with which an MP3 frame header begins.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    QTest::newRow("missing") << QDir(bad).filePath("missing.mp3");
    QTest::newRow("directory") << bad;
    QTest::newRow("zero bytes") << Fixtures::writeBytes(bad, "empty.mp3", {});
    QTest::newRow("random bytes named .mp3") << Fixtures::writeBytes(bad, "noise.mp3", noise);
    QTest::newRow("truncated MP3") << Fixtures::truncatedCopy(mp3, bad, "cut.mp3", 300);
    QTest::newRow("truncated FLAC") << Fixtures::truncatedCopy(flac, bad, "cut.flac", 60);
    // A valid file that ffmpeg can read but that holds only a picture, unlike the damaged rows
    // above.
    QVERIFY(Fixtures::runFfmpeg(
        {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", QDir(bad).filePath("picture.png")}));
    QTest::newRow("no audio stream") << QDir(bad).filePath("picture.png");
}

void CartWallTest::badInput() {
    QFETCH(QString, path);
    // An empty path means the fixture was not written. loadCart refuses such a path, so the row
    // would not test decoding at all.
    QVERIFY(!path.isEmpty());
    auto wall = makeWall();
    StderrCapture err;
    QVERIFY(!loadAndWait(*wall, 0, path));
    const QString text = err.text();
    // The first count ties the message to this file; the second rules out a further failure line
    // under another name.
    QCOMPARE(text.count("[CartButton] Failed to decode: " + path), 1);
    QCOMPARE(text.count("Failed to decode"), 1);
    QCOMPARE(wall->cartAt(0)->state(), CartButton::Empty);
    wall->fire(0);
    QCOMPARE(wall->cartAt(0)->state(), CartButton::Empty);
    // The synchronous load says the same.
    CartButton button;
    // A cart outside any wall, given the target rate and channel count directly; the result comes
    // back in the return value instead of a signal.
    QVERIFY(!button.load(path.toStdString(), 44100, 2));
    QCOMPARE(button.state(), CartButton::Empty);
}

void CartWallTest::playlistCycles() {
    QStringList files;
    for (int i = 1; i <= 3; ++i) {
        AudioSpec spec;
        spec.fileName = QString("track%1.wav").arg(i);
        spec.frequency = 300.0 * i;
        spec.seconds = 0.05;
        files << Fixtures::generate(dir_, spec);
    }
    // A file that fails is skipped.
    const std::vector<std::string> list{files[0].toStdString(), QDir(dir_).filePath("gone.wav").toStdString(),
                                        files[1].toStdString(), files[2].toStdString()};
    auto wall = makeWall();
    QSignalSpy loaded(wall.get(), &CartWall::cartLoaded);
    wall->loadCartPlaylist(1, list);
    QVERIFY(waitForCount(loaded, 1));
    CartButton* cart = wall->cartAt(1);
    QCOMPARE(cart->state(), CartButton::Loaded);
    QCOMPARE(QString::fromStdString(cart->filePath), files[0]);
    std::vector<float> block(256 * 2);
    // Fired on the cart itself, not through the wall, so that the test pulls the audio by calling
    // audioCallback. Each file has 2205 frames, so nine blocks of 256 reach its end.
    cart->fire();
    // The missing file is passed over after the first track, and the list wraps from its last
    // entry to its first.
    const QStringList expected{files[1], files[2], files[0], files[1]};
    for (int k = 0; k < expected.size(); ++k) {
        while (cart->state() == CartButton::Playing) wall->audioCallback(block.data(), 256);
        // Reaching the end only marks the advance as pending; the next file is loaded from tick(),
        // outside the audio callback.
        QVERIFY(cart->advancePending());
        // The last advance comes from the wall's own timer.
        if (k + 1 == expected.size())
            wall->setTickInterval(5);
        else
            wall->tick();
        // The first load gave signal 1, so advance k = 0 brings the second. The skipped file is
        // not counted.
        QVERIFY(waitForCount(loaded, k + 2));
        QCOMPARE(QString::fromStdString(cart->filePath), expected[k]);
        QCOMPARE(cart->state(), CartButton::Playing);
        // The new track starts by itself and stands at its beginning, as no block has been pulled
        // since the load.
        QCOMPARE(cart->position(), uint64_t(0));
    }
}

// A cart from a damaged float file plays what its clean twin (silence where
// the damage was) plays, bit for bit, and nothing past full scale.
void CartWallTest::nonFiniteSamplesPlayAsSilence_data() {
    QTest::addColumn<float>("bad");
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity();
}

void CartWallTest::nonFiniteSamplesPlayAsSilence() {
    QFETCH(float, bad);
    // Writes, loads and plays one version of the file and returns what the device got. Failures
    // return an empty vector, since QVERIFY cannot be used in a lambda that returns a value; the
    // checks after the two calls catch them.
    const auto played = [&](bool clean) {
        QVector<float> s(8192 * 2);
        for (int n = 0; n < 8192; ++n) s[2 * n] = s[2 * n + 1] = 0.5f * float(std::sin(2 * M_PI * 440 * n / 44100.0));
        QVector<float> heard = s;
        // These index interleaved samples, not frames: 201 is the right side of frame 100, 4000
        // and 4001 are both sides of frame 2000, and 9000 is the left side of frame 4500.
        // One-sided and two-sided damage are both covered.
        for (int i : {201, 4000, 4001, 9000}) {
            s[i] = clean ? 0.0f : bad;
            heard[i] = 0.0f;
        }
        const QString path =
            writeFloatWav(dir_, QString("%1_%2.wav").arg(clean ? "clean" : "bad").arg(QTest::currentDataTag()), s);
        for (int attempt = 1;; ++attempt) {
            PacedDevice::watchDefault();
            const int streamsBefore = int(AlsaCapture::streamFiles().size());
            auto wall = makeWall();
            if (!loadAndWait(*wall, 0, path)) return QVector<float>();
            wall->fire(0);
            if (!waitUntil([&] { return wall->cartAt(0)->state() == CartButton::Loaded; })) return QVector<float>();
            wall.reset();
            const QStringList files = AlsaCapture::streamFiles();
            if (files.size() != streamsBefore + 1) return QVector<float>();
            const QVector<float> played = withoutPadding(AlsaCapture::streamSamples(files.last()), 2);
            // The expected signal goes through the same trimming as the capture, because the
            // tone's own first frame is zero. Only its length is used here, to decide whether the
            // run was complete.
            if (!PacedDevice::playAgain(attempt, played.size() == withoutPadding(heard, 2).size())) return played;
        }
    };
    const QVector<float> clean = played(true), damaged = played(false);
    // Without this, two failed runs would both be empty and compare as equal.
    QVERIFY(!clean.isEmpty());
    for (float v : damaged) QVERIFY2(std::isfinite(v) && std::fabs(v) <= 1.0f, qPrintable(QString::number(v)));
    QCOMPARE(damaged.size(), clean.size());
    // Sizes are compared first, so this reads within both buffers. Comparing bytes is stricter
    // than ==, which takes 0.0 and -0.0 as the same.
    QVERIFY(std::memcmp(damaged.constData(), clean.constData(), size_t(clean.size()) * sizeof(float)) == 0);
}

QLN_TEST_MAIN(CartWallTest)
#include "CartWallTest.moc"
