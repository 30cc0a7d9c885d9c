#include "ui/VuMeterWidget.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "ui/DbScale.h"

namespace qln {

namespace {

const QColor kBackground(15, 23, 42);
const QColor kText(226, 232, 240);
constexpr float kDeadBandDb = 0.1f;
constexpr float kDecayStepDb = 0.5f;
constexpr int kScaleMarks[] = {-60, -48, -36, -24, -18, -12, -9, -6, -3, 0};
// Where the bars begin: the channel letters stand left of it.
constexpr int kBarsLeft = 24;

bool decay(float& peak, float level) {
    if (peak - level <= kDeadBandDb) return false;
    peak -= kDecayStepDb;
    return true;
}

}  // namespace

VuMeterWidget::VuMeterWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 56);
    setToolTip(QStringLiteral("Audio Level Meter"));
    // Every pixel is painted: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    decayTimer.setInterval(kDecayIntervalMs);
    connect(&decayTimer, &QTimer::timeout, this, &VuMeterWidget::decayPeaks);
}

void VuMeterWidget::wakeDecay() {
    const bool above = leftPeakDb - leftDb > kDeadBandDb || rightPeakDb - rightDb > kDeadBandDb;
    if (above && isVisible() && !decayTimer.isActive()) decayTimer.start();
}

void VuMeterWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    wakeDecay();
}

QSize VuMeterWidget::sizeHint() const {
    return QSize(400, 64);
}

QSize VuMeterWidget::minimumSizeHint() const {
    return QSize(200, 56);
}

void VuMeterWidget::setLevels(float left, float right) {
    const BarPixels before = barPixels();
    leftDb = clampDb(left);
    rightDb = clampDb(right);
    if (leftDb > leftPeakDb) leftPeakDb = leftDb;
    if (rightDb > rightPeakDb) rightPeakDb = rightDb;
    repaintChanged(before);
    wakeDecay();
}

void VuMeterWidget::decayPeaks() {
    if (!isVisible()) {
        decayTimer.stop();
        return;
    }
    const BarPixels before = barPixels();
    const bool leftFell = decay(leftPeakDb, leftDb);
    const bool rightFell = decay(rightPeakDb, rightDb);
    if (leftFell || rightFell)
        repaintChanged(before);
    else
        decayTimer.stop();
}

QRect VuMeterWidget::barsRect() const {
    // With the peak markers' reach: a pixel left of the bars and a row below
    // them (where the scale's ticks stand).
    const int barHeight = (height() - 17) / 2;
    return QRect(kBarsLeft - 1, 0, width() - kBarsLeft + 1, 2 * barHeight + 7);
}

VuMeterWidget::BarPixels VuMeterWidget::barPixels() const {
    const int barWidth = width() - 30;
    const auto fill = [&](float db) { return std::clamp(int(barWidth * dbFraction(db)), 0, std::max(0, barWidth)); };
    const auto peak = [&](float db) { return showPeaks ? int(barWidth * dbFraction(db)) : -1; };
    return {{fill(leftDb), fill(rightDb)}, {peak(leftPeakDb), peak(rightPeakDb)}};
}

void VuMeterWidget::repaintChanged(const BarPixels& before) {
    // Levels come 50 times a second, and most of them move a bar by a few
    // pixels or none: each repaint and its trip to the display costs far
    // more than working out which pixels changed.
    const BarPixels now = barPixels();
    const int barHeight = (height() - 17) / 2;
    // The peak marker is a 2-pixel line centred on its position, its square
    // caps a pixel beyond the bar at either end.
    constexpr int kMarkerReach = 2;
    QRegion dirty;
    for (int bar = 0; bar < 2; ++bar) {
        const int y = bar == 0 ? 2 : barHeight + 6;
        if (now.fill[bar] != before.fill[bar]) {
            const int from = std::min(now.fill[bar], before.fill[bar]);
            const int to = std::max(now.fill[bar], before.fill[bar]);
            dirty += QRect(kBarsLeft + from, y, to - from, barHeight);
        }
        if (now.peak[bar] != before.peak[bar]) {
            for (int x : {now.peak[bar], before.peak[bar]})
                if (x >= 0)
                    dirty += QRect(kBarsLeft + x - kMarkerReach, y - kMarkerReach, 2 * kMarkerReach + 1,
                                   barHeight + 2 * kMarkerReach);
        }
    }
    if (!dirty.isEmpty()) update(dirty & barsRect());
}

