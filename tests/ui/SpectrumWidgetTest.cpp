// The spectrum analyser: the sample hand-off from the audio thread, the band
// analysis against a direct DFT, the refresh cycle through the spectrum lane,
// smoothing and the painted bars.
#include <QPaintEvent>
#include <QScreen>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/QueuedCall.h"
#include "platform/WorkerPool.h"
#include "support/AllocationCounter.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/SpectrumWidget.h"

using qln::SpectrumWidget;
using Block = SpectrumWidget::Block;
using Bands = SpectrumWidget::Bands;

namespace {

constexpr int N = SpectrumWidget::kBlockSize;

// The analysis the widget specifies, in double precision and by a direct DFT:
// Hann window over N - 1, mean power of each band's bins, dB less 10 log10 N,
// clamped to [-60, 0].
Bands referenceBands(const Block& block) {
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) x[size_t(i)] = block[size_t(i)] * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / (N - 1)));
    std::vector<double> power(N / 2);
    for (int k = 0; k < N / 2; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < N; ++n) {
            const double a = -2.0 * M_PI * double(k) * n / N;
            re += x[size_t(n)] * std::cos(a);
            im += x[size_t(n)] * std::sin(a);
        }
        power[size_t(k)] = re * re + im * im;
    }
    Bands bands;
    for (int b = 0; b < SpectrumWidget::kBandCount; ++b) {
        const auto range = SpectrumWidget::bandBins(b);
        double sum = 0;
        for (int k = range.low; k < range.high; ++k) sum += power[size_t(k)];
        const double mean = sum / std::max(range.high - range.low, 1);
        const double level = mean > 1e-12 ? 10.0 * std::log10(mean) - 10.0 * std::log10(double(N)) : -60.0;
        bands[size_t(b)] = float(std::clamp(level, -60.0, 0.0));
    }
    return bands;
}

Block sine(double hz, double amplitude) {
    Block b;
    for (int i = 0; i < N; ++i) b[size_t(i)] = float(amplitude * std::sin(2.0 * M_PI * hz * i / 44100.0));
    return b;
}

Block filled(float value) {
    Block b;
    b.fill(value);
    return b;
}

float maxDifference(const Bands& a, const Bands& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

bool allWithinScale(const Bands& bands) {
    for (float v : bands)
        if (!(v >= -60.0f && v <= 0.0f)) return false;
    return true;
}

// Holds the spectrum lane on a task of its own until released, so work posted
// behind it waits.
class LaneGate {
public:
    LaneGate() {
        auto entered = std::make_shared<QSemaphore>();
        auto release = release_;
        qln::WorkerPool::instance().post(qln::WorkerLane::Spectrum, [entered, release] {
            entered->release();
            release->acquire();
        });
        entered->acquire();
    }
    ~LaneGate() { open(); }
    void open() {
        if (!opened_) release_->release();
        opened_ = true;
    }

private:
    std::shared_ptr<QSemaphore> release_ = std::make_shared<QSemaphore>();
    bool opened_ = false;
};

// Returns once everything posted to the spectrum lane so far has run and its
// queued replies to the GUI thread have been delivered.
bool drainSpectrumLane() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    qln::WorkerPool::instance().post(qln::WorkerLane::Spectrum, [done] {
        qln::QueuedCall::post(QCoreApplication::instance(), [done] { *done = true; });
    });
    return qln::test::waitUntil([done] { return done->load(); });
}

float smoothStep(float shown, float target) {
    return shown + (target - shown) * (target > shown ? 0.6f : 0.15f);
}

}  // namespace

class SpectrumWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void bandEdges_data();
    void bandEdges();
    void bandsMatchDirectDft_data();
    void bandsMatchDirectDft();
    void mixesToMono_data();
    void mixesToMono();
    void pushSequence();
    void toneInOutputBlocks_data();
    void toneInOutputBlocks();
    void badInput_data();
    void badInput();
    void handOffNeverMixesBlocks();
    void pushNeverAllocates();
    void smoothing();
    void refreshAnalysesOnTheLane();
    void pausedSkipsAnalysisButKeepsSmoothing();
    void refreshIdlesAtRestAndWhileHidden();
    void blocksAtRestWaitForResume();
    void widgetDestroyedWhileAnalysisWaits();
    void barsByPixels_data();
    void barsByPixels();
    void repaintsOnlyBarsThatMoved_data();
    void repaintsOnlyBarsThatMoved();
    void cleanupTestCase();
};

