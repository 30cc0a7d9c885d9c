#include "ui/VuMeterWidget.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/DbScale.h"

namespace qln {

namespace {

const QColor kBackground(15, 23, 42);
const QColor kText(226, 232, 240);
constexpr float kDeadBandDb = 0.1f;
constexpr float kDecayStepDb = 0.5f;
constexpr int kScaleMarks[] = {-60, -48, -36, -24, -18, -12, -9, -6, -3, 0};

bool decay(float& peak, float level) {
    if (peak - level <= kDeadBandDb) return false;
    peak -= kDecayStepDb;
    return true;
}

}  // namespace

VuMeterWidget::VuMeterWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 56);
    setToolTip(QStringLiteral("Audio Level Meter"));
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
    leftDb = clampDb(left);
    rightDb = clampDb(right);
    if (leftDb > leftPeakDb) leftPeakDb = leftDb;
    if (rightDb > rightPeakDb) rightPeakDb = rightDb;
    update();
    wakeDecay();
}

void VuMeterWidget::decayPeaks() {
    if (!isVisible()) {
        decayTimer.stop();
        return;
    }
    const bool leftFell = decay(leftPeakDb, leftDb);
    const bool rightFell = decay(rightPeakDb, rightDb);
    if (leftFell || rightFell)
        update();
    else
        decayTimer.stop();
}

void VuMeterWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const int x0 = 24;
    const int barWidth = width() - 30;
    const int barHeight = (height() - 17) / 2;

    p.fillRect(rect(), kBackground);

    QLinearGradient levelGradient(x0, 0, x0 + barWidth, 0);
    levelGradient.setColorAt(0.0, QColor(16, 185, 129));
    levelGradient.setColorAt(0.6, QColor(20, 184, 166));
    levelGradient.setColorAt(0.75, QColor(245, 158, 11));
    levelGradient.setColorAt(0.9, QColor(249, 115, 22));
    levelGradient.setColorAt(1.0, QColor(239, 68, 68));

    QColor segmentColour = kBackground;
    segmentColour.setAlpha(180);

    auto drawBar = [&](float level, float peak, int y) {
        p.fillRect(x0, y, barWidth, barHeight, kBackground.lighter(140));
        const int filled = int(barWidth * dbFraction(level));
        if (filled > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(levelGradient);
            p.drawRect(x0, y, filled, barHeight);
        }
        p.setPen(QPen(segmentColour, 1));
        for (int i = 1; i < 30; ++i) {
            const int x = x0 + i * barWidth / 30;
            p.drawLine(x, y, x, y + barHeight);
        }
        if (showPeaks) {
            const int x = x0 + int(barWidth * dbFraction(peak));
            p.setPen(QPen(kText, 2));
            p.drawLine(x, y, x, y + barHeight);
        }
    };
    drawBar(leftDb, leftPeakDb, 2);
    drawBar(rightDb, rightPeakDb, barHeight + 6);

    QFont f = p.font();
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(kText);
    p.drawText(QPoint(4, barHeight / 2 + 6), QStringLiteral("L"));
    p.drawText(QPoint(4, barHeight / 2 + barHeight + 10), QStringLiteral("R"));

    QColor tickColour = kText;
    tickColour.setAlpha(120);
    for (int mark : kScaleMarks) {
        const int bx = int(barWidth * (mark + 60) / 60.0f);
        p.setPen(QPen(tickColour, 1));
        p.drawLine(bx + 24, 2 * barHeight + 6, bx + 24, 2 * barHeight + 6);
        p.setPen(kText);
        p.drawText(QPoint(bx + 16, 2 * barHeight + 17), QString::number(mark));
    }
}

}  // namespace qln
