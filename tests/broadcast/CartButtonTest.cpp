// The cart engine without a device: the state rules, rendering (gain, loops,
// the end of a cart, cue points), the wall's mix and clip, the conversion to
// another device format, a callback that never allocates, and fire, cue and
// stop racing a cart's own end on another thread, and what a cart on a wall
// shows of what is heard.
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/DeviceOutput.h"
#include "broadcast/CartButton.h"
#include "broadcast/CartTimeline.h"
#include "broadcast/CartWall.h"
#include "support/AllocationCounter.h"
#include "support/AlsaCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

Q_DECLARE_METATYPE(qln::CartButton::State)

namespace {

// Stereo audio whose frame n holds value(n) on both channels.
std::shared_ptr<const CartAudio> makeAudio(size_t frames, const std::function<float(size_t)>& value) {
    auto audio = std::make_shared<CartAudio>();
    audio->samples.resize(frames * 2);
    for (size_t n = 0; n < frames; ++n) audio->samples[2 * n] = audio->samples[2 * n + 1] = value(n);
    return audio;
}

float rampAt(size_t n) {
    return float(n + 1) / 1000.0f;
}

void loadInto(CartButton& cart, std::shared_ptr<const CartAudio> audio, const char* path = "/carts/ramp.wav") {
    cart.finishLoading(std::move(audio), path, false);
}

// A cart marked on a timeline as the wall's callback marks it, played a
// device block at a time: 512 frames, the device holding 1024 ahead of each.
// The blocks' clocks lie a minute ahead of now, which keeps the timeline
// from moving on by the clock: what is heard is what the blocks said.
struct HeardCart {
    CartTimeline timeline{1, 44100};
    std::vector<std::unique_ptr<CartButton>> carts;
    std::vector<float> out = std::vector<float>(256 * 2);
    int64_t clock = DeviceOutput::clockNs() + 60'000'000'000LL;

    HeardCart() { carts.push_back(std::make_unique<CartButton>(nullptr, &timeline, 0)); }
    CartButton& cart() { return *carts[0]; }
    void block() {
        timeline.beginFill(++clock, 1024);
        for (int stretch = 0; stretch < 2; ++stretch) {
            timeline.mark(carts);
            carts[0]->render(out.data(), 256);
            timeline.advance(256);
        }
        timeline.publish();
    }
};

}  // namespace

class CartButtonTest : public QObject {
    Q_OBJECT
private slots:
    void labelFromPath_data();
    void labelFromPath();
    void stateTable_data();
    void stateTable();
    void gain_data();
    void gain();
    void loopIsSeamlessWithinABlock();
    void endWithoutLoopLeavesSilentRest();
    void cuePointIsClampedAndLoopAtEndIsSilent();
    void wallSumsAndClips();
    void wallConvertsToDeviceFormat();
    void callbackNeverAllocates();
    void commandsRacingTheEndAreNeverLost();
    void resumeFromAMark_data();
    void resumeFromAMark();
    void showsWhatIsHeard();
    void playlistEndHeardAfterItsAdvance_data();
    void playlistEndHeardAfterItsAdvance();
};

void CartButtonTest::labelFromPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    QTest::newRow("dots in the name") << "/music/jingles/station.id.mp3"
                                      << "station.id";
    QTest::newRow("dot in the folder only") << "/music/old.takes/intro"
                                            << "intro";
    QTest::newRow("no slash") << "intro.mp3"
                              << "intro.mp3";
    QTest::newRow("backslash is no separator") << "/x/a\\b.wav"
                                               << "a\\b";
}

void CartButtonTest::labelFromPath() {
    QFETCH(QString, path);
    QFETCH(QString, label);
    QCOMPARE(QString::fromStdString(CartButton::labelFromPath(path.toStdString())), label);
}