void SpectrumWidgetTest::bandEdges_data() {
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");  // one past the last bin
    for (int b = 0; b <= 7; ++b) QTest::addRow("band %d reads bin 0", b) << b << 0 << 1;
    QTest::newRow("band 8 reads bin 1") << 8 << 1 << 2;
    QTest::newRow("band 13 reads bin 1") << 13 << 1 << 2;
    QTest::newRow("band 30 reads bins 11-12") << 30 << 11 << 13;
    QTest::newRow("band 63 reads bins 416-463") << 63 << 416 << 464;
}

void SpectrumWidgetTest::bandEdges() {
    QFETCH(int, band);
    QFETCH(int, low);
    QFETCH(int, high);
    const auto range = SpectrumWidget::bandBins(band);
    QCOMPARE(range.low, low);
    QCOMPARE(range.high, high);
    for (int b = 0; b < SpectrumWidget::kBandCount; ++b) {
        const auto r = SpectrumWidget::bandBins(b);
        QVERIFY(r.low >= 0 && r.low <= 511 && r.high > r.low && r.high <= 512);
        if (b > 0) QVERIFY(r.low >= SpectrumWidget::bandBins(b - 1).low);
    }
}

// The single-precision FFT with twiddles by recurrence agrees with a double
// direct DFT to within 0.01 dB in every band (about 0.001 dB measured).
void SpectrumWidgetTest::bandsMatchDirectDft_data() {
    QTest::addColumn<Block>("block");
    for (double hz : {43.0, 440.0, 1000.0, 5000.0, 12345.0, 19500.0})
        for (double amp : {1.0, 0.1, 0.001}) QTest::addRow("%g Hz at %g", hz, amp) << sine(hz, amp);
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Block noise;
    for (float& s : noise) s = uniform(rng);
    QTest::newRow("seeded noise") << noise;
    QTest::newRow("silence") << filled(0.0f);
    QTest::newRow("DC") << filled(0.25f);
}

void SpectrumWidgetTest::bandsMatchDirectDft() {
    QFETCH(Block, block);
    const Bands got = SpectrumWidget::computeBands(block);
    const Bands want = referenceBands(block);
    QVERIFY(allWithinScale(got));
    const float diff = maxDifference(got, want);
    QVERIFY2(diff <= 0.01f, qPrintable(QStringLiteral("largest band difference %1 dB").arg(diff)));
}

void SpectrumWidgetTest::mixesToMono_data() {
    QTest::addColumn<int>("channels");
    QTest::newRow("mono copies") << 1;
    QTest::newRow("stereo averages") << 2;
    QTest::newRow("three channels average the first two") << 3;
}

void SpectrumWidgetTest::mixesToMono() {
    QFETCH(int, channels);
    SpectrumWidget w;
    std::vector<float> in(size_t(N) * size_t(channels));
    for (int f = 0; f < N; ++f)
        for (int c = 0; c < channels; ++c) in[size_t(f * channels + c)] = float(f) + 1000.0f * float(c + 1);
    w.pushSamples(in.data(), N, channels);
    Block out;
    QVERIFY(w.takeBlock(out));
    for (int f = 0; f < N; ++f) {
        const float expected = channels == 1 ? float(f) + 1000.0f : float(f) + 1500.0f;
        QCOMPARE(out[size_t(f)], expected);
    }
    QVERIFY(!w.takeBlock(out));  // nothing new since
}

// Short, empty and long pushes: each hands over the newest 1024 samples in
// the order they came, whatever the pushes' sizes.
void SpectrumWidgetTest::pushSequence() {
    SpectrumWidget w;
    Block out;
    QVERIFY(!w.takeBlock(out));

    const Block ones = filled(1.0f), twos = filled(2.0f);
    w.pushSamples(ones.data(), N, 1);
    w.pushSamples(twos.data(), N, 1);
    const std::vector<float> threes(300, 3.0f);
    w.pushSamples(threes.data(), threes.size(), 1);
    QVERIFY(w.takeBlock(out));
    for (int i = 0; i < N; ++i) QCOMPARE(out[size_t(i)], i < N - 300 ? 2.0f : 3.0f);

    w.pushSamples(ones.data(), N, 1);
    w.pushSamples(twos.data(), 0, 1);  // adds nothing, hands the newest over again
    QVERIFY(w.takeBlock(out));
    QCOMPARE(out, ones);

    std::vector<float> ramp(1500);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
    w.pushSamples(ramp.data(), ramp.size(), 1);
    QVERIFY(w.takeBlock(out));
    for (int p = 0; p < N; ++p) QCOMPARE(out[size_t(p)], float(1500 - N + p));
}

