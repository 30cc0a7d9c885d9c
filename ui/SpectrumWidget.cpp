#include "ui/SpectrumWidget.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/QueuedCall.h"
#include "platform/WorkerPool.h"
#include "ui/DbScale.h"

namespace qln {

namespace {

constexpr int kFftBits = 10;
constexpr int kBins = SpectrumWidget::kBlockSize / 2;
constexpr double kSampleRate = 44100.0;
constexpr float kAttack = 0.6f;
constexpr float kRelease = 0.15f;
constexpr float kLandingDb = 0.01f;

struct BandTable {
    std::array<SpectrumWidget::BinRange, SpectrumWidget::kBandCount> ranges;
    BandTable() {
        for (int b = 0; b < SpectrumWidget::kBandCount; ++b) {
            const double fLow = 20.0 * std::pow(1000.0, double(b) / SpectrumWidget::kBandCount);
            const double fHigh = 20.0 * std::pow(1000.0, double(b + 1) / SpectrumWidget::kBandCount);
            int low = std::clamp(int(fLow * SpectrumWidget::kBlockSize / kSampleRate), 0, kBins - 1);
            int high = std::min(int(fHigh * SpectrumWidget::kBlockSize / kSampleRate), kBins);
            high = std::max(high, low + 1);
            ranges[size_t(b)] = {low, high};
        }
    }
};

const BandTable& bandTable() {
    static const BandTable table;
    return table;
}

struct HannWindow {
    std::array<float, SpectrumWidget::kBlockSize> w;
    HannWindow() {
        const double n1 = SpectrumWidget::kBlockSize - 1;
        for (int i = 0; i < SpectrumWidget::kBlockSize; ++i)
            w[size_t(i)] = float(0.5 * (1.0 - std::cos(2.0 * M_PI * i / n1)));
    }
};

const HannWindow& hannWindow() {
    static const HannWindow window;
    return window;
}

// Teal-green when quiet, bright green at half scale, yellow at 0.8 and orange
// at full scale. In double precision, with the top segment's position taken
// as level * 5 - 4, so full scale lands exactly on (255, 88, 0).
QColor barColour(float fraction) {
    const double level = fraction;
    if (level < 0.5) return QColor(0, int(180 + 150 * level), int(80 * (1 - 2 * level)));
    if (level < 0.8) return QColor(int(220 * (level - 0.5) / 0.3), 220, 0);
    const double t = std::min(level * 5.0 - 4.0, 1.0);
    return QColor(220 + int(35 * t), int(220 * (1 - 0.6 * t)), 0);
}

}  // namespace

SpectrumWidget::SpectrumWidget(QWidget* parent) : QWidget(parent) {
    targetBands.fill(kFloorDb);
    displayBands.fill(kFloorDb);
    setToolTip(QStringLiteral("Audio Spectrum Analyzer"));
    // Every pixel is painted: the window beneath is not painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Built here, on the GUI thread, so the lane never races on first use.
    bandTable();
    hannWindow();
    refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&refreshTimer, &QTimer::timeout, this, &SpectrumWidget::onRefreshTimer);
    refreshTimer.start();
}

QSize SpectrumWidget::sizeHint() const {
    return QSize(400, 80);
}

QSize SpectrumWidget::minimumSizeHint() const {
    return QSize(200, 60);
}

void SpectrumWidget::pushSamples(const float* samples, size_t frames, int channels) {
    if (!samples || channels <= 0) return;
    const size_t stride = size_t(channels);
    // The output hands over blocks of a few hundred frames: each goes into
    // the history of the newest samples, written twice a block apart so that
    // the newest 1024 always lie side by side; runs up to the history's end
    // keep the loops simple to vectorise.
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, size_t(kBlockSize) - historyPos);
        const float* in = samples + done * stride;
        float* out = history.data() + historyPos;
        if (channels == 1) {
            for (size_t i = 0; i < n; ++i) out[i] = in[i];
        } else if (channels == 2) {
            for (size_t i = 0; i < n; ++i) out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = (in[i * stride] + in[i * stride + 1]) * 0.5f;
        }
        std::copy_n(out, n, out + kBlockSize);
        historyPos = (historyPos + n) % size_t(kBlockSize);
        done += n;
    }
    std::copy_n(history.data() + historyPos, kBlockSize, sampleBuffers[size_t(writeBlock)].data());
    writeBlock = middleBlock.exchange(uint8_t(writeBlock | kFresh), std::memory_order_acq_rel) & kIndexMask;
}

bool SpectrumWidget::takeBlock(Block& out) {
    if (!(middleBlock.load(std::memory_order_relaxed) & kFresh)) return false;
    readBlock = middleBlock.exchange(uint8_t(readBlock), std::memory_order_acq_rel) & kIndexMask;
    out = sampleBuffers[size_t(readBlock)];
    return true;
}

SpectrumWidget::BinRange SpectrumWidget::bandBins(int band) {
    return bandTable().ranges[size_t(std::clamp(band, 0, kBandCount - 1))];
}