void CartButtonTest::stateTable_data() {
    QTest::addColumn<CartButton::State>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("playlist");
    QTest::addColumn<CartButton::State>("to");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("advance");
    using S = CartButton;
    // The cart holds 1000 frames with its cue point at 100; a playing cart
    // has played to frame 150.
    QTest::newRow("empty fire") << S::Empty << "fire" << false << false << S::Empty << 0LL << false;
    QTest::newRow("empty cue") << S::Empty << "cue" << false << false << S::Empty << 0LL << false;
    QTest::newRow("empty load") << S::Empty << "load" << false << false << S::Loaded << 0LL << false;
    QTest::newRow("loaded fire") << S::Loaded << "fire" << false << false << S::Playing << 100LL << false;
    QTest::newRow("loaded cue") << S::Loaded << "cue" << false << false << S::Cued << 100LL << false;
    QTest::newRow("loaded stop") << S::Loaded << "stop" << false << false << S::Loaded << 0LL << false;
    QTest::newRow("cued fire") << S::Cued << "fire" << false << false << S::Playing << 100LL << false;
    QTest::newRow("cued stop") << S::Cued << "stop" << false << false << S::Cued << 100LL << false;
    QTest::newRow("cued load") << S::Cued << "load" << false << false << S::Loaded << 0LL << false;
    QTest::newRow("playing fire restarts") << S::Playing << "fire" << false << false << S::Playing << 100LL << false;
    QTest::newRow("playing cue") << S::Playing << "cue" << false << false << S::Cued << 100LL << false;
    QTest::newRow("playing stop") << S::Playing << "stop" << false << false << S::Loaded << 100LL << false;
    QTest::newRow("playing load started") << S::Playing << "loadStart" << false << false << S::Loading << 0LL << false;
    QTest::newRow("playing end") << S::Playing << "end" << false << false << S::Loaded << 100LL << false;
    QTest::newRow("playing end, loop") << S::Playing << "end" << true << false << S::Playing << 105LL << false;
    QTest::newRow("playlist end") << S::Playing << "end" << false << true << S::Loaded << 100LL << true;
    QTest::newRow("playlist end, then stop") << S::Playing << "endStop" << false << true << S::Loaded << 100LL << false;
    QTest::newRow("playing clear") << S::Playing << "clear" << false << true << S::Empty << 0LL << false;
    QTest::newRow("loading fire") << S::Loading << "fire" << false << false << S::Loading << 0LL << false;
    QTest::newRow("loading cue") << S::Loading << "cue" << false << false << S::Loading << 0LL << false;
    QTest::newRow("loading stop") << S::Loading << "stop" << false << false << S::Loading << 0LL << false;
}

void CartButtonTest::stateTable() {
    QFETCH(CartButton::State, from);
    QFETCH(QString, event);
    QFETCH(bool, loop);
    QFETCH(bool, playlist);
    QFETCH(CartButton::State, to);
    QFETCH(qint64, position);
    QFETCH(bool, advance);

    CartButton cart;
    cart.loop = loop;
    if (playlist) cart.setPlaylist({"/carts/a.wav", "/carts/b.wav"}, 0);
    if (from != CartButton::Empty) loadInto(cart, makeAudio(1000, rampAt));
    cart.setCuePoint(100);
    std::vector<float> out(4096 * 2);
    if (from == CartButton::Cued) cart.cue();
    if (from == CartButton::Playing) {
        cart.fire();
        QCOMPARE(cart.render(out.data(), 50), size_t(50));
    }
    if (from == CartButton::Loading) cart.beginLoading();
    QCOMPARE(cart.state(), from);

    if (event == "fire") cart.fire();
    if (event == "cue") cart.cue();
    if (event == "stop") cart.stop();
    if (event == "clear") cart.clear();
    if (event == "load") loadInto(cart, makeAudio(500, rampAt), "/carts/other.wav");
    if (event == "loadStart") cart.beginLoading();
    if (event == "end" || event == "endStop") cart.render(out.data(), 1000 - 150 + 5);
    if (event == "endStop") cart.stop();

    QCOMPARE(cart.state(), to);
    QCOMPARE(qint64(cart.position()), position);
    QCOMPARE(cart.advancePending(), advance);
    if (event == "clear") {
        QVERIFY(cart.samples().empty());
        QVERIFY(cart.playlist().empty());
        QVERIFY(cart.label.empty());
    }
}