void SpectrumWidgetTest::toneInOutputBlocks_data() {
    QTest::addColumn<double>("hz");
    QTest::newRow("100 Hz") << 100.0;
    QTest::newRow("5 kHz") << 5000.0;
}

// A steady tone handed over as the output does, in 256-frame stereo blocks:
// the analysis is that of its newest 1024 samples, and lights only the bars
// within a few FFT bins of the tone.
void SpectrumWidgetTest::toneInOutputBlocks() {
    QFETCH(double, hz);
    constexpr int kPush = 256, kPushes = 7;
    std::vector<float> stereo(size_t(kPush * kPushes) * 2);
    for (int f = 0; f < kPush * kPushes; ++f)
        stereo[size_t(2 * f)] = stereo[size_t(2 * f + 1)] = float(0.1 * std::sin(2.0 * M_PI * hz * f / 44100.0));
    SpectrumWidget w;
    for (int p = 0; p < kPushes; ++p) w.pushSamples(stereo.data() + size_t(p * kPush) * 2, kPush, 2);
    Block out;
    QVERIFY(w.takeBlock(out));
    Block newest;
    for (int i = 0; i < N; ++i) newest[size_t(i)] = stereo[size_t(2 * (kPush * kPushes - N + i))];
    QCOMPARE(out, newest);

    const Bands bands = SpectrumWidget::computeBands(out);
    QVERIFY(maxDifference(bands, referenceBands(newest)) <= 0.01f);
    const double toneBin = hz * N / 44100.0;
    QStringList stray;
    int lit = 0;
    for (int b = 0; b < SpectrumWidget::kBandCount; ++b) {
        if (bands[size_t(b)] <= -40.0f) continue;
        ++lit;
        const auto range = SpectrumWidget::bandBins(b);
        if (range.high - 1 < toneBin - 5 || range.low > toneBin + 5)
            stray << QStringLiteral("band %1 at %2 dB").arg(b).arg(bands[size_t(b)]);
    }
    QVERIFY(lit > 0);
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(", ")));
}

void SpectrumWidgetTest::badInput_data() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<bool>("nullSamples");
    QTest::addColumn<int>("channels");
    QTest::addColumn<float>("poison");  // written into every 7th sample
    QTest::addColumn<bool>("completes");
    QTest::newRow("null pointer") << true << 2 << 0.0f << false;
    QTest::newRow("no channel") << false << 0 << 0.0f << false;
    QTest::newRow("negative channels") << false << -2 << 0.0f << false;
    QTest::newRow("NaN samples") << false << 2 << nan << true;
    QTest::newRow("infinite samples") << false << 2 << inf << true;
    QTest::newRow("negative infinite samples") << false << 1 << -inf << true;
    QTest::newRow("huge samples") << false << 1 << 3e38f << true;
}

void SpectrumWidgetTest::badInput() {
    QFETCH(bool, nullSamples);
    QFETCH(int, channels);
    QFETCH(float, poison);
    QFETCH(bool, completes);
    SpectrumWidget w;
    std::vector<float> in(size_t(N) * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i % 7 == 0 ? poison : 0.5f * float(std::sin(0.3 * double(i)));
    w.pushSamples(nullSamples ? nullptr : in.data(), N, channels);
    Block out;
    QCOMPARE(w.takeBlock(out), completes);
    if (!completes) return;
    const Bands bands = SpectrumWidget::computeBands(out);
    QVERIFY(allWithinScale(bands));
    w.smoothBands(bands);
    QVERIFY(allWithinScale(w.displayLevels()));
}

// A writer thread pushes blocks each filled with its own number while this
// thread takes blocks: every block taken holds one number, and the numbers
// never go back. Run under ThreadSanitizer too.
void SpectrumWidgetTest::handOffNeverMixesBlocks() {
    SpectrumWidget w;
    constexpr int kPushes = 100000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> block(size_t(N) * 2);
        for (int n = 1; n <= kPushes; ++n) {
            std::fill(block.begin(), block.end(), float(n));
            w.pushSamples(block.data(), N, 2);
        }
        done = true;
    });
    Block out;
    float last = 0;
    int taken = 0, mixed = 0, backwards = 0;
    while (!done.load()) {
        if (!w.takeBlock(out)) continue;
        ++taken;
        if (std::any_of(out.begin(), out.end(), [&](float v) { return v != out[0]; })) ++mixed;
        if (out[0] < last) ++backwards;
        last = out[0];
    }
    writer.join();
    if (w.takeBlock(out)) last = out[0];
    QCOMPARE(last, float(kPushes));
    QCOMPARE(mixed, 0);
    QCOMPARE(backwards, 0);
    QVERIFY(taken > 0);
}