SpectrumWidget::Bands SpectrumWidget::computeBands(const Block& block) {
    std::array<float, kBlockSize> re;
    std::array<float, kBlockSize> im{};
    const auto& window = hannWindow().w;
    for (int i = 0; i < kBlockSize; ++i) {
        // A sample that is not a finite number would poison every bin.
        const float s = std::isfinite(block[size_t(i)]) ? block[size_t(i)] : 0.0f;
        re[size_t(i)] = s * window[size_t(i)];
    }

    for (int i = 1, j = 0; i < kBlockSize; ++i) {
        int bit = kBlockSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(re[size_t(i)], re[size_t(j)]);
    }
    static_assert((1 << kFftBits) == kBlockSize);

    for (int len = 2; len <= kBlockSize; len <<= 1) {
        const float theta = float(-2.0 * M_PI / len);
        const float wlenRe = std::cos(theta);
        const float wlenIm = std::sin(theta);
        const int half = len / 2;
        for (int start = 0; start < kBlockSize; start += len) {
            float wRe = 1.0f;
            float wIm = 0.0f;
            for (int k = 0; k < half; ++k) {
                const size_t a = size_t(start + k);
                const size_t b = a + size_t(half);
                const float tRe = re[b] * wRe - im[b] * wIm;
                const float tIm = re[b] * wIm + im[b] * wRe;
                re[b] = re[a] - tRe;
                im[b] = im[a] - tIm;
                re[a] += tRe;
                im[a] += tIm;
                const float nextRe = wRe * wlenRe - wIm * wlenIm;
                wIm = wRe * wlenIm + wIm * wlenRe;
                wRe = nextRe;
            }
        }
    }

    std::array<float, kBins> power;
    for (int k = 0; k < kBins; ++k) power[size_t(k)] = re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)];

    const float norm = 10.0f * std::log10(float(kBlockSize));
    Bands bands;
    for (int b = 0; b < kBandCount; ++b) {
        const BinRange range = bandTable().ranges[size_t(b)];
        float sum = 0.0f;
        for (int k = range.low; k < range.high; ++k) sum += power[size_t(k)];
        const float mean = sum / float(std::max(range.high - range.low, 1));
        const float level = mean > 1e-12f ? 10.0f * std::log10(mean) - norm : kFloorDb;
        bands[size_t(b)] = clampDb(level);
    }
    return bands;
}

bool SpectrumWidget::smoothBands(const Bands& target) {
    bool moved = false;
    // A bar that moved by less than a pixel, its colour unchanged, is not
    // repainted: under a steady sound most of them do not.
    QRegion dirty;
    for (int i = 0; i < kBandCount; ++i) {
        const float t = clampDb(target[size_t(i)]);
        float& shown = displayBands[size_t(i)];
        float next = shown + (t - shown) * (t > shown ? kAttack : kRelease);
        // The easing would approach for ever: the bar lands instead.
        if (std::fabs(t - next) < kLandingDb) next = t;
        targetBands[size_t(i)] = t;
        if (next == shown) continue;
        moved = true;
        const QRect before = barRect(i, shown), after = barRect(i, next);
        if (before != after || barColour(dbFraction(shown)) != barColour(dbFraction(next))) dirty += before | after;
        shown = next;
    }
    if (!dirty.isEmpty()) update(dirty);
    if (moved) wake();
    return moved;
}

QRect SpectrumWidget::barRect(int band, float db) const {
    const qreal slot = width() / qreal(kBandCount);
    const qreal barWidth = std::max<qreal>(1.0, slot - 2);
    const qreal barHeight = dbFraction(db) * (height() - 4);
    // The pixels an aliased fill of the exact rectangle covers: its edges
    // rounded to the nearest pixel boundary.
    const int left = qRound(band * slot + 1), right = qRound(band * slot + 1 + barWidth);
    const int top = qRound(height() - barHeight - 2), bottom = qRound(height() - 2.0);
    return QRect(left, top, right - left, bottom - top);
}

void SpectrumWidget::wake() {
    if (isVisible() && !refreshTimer.isActive()) refreshTimer.start();
}

void SpectrumWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    wake();
}

void SpectrumWidget::onRefreshTimer() {
    if (!isVisible()) {
        refreshTimer.stop();
        return;
    }
    if (!takeBlock(latestBlock) || resting) {
        // Paused or stopped (a block that still comes is not shown): nothing
        // new to analyse, but the bars keep easing toward the last analysis
        // as they would under a steady signal; once they are there, the timer
        // idles until wake().
        if (pendingAnalyses > 0) return;
        if (!haveBlock || !smoothBands(targetBands)) refreshTimer.stop();
        return;
    }
    haveBlock = true;
    ++pendingAnalyses;
    auto block = std::make_shared<const Block>(latestBlock);
    QPointer<SpectrumWidget> self(this);
    const int rests = restCount;
    WorkerPool::instance().post(WorkerLane::Spectrum, [self, block, rests]() {
        const Bands bands = computeBands(*block);
        // The application object outlives every widget; the widget itself is
        // only looked at on the GUI thread, after checking it still exists.
        QueuedCall::post(QCoreApplication::instance(), [self, bands, rests]() {
            if (!self) return;
            --self->pendingAnalyses;
            if (rests == self->restCount) self->smoothBands(bands);
        });
    });
}

void SpectrumWidget::rest() {
    resting = true;
    ++restCount;
    Block stale;
    takeBlock(stale);  // what the last blocks before the stop left
    haveBlock = true;
    targetBands.fill(kFloorDb);
    wake();
}

void SpectrumWidget::resume() {
    resting = false;
    wake();
}

void SpectrumWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(event->rect(), QColor(30, 30, 40));
    for (int i = 0; i < kBandCount; ++i) {
        const float db = displayBands[size_t(i)];
        const QRect bar = barRect(i, db);
        if (bar.intersects(event->rect())) p.fillRect(bar, barColour(dbFraction(db)));
    }
}

}  // namespace qln