void CartButtonTest::gain_data() {
    QTest::addColumn<float>("volume");
    QTest::addColumn<float>("factor");
    QTest::newRow("unity") << 1.0f << 1.0f;
    QTest::newRow("within 0.001 of unity copies") << 0.9995f << 1.0f;
    QTest::newRow("half") << 0.5f << 0.5f;
    QTest::newRow("silent") << 0.0f << 0.0f;
}

void CartButtonTest::gain() {
    QFETCH(float, volume);
    QFETCH(float, factor);
    CartButton cart;
    const auto audio = makeAudio(300, [](size_t n) { return std::sin(float(n) * 0.37f) * 0.8f; });
    loadInto(cart, audio);
    cart.volume = volume;
    cart.fire();
    std::vector<float> out(256 * 2);
    QCOMPARE(cart.render(out.data(), 256), size_t(256));
    for (size_t i = 0; i < out.size(); ++i) QCOMPARE(out[i], audio->samples[i] * factor);
}

void CartButtonTest::loopIsSeamlessWithinABlock() {
    CartButton cart;
    loadInto(cart, makeAudio(10, rampAt));
    cart.loop = true;
    cart.setCuePoint(3);
    cart.fire();
    std::vector<float> out(40 * 2);
    QCOMPARE(cart.render(out.data(), 40), size_t(40));
    // 3..9, then 3..9 again and again: no gap, no repeated frame.
    for (size_t j = 0; j < 40; ++j) QCOMPARE(out[2 * j], rampAt(3 + j % 7));
    QCOMPARE(cart.state(), CartButton::Playing);
    QCOMPARE(cart.position(), uint64_t(3 + 40 % 7));
}

void CartButtonTest::endWithoutLoopLeavesSilentRest() {
    CartButton cart;
    loadInto(cart, makeAudio(10, rampAt));
    cart.setCuePoint(4);
    cart.fire();
    std::vector<float> out(16 * 2, 7.0f);
    QCOMPARE(cart.render(out.data(), 16), size_t(6));
    for (size_t j = 0; j < 6; ++j) QCOMPARE(out[2 * j], rampAt(4 + j));
    for (size_t i = 12; i < out.size(); ++i) QCOMPARE(out[i], 0.0f);
    QCOMPARE(cart.state(), CartButton::Loaded);
    QCOMPARE(cart.position(), uint64_t(4));
    // A cart that is not playing leaves the block untouched.
    std::fill(out.begin(), out.end(), 7.0f);
    QCOMPARE(cart.render(out.data(), 16), size_t(0));
    QCOMPARE(out[0], 7.0f);
}

void CartButtonTest::cuePointIsClampedAndLoopAtEndIsSilent() {
    CartButton cart;
    cart.setCuePoint(50);
    QCOMPARE(cart.cuePoint(), uint64_t(0));  // no audio: nothing to point into
    loadInto(cart, makeAudio(10, rampAt));
    cart.setCuePoint(10'000'000);
    QCOMPARE(cart.cuePoint(), uint64_t(10));
    cart.loop = true;
    cart.fire();
    std::vector<float> out(64 * 2, 7.0f);
    // Looping from the very end: the callback returns at once, silent.
    QCOMPARE(cart.render(out.data(), 64), size_t(0));
    for (float v : out) QCOMPARE(v, 0.0f);
    QCOMPARE(cart.state(), CartButton::Playing);
    // A shorter file loaded later resets the cue point.
    loadInto(cart, makeAudio(4, rampAt));
    QCOMPARE(cart.cuePoint(), uint64_t(0));
}