void SpectrumWidgetTest::pushNeverAllocates() {
    if (!qln::test::allocationCountingAvailable()) QSKIP("the sanitizer owns the allocator in this build");
    SpectrumWidget w;
    std::vector<float> in(3000 * 3, 0.25f);
    long allocations = 0;
    for (int channels : {1, 2, 3})
        for (size_t frames : {size_t(0), size_t(300), size_t(1024), size_t(3000)}) {
            qln::test::startCountingAllocations();
            w.pushSamples(in.data(), frames, channels);
            allocations += qln::test::stopCountingAllocations();
        }
    QCOMPARE(allocations, 0L);
}

void SpectrumWidgetTest::smoothing() {
    SpectrumWidget w;
    Bands target;
    target.fill(-60.0f);
    target[0] = 0.0f;
    target[1] = -30.0f;
    w.smoothBands(target);
    QCOMPARE(w.displayLevels()[0], -24.0f);  // attack: 0.6 of the way
    QCOMPARE(w.displayLevels()[1], -42.0f);
    QCOMPARE(w.displayLevels()[2], -60.0f);
    QCOMPARE(w.targetLevels(), target);
    target.fill(-60.0f);
    w.smoothBands(target);
    QCOMPARE(w.displayLevels()[0], -24.0f - 36.0f * 0.15f);  // release: 0.15 of the way
    QCOMPARE(w.displayLevels()[1], -42.0f - 18.0f * 0.15f);
}

void SpectrumWidgetTest::refreshAnalysesOnTheLane() {
    SpectrumWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.onRefreshTimer();  // nothing pushed yet: no bars
    QVERIFY(drainSpectrumLane());
    QCOMPARE(w.displayLevels(), w.targetLevels());
    QVERIFY(std::all_of(w.displayLevels().begin(), w.displayLevels().end(), [](float v) { return v == -60.0f; }));

    const Block tone = sine(5000.0, 1.0);
    w.pushSamples(tone.data(), N, 1);
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    const Bands expected = SpectrumWidget::computeBands(tone);
    QCOMPARE(w.targetLevels(), expected);
    QCOMPARE(*std::max_element(expected.begin(), expected.end()), 0.0f);  // full scale tops the scale
    for (int i = 0; i < SpectrumWidget::kBandCount; ++i)
        QCOMPARE(w.displayLevels()[size_t(i)], smoothStep(-60.0f, expected[size_t(i)]));

    w.hide();  // hidden: the tick does nothing
    const Bands shown = w.displayLevels();
    w.pushSamples(tone.data(), N, 1);
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    QCOMPARE(w.displayLevels(), shown);
}

// With no new block (paused), ticks smooth toward the last analysis without
// asking the lane: the bars move while the lane is held, and nothing arrives
// from the lane afterwards.
void SpectrumWidgetTest::pausedSkipsAnalysisButKeepsSmoothing() {
    SpectrumWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const Block tone = sine(1000.0, 0.5);
    w.pushSamples(tone.data(), N, 1);
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    const Bands target = w.targetLevels();

    Bands expected = w.displayLevels();
    {
        LaneGate gate;
        for (int tick = 0; tick < 3; ++tick) {
            w.onRefreshTimer();
            for (size_t i = 0; i < expected.size(); ++i) expected[i] = smoothStep(expected[i], target[i]);
            QCOMPARE(w.displayLevels(), expected);
        }
    }
    QVERIFY(drainSpectrumLane());
    QCOMPARE(w.displayLevels(), expected);
    QCOMPARE(w.targetLevels(), target);
}

// The refresh timer runs while blocks come or the bars still move: at rest
// (after the bars have fallen to the floor) and while hidden it idles until
// the window wakes it.
void SpectrumWidgetTest::refreshIdlesAtRestAndWhileHidden() {
    SpectrumWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.isRefreshing());
    w.onRefreshTimer();  // nothing ever came
    QVERIFY(!w.isRefreshing());

    const Block tone = sine(1000.0, 0.5);
    w.pushSamples(tone.data(), N, 1);
    w.wake();
    QVERIFY(w.isRefreshing());
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    QVERIFY(w.isRefreshing());
    w.rest();
    int ticks = 0;
    for (; w.isRefreshing() && ticks < 1000; ++ticks) w.onRefreshTimer();
    QVERIFY2(!w.isRefreshing(), "the bars never settled");
    QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));  // they fell as they release, not at once
    QVERIFY(std::all_of(w.displayLevels().begin(), w.displayLevels().end(), [](float v) { return v == -60.0f; }));

    w.hide();
    w.wake();
    QVERIFY(!w.isRefreshing());
    w.show();
    QVERIFY(w.isRefreshing());
}

