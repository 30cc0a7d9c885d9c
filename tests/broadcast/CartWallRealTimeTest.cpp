// The cart wall on a device with a real clock: the private PulseAudio daemon
// of the tests, its monitor read back. The device holds a deep buffer, so
// what the wall's callback mixes is heard a good while later. Shown here:
// a cart's position and state follow what is heard, not what was mixed; a
// stop, cue or stop-all silences a cart at once also when its end is mixed
// but still queued, and a fire that follows does not bring the cart back;
// and a wall that is destroyed drops what is queued instead of playing it
// out.
//
// Times are read off the monitor's own recording (a frame's index is its
// time). A measure that misses its target is taken again, up to three
// times: one stall of a loaded machine is not a fault, a target missed
// every time is.
#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "support/RealTimeTestMain.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

Q_DECLARE_METATYPE(qln::CartButton::State)

namespace {

constexpr int kAttempts = 3;
constexpr int kRate = PulseDevice::kRate;
// As the engine's: a stop is heard within kQuickMs; what is shown is within
// kFollowMs of what is heard, the monitor's own delay (which makes the sound
// seem later than it is) on top.
constexpr double kQuickMs = 60;
constexpr double kFollowMs = 30;
constexpr double kMonitorDelayMs = 50;

double ms(qint64 frames) {
    return double(frames) * 1000.0 / kRate;
}

// `silent` seconds of silence, then `tone` seconds of a 1 kHz tone (a whole
// number of periods: it loops seamlessly).
std::shared_ptr<const CartAudio> toneAfter(double silent, double tone) {
    auto audio = std::make_shared<CartAudio>();
    const size_t quiet = size_t(silent * kRate), frames = quiet + size_t(tone * kRate);
    audio->samples.assign(frames * 2, 0.0f);
    for (size_t n = quiet; n < frames; ++n)
        audio->samples[2 * n] = audio->samples[2 * n + 1] =
            0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(n - quiet) / kRate));
    return audio;
}

std::unique_ptr<CartWall> makeWall(int slotCount) {
    auto wall = std::make_unique<CartWall>(1, slotCount, kRate, 2);
    wall->setTickInterval(0);
    return wall;
}

}  // namespace

class CartWallRealTimeTest : public QObject {
    Q_OBJECT
public:
    explicit CartWallRealTimeTest(PulseDevice* device) : device_(device) {}

private slots:
    void initTestCase();
    void positionAndStateFollowWhatIsHeard();
    void silencedAtOnceWhenItsEndIsQueued_data();
    void silencedAtOnceWhenItsEndIsQueued();
    void destroyedWallDropsWhatIsQueued();
    void cleanupTestCase() { engine_.reset(); }

private:
    // Polls the monitor while the event loop runs, until pred holds.
    bool recordUntil(const std::function<bool()>& pred, int timeoutMs);
    // Records on until `ms` more of the monitor has arrived.
    bool recordFor(int ms);
    bool restartRecording();

    PulseDevice* device_;
    // Initialises PortAudio for the wall, as in the program.
    std::unique_ptr<PlayerEngine> engine_;
};

bool CartWallRealTimeTest::recordUntil(const std::function<bool()>& pred, int timeoutMs) {
    return waitUntil(
        [&] {
            device_->poll();
            return pred();
        },
        timeoutMs);
}

bool CartWallRealTimeTest::recordFor(int msMore) {
    const qint64 until = device_->poll() + qint64(msMore) * kRate / 1000;
    return recordUntil([&] { return device_->frames() >= until; }, msMore + 5000);
}

bool CartWallRealTimeTest::restartRecording() {
    if (device_->record()) return true;
    qWarning("%s", qPrintable(device_->error()));
    return false;
}

void CartWallRealTimeTest::initTestCase() {
    if (!device_) QSKIP("no real-time device (pulseaudio and parec are needed)");
    engine_ = std::make_unique<PlayerEngine>();
}

void CartWallRealTimeTest::positionAndStateFollowWhatIsHeard() {
    // A second of silence, then half a second of the tone: the moments the
    // cart's position passes one second and its state turns Loaded are
    // compared with the moments the tone begins and ends as heard. The
    // recording's length when each was seen says when that was.
    double positionMs = 0, stateMs = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QVERIFY(restartRecording());
        auto wall = makeWall(1);
        CartButton* cart = wall->cartAt(0);
        cart->finishLoading(toneAfter(1.0, 0.5), "/carts/late.wav", false);
        const QVector<float>& s = device_->samples();
        const qint64 atFire = device_->poll();
        wall->fire(0);
        QCOMPARE(cart->state(), CartButton::Playing);
        qint64 atPosition = -1, atEnd = -1;
        uint64_t position = 0;
        const bool seen = recordUntil(
            [&] {
                position = cart->position();
                if (atPosition < 0 && position >= uint64_t(kRate)) atPosition = device_->frames();
                if (atEnd < 0 && cart->state() == CartButton::Loaded) atEnd = device_->frames();
                return atPosition >= 0 && atEnd >= 0;
            },
            10000);
        QVERIFY2(seen, qPrintable(QString("position %1, state %2").arg(position).arg(int(cart->state()))));
        QVERIFY(recordFor(300));
        wall.reset();
        const qint64 start = heard::firstSound(s, atFire), end = heard::lastSound(s);
        QVERIFY(start >= 0 && end > start);
        positionMs = ms(atPosition - start);
        stateMs = ms(atEnd - (end + 1));
        qInfo().noquote() << QString(
                                 "the position passes the tone's start %1 ms, the cart shows stopped %2 ms, after "
                                 "each is heard (as recorded)")
                                 .arg(positionMs, 0, 'f', 1)
                                 .arg(stateMs, 0, 'f', 1);
        const auto close = [](double v) { return v >= -kFollowMs - kMonitorDelayMs && v <= scaledMs(int(kFollowMs)); };
        if (close(positionMs) && close(stateMs)) return;
    }
    QVERIFY2(positionMs >= -kFollowMs - kMonitorDelayMs && positionMs <= scaledMs(int(kFollowMs)),
             qPrintable(QString::number(positionMs)));
    QVERIFY2(stateMs >= -kFollowMs - kMonitorDelayMs && stateMs <= scaledMs(int(kFollowMs)),
             qPrintable(QString::number(stateMs)));
}