void CartButtonTest::wallSumsAndClips() {
    CartWall wall(1, 4, 44100, 2);
    wall.setTickInterval(0);
    QCOMPARE(wall.slotCount(), 4);
    QVERIFY(!wall.cartAt(4) && !wall.cartAt(-1));
    loadInto(*wall.cartAt(0), makeAudio(1000, [](size_t) { return 0.25f; }));
    loadInto(*wall.cartAt(1), makeAudio(1000, [](size_t n) { return n < 500 ? 0.5f : 1.0f; }));
    loadInto(*wall.cartAt(2), makeAudio(1000, [](size_t n) { return n < 500 ? 0.0f : 1.0f; }));
    loadInto(*wall.cartAt(3), makeAudio(1000, [](size_t n) { return n < 500 ? 0.0f : -1.0f; }));
    wall.cartAt(3)->volume = 2.0f;
    for (int i = 0; i < 4; ++i) wall.cartAt(i)->fire();
    std::vector<float> out(1000 * 2);
    wall.audioCallback(out.data(), 500);
    for (size_t i = 0; i < 1000; ++i) QCOMPARE(out[i], 0.75f);
    // Second half: 0.25 + 1 + 1 - 2 = 0.25; then without cart 3: clipped at +1.
    wall.audioCallback(out.data(), 250);
    for (size_t i = 0; i < 500; ++i) QCOMPARE(out[i], 0.25f);
    wall.cartAt(3)->stop();
    wall.audioCallback(out.data(), 250);
    for (size_t i = 0; i < 500; ++i) QCOMPARE(out[i], 1.0f);
    // Two full-scale negative carts: exactly -1.
    for (int i = 0; i < 4; ++i) wall.cartAt(i)->stop();
    for (int i : {2, 3}) {
        wall.cartAt(i)->setCuePoint(500);
        wall.cartAt(i)->volume = 1.0f;
        loadInto(*wall.cartAt(i), makeAudio(1000, [](size_t) { return -1.0f; }));
        wall.cartAt(i)->fire();
    }
    wall.audioCallback(out.data(), 1000);
    for (float v : out) QCOMPARE(v, -1.0f);
}

void CartButtonTest::wallConvertsToDeviceFormat() {
    CartWall wall(1, 2, 44100, 2);
    wall.setTickInterval(0);
    QVERIFY(wall.prepareOutput(48000, 1));
    loadInto(*wall.cartAt(0),
             makeAudio(44100, [](size_t n) { return 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(n) / 44100)); }));
    wall.cartAt(0)->fire();
    QVector<float> mono;
    std::vector<float> block(256);
    while (wall.cartAt(0)->state() == CartButton::Playing) {
        wall.audioCallback(block.data(), 256);
        for (float v : block) mono.append(v);
    }
    const ToneStats tone = analyseTone(mono, 1, 48000);
    QVERIFY2(std::fabs(tone.frequency - 1000.0) < 5.0, qPrintable(QString::number(tone.frequency)));
    QVERIFY(std::fabs(tone.peak - 0.5) < 0.02);
    QVERIFY(std::llabs(audibleFrames(mono, 1) - 48000) < 64);
}

void CartButtonTest::callbackNeverAllocates() {
    if (!allocationCountingAvailable()) QSKIP("the sanitizer owns the allocator in this build");
    CartWall wall(4, 8, 44100, 2);
    wall.setTickInterval(0);
    for (int i = 0; i < wall.slotCount(); ++i) {
        CartButton* cart = wall.cartAt(i);
        loadInto(*cart, makeAudio(size_t(700 + 100 * i), rampAt));
        cart->volume = i % 2 ? 0.5f : 1.0f;
        cart->loop = i % 3 == 0;
        if (i % 4 == 0) cart->setPlaylist({"/carts/a.wav"}, 0);
        cart->fire();
    }
    std::vector<float> out(9000 * 2);
    long allocations = 0;
    for (const auto& format : {std::pair{44100, 2}, std::pair{48000, 2}, std::pair{22050, 1}}) {
        QVERIFY(wall.prepareOutput(format.first, format.second));
        for (size_t frames : {size_t(256), size_t(9000), size_t(1)}) {
            startCountingAllocations();
            wall.audioCallback(out.data(), frames);
            allocations += stopCountingAllocations();
        }
    }
    QCOMPARE(allocations, 0L);
}