// A block that comes at rest (the tail the device plays out after a track's
// end) leaves the bars down; once playback resumes, blocks show again.
void SpectrumWidgetTest::blocksAtRestWaitForResume() {
    SpectrumWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const Block tone = sine(5000.0, 1.0);
    const Bands floor = w.targetLevels();
    w.rest();
    w.pushSamples(tone.data(), N, 1);
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    QCOMPARE(w.targetLevels(), floor);
    w.resume();
    w.pushSamples(tone.data(), N, 1);
    w.onRefreshTimer();
    QVERIFY(drainSpectrumLane());
    QCOMPARE(w.targetLevels(), SpectrumWidget::computeBands(tone));
}

// The analysis waits behind a held lane while its widget is destroyed: its
// result is dropped on the GUI thread and the widget is never touched
// (AddressSanitizer would see it).
void SpectrumWidgetTest::widgetDestroyedWhileAnalysisWaits() {
    LaneGate gate;
    auto* w = new SpectrumWidget;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const Block tone = sine(440.0, 0.8);
    w->pushSamples(tone.data(), N, 1);
    w->onRefreshTimer();
    delete w;
    gate.open();
    QVERIFY(drainSpectrumLane());
}

void SpectrumWidgetTest::barsByPixels_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("64 pixels: one-pixel bars") << 64;
    QTest::newRow("640 pixels") << 640;
}

void SpectrumWidgetTest::barsByPixels() {
    QFETCH(int, width);
    SpectrumWidget w;
    w.setFixedSize(width, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Bands target;
    target.fill(-60.0f);
    target[10] = 0.0f;    // full scale: orange
    target[20] = -30.0f;  // half scale: bright green
    for (int i = 0; i < 200; ++i) w.smoothBands(target);
    const QImage img = w.grab().toImage();
    const QColor background(30, 30, 40);
    const double slot = width / 64.0;
    auto column = [&](int band) { return int(band * slot + 1); };

    QCOMPARE(img.pixel(column(10), 3), QColor(255, 88, 0).rgb());
    QCOMPARE(img.pixel(column(10), 77), QColor(255, 88, 0).rgb());
    QCOMPARE(img.pixel(column(20), 77), QColor(0, 220, 0).rgb());
    QCOMPARE(img.pixel(column(20), 20), background.rgb());
    QCOMPARE(img.pixel(column(30), 77), background.rgb());  // at the floor: no bar
    QCOMPARE(img.pixel(0, 77), background.rgb());
    if (width == 64) QCOMPARE(img.pixel(column(10) + 1, 77), background.rgb());  // bars never vanish, one pixel wide
}

void SpectrumWidgetTest::repaintsOnlyBarsThatMoved_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("64 pixels") << 64;
    QTest::newRow("593 pixels") << 593;
}

// Bars that move by less than a pixel are not repainted; those that move are
// repainted alone, and what the screen shows after many such repaints is what
// a whole paint draws.
void SpectrumWidgetTest::repaintsOnlyBarsThatMoved() {
    QFETCH(int, width);
    struct PaintRegions : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } seen;
    SpectrumWidget w;
    w.setFixedSize(width, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Bands target;
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < SpectrumWidget::kBandCount; ++i)
            target[size_t(i)] = -60.0f + 30.0f * (1.0f + std::sin(0.37f * i + round));
        w.smoothBands(target);
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < 200; ++i) w.smoothBands(target);  // landed
    QTest::qWait(20);
    w.installEventFilter(&seen);
    Bands nudged = target;
    nudged[5] += 0.02f;  // far less than a pixel
    nudged[40] = -6.0f;  // a bar that shows the change
    w.smoothBands(nudged);
    QTest::qWait(20);
    w.removeEventFilter(&seen);
    const QRect painted = seen.painted.boundingRect();
    const double slot = width / 64.0;
    QVERIFY2(painted.left() >= int(40 * slot) && painted.right() <= int(41 * slot) + 1,
             qPrintable(QString("%1..%2").arg(painted.left()).arg(painted.right())));

    const QImage shown = w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(shown == whole);
}

// As the window does when it closes: the lanes stop while the application
// still runs.
void SpectrumWidgetTest::cleanupTestCase() {
    qln::WorkerPool::instance().shutdown();
}

QLN_TEST_MAIN(SpectrumWidgetTest)
#include "SpectrumWidgetTest.moc"