void CartWallRealTimeTest::silencedAtOnceWhenItsEndIsQueued_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<CartButton::State>("after");
    QTest::newRow("stop") << "stop" << CartButton::Loaded;
    QTest::newRow("cue") << "cue" << CartButton::Cued;
    QTest::newRow("stop all") << "stop all" << CartButton::Loaded;
}

void CartWallRealTimeTest::silencedAtOnceWhenItsEndIsQueued() {
    // Half a second of the tone: once the callback has mixed its end, the
    // rest of it waits at the device. The command comes then; a silent cart
    // fired a little later stops the stream and takes every cart back to what
    // was heard, which must not bring the first one back.
    QFETCH(QString, command);
    QFETCH(CartButton::State, after);
    double silencedMs = 0;
    int caught = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QVERIFY(restartRecording());
        auto wall = makeWall(2);
        CartButton* cart = wall->cartAt(0);
        cart->finishLoading(toneAfter(0, 0.5), "/carts/tone.wav", false);
        wall->cartAt(1)->finishLoading(toneAfter(1.0, 0), "/carts/silence.wav", false);
        const QVector<float>& s = device_->samples();
        const qint64 atFire = device_->poll();
        wall->fire(0);
        QVERIFY(recordUntil([&] { return cart->renderedState() != CartButton::Playing; }, 5000));
        // Its end mixed, the cart still heard (a stalled test may see it end
        // first: then it tries again).
        if (cart->state() != CartButton::Playing) {
            qInfo("attempt %d: the cart's end was heard before the test saw it mixed", attempt);
            continue;
        }
        const qint64 atCommand = device_->poll();
        if (command == "stop")
            wall->stop(0);
        else if (command == "cue")
            wall->cue(0);
        else
            wall->stopAll();
        QCOMPARE(cart->state(), after);
        QVERIFY(recordFor(100));
        wall->fire(1);
        QVERIFY(recordFor(400));
        QCOMPARE(cart->state(), after);
        if (heard::firstSound(s, atFire) < 0) {
            // Nothing of the tone was recorded: the wall restarts its stream
            // at each fire, and on a busy machine the new stream had not yet
            // sounded when the command dropped it, so there was no queued end
            // to silence. Again.
            qInfo("attempt %d: the tone was never heard before the %s dropped it", attempt, qPrintable(command));
            continue;
        }
        ++caught;
        silencedMs = ms(heard::lastSound(s) - atCommand);
        qInfo().noquote() << QString("the tone ends %1 ms after the %2").arg(silencedMs, 0, 'f', 1).arg(command);
        if (silencedMs <= scaledMs(int(kQuickMs))) break;
    }
    QVERIFY2(caught > 0, "the cart was never heard with its end mixed and still queued");
    QVERIFY2(silencedMs <= scaledMs(int(kQuickMs)), qPrintable(QString::number(silencedMs)));
}

void CartWallRealTimeTest::destroyedWallDropsWhatIsQueued() {
    double silencedMs = 0;
    qint64 closeMs = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QVERIFY(restartRecording());
        auto wall = makeWall(1);
        wall->cartAt(0)->finishLoading(toneAfter(0, 1.0), "/carts/bed.wav", false);
        wall->cartAt(0)->loop = true;
        const QVector<float>& s = device_->samples();
        const qint64 atFire = device_->poll();
        wall->fire(0);
        QVERIFY(recordUntil([&] { return heard::firstSound(s, atFire) >= 0; }, 5000));
        QVERIFY(recordFor(300));
        const qint64 atClose = device_->poll();
        QElapsedTimer clock;
        clock.start();
        wall.reset();
        closeMs = clock.elapsed();
        QVERIFY(recordFor(400));
        silencedMs = ms(heard::lastSound(s) - atClose);
        qInfo().noquote() << QString("the tone ends %1 ms after the wall is destroyed, which took %2 ms")
                                 .arg(silencedMs, 0, 'f', 1)
                                 .arg(closeMs);
        if (silencedMs <= scaledMs(int(kQuickMs))) break;
    }
    QVERIFY2(silencedMs <= scaledMs(int(kQuickMs)), qPrintable(QString::number(silencedMs)));
}

QLN_REAL_TIME_TEST_MAIN(CartWallRealTimeTest)

#include "CartWallRealTimeTest.moc"