// Fire, cue and stop come from the GUI while the callback may be ending the
// same cart: whatever the interleaving, the GUI's command stands. Audio is
// replaced meanwhile, which the sanitizer builds watch for a render of freed
// samples.
void CartButtonTest::commandsRacingTheEndAreNeverLost() {
    CartWall wall(1, 1, 44100, 2);
    wall.setTickInterval(0);
    CartButton* cart = wall.cartAt(0);
    const auto audio = makeAudio(1024, rampAt);  // four blocks
    loadInto(*cart, audio);
    cart->setPlaylist({"/carts/a.wav", "/carts/b.wav"}, 0);
    // The callback thread runs only the blocks it is granted, so the test
    // knows how many ran after each command.
    std::atomic<bool> done{false};
    std::atomic<long> granted{0}, ran{0};
    std::thread callback([&] {
        std::vector<float> out(256 * 2);
        while (!done.load()) {
            if (ran.load() >= granted.load()) {
                std::this_thread::yield();
                continue;
            }
            wall.audioCallback(out.data(), 256);
            ran.fetch_add(1);
        }
    });
    auto waitIdle = [&] {
        while (ran.load() < granted.load()) std::this_thread::yield();
    };
    QString lost;
    for (int round = 0; round < 3000 && lost.isEmpty(); ++round) {
        // Play 0 to 3 of its four blocks, then command it while two more run:
        // from the second block on, those reach its end.
        cart->fire();
        granted.fetch_add(round % 4);
        waitIdle();
        granted.fetch_add(2);
        switch (round % 3) {
            case 0:
                cart->fire();
                waitIdle();
                // At most 512 of its 1024 frames since the fire.
                if (cart->state() != CartButton::Playing) lost = "fire";
                break;
            case 1:
                cart->stop();
                waitIdle();
                if (cart->state() == CartButton::Playing || cart->advancePending()) lost = "stop";
                break;
            default:
                cart->cue();
                waitIdle();
                if (cart->state() != CartButton::Cued) lost = "cue";
                break;
        }
        if (round % 50 == 7) loadInto(*cart, makeAudio(1024, rampAt));
    }
    done.store(true);
    callback.join();
    QVERIFY2(lost.isEmpty(), qPrintable(lost + " lost"));
}

// The wall takes a playing cart back to the sample being heard from a mark
// its callback took earlier: as far on as the frames since, through loops,
// only for the audio the cart still holds, and never against a command given
// since, also one given once the callback had played the cart to its end.
void CartButtonTest::resumeFromAMark_data() {
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("cue");
    QTest::addColumn<int>("markedAt");   // -1: marked while not playing
    QTest::addColumn<QString>("since");  // "reload", "stop", "cue" or nothing
    QTest::addColumn<int>("framesOn");
    QTest::addColumn<int>("resumedAt");  // -1: left as it is
    QTest::newRow("within the cart") << false << 0 << 2 << "" << 5 << 7;
    QTest::newRow("at the mark") << false << 3 << 3 << "" << 0 << 3;
    QTest::newRow("had reached its end") << false << 0 << 2 << "" << 8 << -1;
    QTest::newRow("through a loop") << true << 3 << 8 << "" << 5 << 6;
    QTest::newRow("through many loops") << true << 3 << 8 << "" << 5 + 4 * 7 << 6;
    QTest::newRow("not playing then") << false << 0 << -1 << "" << 1 << -1;
    QTest::newRow("other audio since") << false << 0 << 2 << "reload" << 1 << -1;
    QTest::newRow("stopped after its end was played") << false << 0 << 2 << "stop" << 5 << -1;
    QTest::newRow("cued after its end was played") << false << 0 << 2 << "cue" << 5 << -1;
    QTest::newRow("stopped while looping") << true << 3 << 8 << "stop" << 5 << -1;
}