void VuMeterWidget::renderBars(const QSize& size) {
    const qreal ratio = devicePixelRatioF();
    litBar = QPixmap(size * ratio);
    litBar.setDevicePixelRatio(ratio);
    unlitBar = QPixmap(size * ratio);
    unlitBar.setDevicePixelRatio(ratio);

    QLinearGradient levelGradient(0, 0, size.width(), 0);
    levelGradient.setColorAt(0.0, QColor(16, 185, 129));
    levelGradient.setColorAt(0.6, QColor(20, 184, 166));
    levelGradient.setColorAt(0.75, QColor(245, 158, 11));
    levelGradient.setColorAt(0.9, QColor(249, 115, 22));
    levelGradient.setColorAt(1.0, QColor(239, 68, 68));
    QColor segmentColour = kBackground;
    segmentColour.setAlpha(180);

    for (QPixmap* bar : {&litBar, &unlitBar}) {
        QPainter p(bar);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRect(QPoint(0, 0), size), kBackground.lighter(140));
        if (bar == &litBar) {
            p.setPen(Qt::NoPen);
            p.setBrush(levelGradient);
            p.drawRect(QRect(QPoint(0, 0), size));
        }
        p.setPen(QPen(segmentColour, 1));
        for (int i = 1; i < 30; ++i) {
            const int x = i * size.width() / 30;
            p.drawLine(x, 0, x, size.height());
        }
    }
}

void VuMeterWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);

    const int x0 = kBarsLeft;
    const int barWidth = width() - 30;
    const int barHeight = (height() - 17) / 2;

    // The background only where the bars do not cover it.
    const QRegion background =
        QRegion(event->rect()) - QRegion(x0, 2, barWidth, barHeight) - QRegion(x0, barHeight + 6, barWidth, barHeight);
    for (const QRect& r : background) p.fillRect(r, kBackground);
    p.setRenderHint(QPainter::Antialiasing);

    // The bars' look is drawn once per size; a frame copies the lit part up
    // to the level and the empty part after it.
    const QSize barSize(barWidth, barHeight);
    if (barWidth > 0 && barHeight > 0 &&
        (litBar.deviceIndependentSize().toSize() != barSize || litBar.devicePixelRatio() != devicePixelRatioF()))
        renderBars(barSize);
    const qreal ratio = litBar.devicePixelRatio();
    auto drawBar = [&](float level, float peak, int y) {
        if (barWidth <= 0 || barHeight <= 0) return;
        const int filled = std::clamp(int(barWidth * dbFraction(level)), 0, barWidth);
        if (filled > 0)
            p.drawPixmap(QRect(x0, y, filled, barHeight), litBar, QRectF(0, 0, filled * ratio, barHeight * ratio));
        if (filled < barWidth)
            p.drawPixmap(QRect(x0 + filled, y, barWidth - filled, barHeight), unlitBar,
                         QRectF(filled * ratio, 0, (barWidth - filled) * ratio, barHeight * ratio));
        if (showPeaks) {
            const int x = x0 + int(barWidth * dbFraction(peak));
            p.setPen(QPen(kText, 2));
            p.drawLine(x, y, x, y + barHeight);
        }
    };
    drawBar(leftDb, leftPeakDb, 2);
    drawBar(rightDb, rightPeakDb, barHeight + 6);
    // The scale's ticks share a row with the ends of the right bar's peak
    // marker, so they are drawn over it whenever that row is painted.
    QColor tickColour = kText;
    tickColour.setAlpha(120);
    p.setPen(QPen(tickColour, 1));
    for (int mark : kScaleMarks) {
        const int bx = int(barWidth * (mark + 60) / 60.0f);
        p.drawLine(bx + 24, 2 * barHeight + 6, bx + 24, 2 * barHeight + 6);
    }
    // Levels arrive 50 times a second; the text is shaped only when the
    // labels or the scale themselves need painting.
    if (barsRect().contains(event->rect())) return;

    QFont f = p.font();
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(kText);
    p.drawText(QPoint(4, barHeight / 2 + 6), QStringLiteral("L"));
    p.drawText(QPoint(4, barHeight / 2 + barHeight + 10), QStringLiteral("R"));
    for (int mark : kScaleMarks) {
        const int bx = int(barWidth * (mark + 60) / 60.0f);
        p.drawText(QPoint(bx + 16, 2 * barHeight + 17), QString::number(mark));
    }
}

}  // namespace qln
