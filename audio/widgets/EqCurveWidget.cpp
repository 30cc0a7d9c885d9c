/*
 * Draws the equalizer's response over a dB grid, computing it anew at each paint from the bands
 * and sample rate last stored, one point per pixel column.
 */
#include "audio/widgets/EqCurveWidget.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qln {

EqCurveWidget::EqCurveWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(120);
}

void EqCurveWidget::setBands(const std::array<EqBand, ParametricEq::kBands>& bands, int sampleRate) {
    bands_ = bands;
    sampleRate_ = sampleRate;
}

double EqCurveWidget::responseDb(double freqHz) const {
    return ParametricEq::responseDb(bands_, sampleRate_, freqHz);
}

// Spreads 20 Hz to 20 kHz logarithmically: in a width of 501, column 0 is 20 Hz, column 250 about
// 632 Hz and column 500 is 20 kHz. A width below 2 would divide by zero or less.
double EqCurveWidget::frequencyAt(int column, int width) {
    if (width < 2) return 20.0;
    return 20.0 * std::pow(1000.0, double(column) / double(width - 1));
}

// 0 dB lies at half height and rows grow downwards, so a boost is subtracted.
int EqCurveWidget::rowFor(double db, int height) {
    return height / 2 - int(db / (kSpanDb / double(height)));
}

QSize EqCurveWidget::sizeHint() const {
    return QSize(500, 150);
}

void EqCurveWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor(25, 25, 35));
    if (h < 1) return;

    p.setPen(QPen(QColor(60, 60, 80), 1));
    for (double db : {-12.0, -6.0, 0.0, 6.0, 12.0}) {
        const int y = rowFor(db, h);
        p.drawLine(0, y, w, y);
    }
    p.setPen(QPen(QColor(100, 100, 120), 1));
    // Draws the 0 dB line again, brighter, over its grid line.
    p.drawLine(0, rowFor(0.0, h), w, rowFor(0.0, h));
    if (w < 2) return;

    QPainterPath path;
    const double half = kSpanDb / 2.0;
    for (int i = 0; i < w; ++i) {
        double v = responseDb(frequencyAt(i, w));
        // Keeps the curve inside the widget; a result that is not finite is drawn as 0 dB, since
        // clamping would let NaN through.
        v = std::isfinite(v) ? std::clamp(v, -half, half) : 0.0;
        const QPointF point(i, rowFor(v, h));
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    p.strokePath(path, QPen(QColor(0, 200, 180), 2));
}

}  // namespace qln