void CartButtonTest::resumeFromAMark() {
    QFETCH(bool, loop);
    QFETCH(int, cue);
    QFETCH(int, markedAt);
    QFETCH(QString, since);
    QFETCH(int, framesOn);
    QFETCH(int, resumedAt);
    CartButton cart;
    loadInto(cart, makeAudio(10, rampAt));
    cart.loop = loop;
    cart.setCuePoint(uint64_t(cue));
    std::vector<float> out(64 * 2);
    if (markedAt >= 0) {
        cart.fire();
        cart.render(out.data(), size_t(markedAt - cue));
    }
    const CartButton::Mark mark = cart.mark();
    // The callback went on: the cart played to its end or round its loop.
    if (markedAt >= 0) cart.render(out.data(), 13);
    if (since == "reload") {
        loadInto(cart, makeAudio(10, rampAt), "/carts/other.wav");
        cart.fire();
    } else if (since == "stop") {
        cart.stop();
    } else if (since == "cue") {
        cart.cue();
    }
    const CartButton::State stateBefore = cart.state();
    const uint64_t positionBefore = cart.position();
    QCOMPARE(cart.resumeFrom(mark, uint64_t(framesOn)), resumedAt >= 0);
    if (resumedAt < 0) {
        QCOMPARE(cart.state(), stateBefore);
        QCOMPARE(cart.position(), positionBefore);
        return;
    }
    QCOMPARE(cart.state(), CartButton::Playing);
    QCOMPARE(cart.position(), uint64_t(resumedAt));
    QCOMPARE(cart.render(out.data(), 1), size_t(1));
    QCOMPARE(out[0], rampAt(size_t(resumedAt)));
}

// On a wall, a cart shows what is heard, a device buffer behind what its
// callback mixed, and a command of the GUI's at once.
void CartButtonTest::showsWhatIsHeard() {
    HeardCart rig;
    CartTimeline& timeline = rig.timeline;
    CartButton& cart = rig.cart();
    loadInto(cart, makeAudio(3000, rampAt));
    const auto block = [&] { rig.block(); };
    timeline.started();
    cart.fire();
    QCOMPARE(cart.state(), CartButton::Playing);
    QCOMPARE(cart.position(), uint64_t(0));
    // Nothing heard yet: still at its start.
    block();
    block();
    QCOMPARE(cart.position(), uint64_t(0));
    // Mixed to its end, heard at 1536.
    for (int i = 0; i < 4; ++i) block();
    QCOMPARE(cart.renderedState(), CartButton::Loaded);
    QCOMPARE(cart.state(), CartButton::Playing);
    QCOMPARE(cart.position(), uint64_t(1536));
    // Its end heard.
    for (int i = 0; i < 3; ++i) block();
    QCOMPARE(cart.state(), CartButton::Loaded);
    QCOMPARE(cart.position(), uint64_t(0));

    // A command is shown as given at once, and stays so once heard.
    cart.setCuePoint(100);
    cart.fire();
    for (int i = 0; i < 6; ++i) block();
    QCOMPARE(cart.renderedState(), CartButton::Loaded);
    QCOMPARE(cart.state(), CartButton::Playing);
    cart.stop();
    QCOMPARE(cart.state(), CartButton::Loaded);
    QCOMPARE(cart.position(), uint64_t(100));
    for (int i = 0; i < 4; ++i) block();
    QCOMPARE(cart.state(), CartButton::Loaded);
    QCOMPARE(cart.position(), uint64_t(100));
    // A stopped stream is not followed: the cart shows what it holds.
    cart.fire();
    block();
    timeline.stopped();
    QCOMPARE(cart.state(), CartButton::Playing);
    QCOMPARE(cart.position(), uint64_t(612));
}

// A playlist cart whose end has been mixed, the advance taken and perhaps
// its next file started, while the device still plays that end: the wall
// stops its stream and takes the carts back to what is heard (for another
// cart's command, or before a command on this one). Files shorter than the
// device's buffer may have started and ended behind that end. The cart is
// the file heard: it plays that end again, or takes the command, and the
// files after it follow in their order only where no command came.
void CartButtonTest::playlistEndHeardAfterItsAdvance_data() {
    QTest::addColumn<int>("shorts");       // 300-frame files between the first and the last
    QTest::addColumn<bool>("decoded");     // the last file has started before the rewind
    QTest::addColumn<bool>("endHeard");    // ... and the first file's end has been heard by then
    QTest::addColumn<QString>("command");  // after the rewind
    QTest::addColumn<int>("index");        // the cart's playlist file then
    QTest::addColumn<CartButton::State>("state");
    QTest::addColumn<qint64>("position");     // -1: where it was heard at the rewind
    QTest::addColumn<QList<int>>("follows");  // the files that then follow, in order
    using S = CartButton;
    const QList<int> none;
    QTest::newRow("decoding, rewound") << 0 << false << false << "" << 0 << S::Playing << -1LL << QList<int>{1};
    QTest::newRow("started, rewound") << 0 << true << false << "" << 0 << S::Playing << -1LL << QList<int>{1};
    QTest::newRow("started, end heard, rewound") << 0 << true << true << "" << 1 << S::Playing << 0LL << none;
    QTest::newRow("decoding, stop") << 0 << false << false << "stop" << 0 << S::Loaded << 100LL << none;
    QTest::newRow("decoding, cue") << 0 << false << false << "cue" << 0 << S::Cued << 100LL << none;
    QTest::newRow("decoding, fire") << 0 << false << false << "fire" << 0 << S::Playing << 100LL << none;
    QTest::newRow("started, stop") << 0 << true << false << "stop" << 0 << S::Loaded << 100LL << none;
    QTest::newRow("started, cue") << 0 << true << false << "cue" << 0 << S::Cued << 100LL << none;
    QTest::newRow("started, fire") << 0 << true << false << "fire" << 0 << S::Playing << 100LL << none;
    QTest::newRow("started, end heard, stop") << 0 << true << true << "stop" << 1 << S::Loaded << 0LL << none;
    // The slot menu takes the playlist away: the file plays out, alone.
    QTest::newRow("decoding, playlist cleared") << 0 << false << false << "clear" << 0 << S::Playing << -1LL << none;
    // Short files started and ended behind the first file's end.
    QTest::newRow("short, decoding, rewound")
        << 1 << false << false << "" << 0 << S::Playing << -1LL << QList<int>{1, 2};
    QTest::newRow("two short, decoding, rewound")
        << 2 << false << false << "" << 0 << S::Playing << -1LL << QList<int>{1, 2, 3};
    QTest::newRow("short, started, rewound") << 1 << true << false << "" << 0 << S::Playing << -1LL << QList<int>{1, 2};
    QTest::newRow("short, started, end heard, rewound")
        << 1 << true << true << "" << 1 << S::Playing << 0LL << QList<int>{2};
    QTest::newRow("short, decoding, stop") << 1 << false << false << "stop" << 0 << S::Loaded << 100LL << none;
    QTest::newRow("short, started, stop") << 1 << true << false << "stop" << 0 << S::Loaded << 100LL << none;
    QTest::newRow("short, started, cue") << 1 << true << false << "cue" << 0 << S::Cued << 100LL << none;
    QTest::newRow("short, started, fire") << 1 << true << false << "fire" << 0 << S::Playing << 100LL << none;
    QTest::newRow("short, started, end heard, stop") << 1 << true << true << "stop" << 1 << S::Loaded << 0LL << none;
}

void CartButtonTest::playlistEndHeardAfterItsAdvance() {
    QFETCH(int, shorts);
    QFETCH(bool, decoded);
    QFETCH(bool, endHeard);
    QFETCH(QString, command);
    QFETCH(int, index);
    QFETCH(CartButton::State, state);
    QFETCH(qint64, position);
    QFETCH(QList<int>, follows);
    HeardCart rig;
    CartTimeline& timeline = rig.timeline;
    CartButton& cart = rig.cart();
    std::vector<float>& out = rig.out;
    // The first file, the short ones (each its own value), the last one.
    std::vector<std::string> files{"/carts/a.wav"};
    std::vector<std::shared_ptr<const CartAudio>> audio{makeAudio(3000, rampAt)};
    for (int k = 1; k <= shorts; ++k) {
        files.push_back("/carts/short" + std::to_string(k) + ".wav");
        audio.push_back(makeAudio(300, [k](size_t n) { return -float(k) - rampAt(n); }));
    }
    files.push_back("/carts/b.wav");
    audio.push_back(makeAudio(2000, [](size_t n) { return -rampAt(n); }));
    const int last = shorts + 1;
    cart.setPlaylist(files, 0);
    loadInto(cart, audio[0], "/carts/a.wav");
    cart.setCuePoint(100);
    const auto block = [&] { rig.block(); };
    const auto playToEnd = [&] {
        for (int i = 0; i < 20 && cart.renderedState() == CartButton::Playing; ++i) block();
    };
    uint64_t heard = 0;
    // The wall's rewind (CartWall::rewindToHeard()).
    const auto rewind = [&] {
        uint64_t first = 0, into = 0;
        QVERIFY(timeline.heardFrame(DeviceOutput::clockNs(), heard));
        QVERIFY(timeline.find(heard, first, into));
        CartButton::Mark mark;
        for (uint64_t e = first; e < timeline.entries() && timeline.read(e, 0, mark); ++e)
            if (cart.resumeFrom(mark, e == first ? into : 0)) break;
    };
    timeline.started();
    cart.fire();
    playToEnd();
    QVERIFY(cart.endedForAdvance());
    QCOMPARE(cart.state(), CartButton::Playing);  // its end still to be heard
    const uint64_t serial = cart.advanceSerial();
    if (endHeard)
        while (cart.state() == CartButton::Playing) block();
    // Each short file starts as the advance's decode ends and plays to its
    // end in one block.
    for (int k = 1; k <= shorts; ++k) {
        QVERIFY(cart.finishAdvance(serial, audio[size_t(k)], files[size_t(k)], k));
        playToEnd();
        QVERIFY(cart.endedForAdvance());
    }
    if (decoded) {
        QVERIFY(cart.finishAdvance(serial, audio[size_t(last)], "/carts/b.wav", last));
        QCOMPARE(cart.renderedState(), CartButton::Playing);
        QCOMPARE(cart.playlistIndex, last);
        block();
    }
    rewind();
    timeline.stopped();
    if (command == "stop") cart.stop();
    if (command == "cue") cart.cue();
    if (command == "fire") cart.fire();
    if (command == "clear") cart.clearPlaylist();
    // The decode ends after the rewind and the command.
    if (!decoded) QVERIFY(!cart.finishAdvance(serial, audio[size_t(last)], "/carts/b.wav", last));

    QCOMPARE(QString::fromStdString(cart.filePath), QString::fromStdString(files[size_t(index)]));
    QCOMPARE(cart.playlistIndex, index);
    QCOMPARE(cart.state(), state);
    // Fired at its cue point, frame 0 of the stream.
    QCOMPARE(qint64(cart.position()), position < 0 ? 100 + qint64(heard) : position);
    if (index == 0 && state == CartButton::Playing) {
        QCOMPARE(cart.render(out.data(), 1), size_t(1));
        QCOMPARE(out[0], rampAt(size_t(cart.position()) - 1));
    }
    // The tick, each time the cart has played on to its end: only where no
    // command came do the files after it start, at once (they are decoded),
    // in their order.
    timeline.started();
    for (const int next : follows) {
        playToEnd();
        cart.releaseEndedFiles();
        QVERIFY2(cart.playKeptNext(), qPrintable(QString::number(next)));
        QCOMPARE(QString::fromStdString(cart.filePath), QString::fromStdString(files[size_t(next)]));
        QCOMPARE(cart.playlistIndex, next);
        QCOMPARE(cart.renderedState(), CartButton::Playing);
        QCOMPARE(cart.render(out.data(), 1), size_t(1));
        QCOMPARE(out[0], audio[size_t(next)]->samples[0]);
    }
    playToEnd();
    cart.releaseEndedFiles();
    QVERIFY(!cart.playKeptNext());
}

QLN_TEST_MAIN(CartButtonTest)
#include "CartButtonTest.moc"
