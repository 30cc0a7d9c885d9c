/*
 * Turns a stream of dB levels into a painted bar. setLevel() stores the clamped level, advances
 * the peak hold and asks for a repaint; paintEvent() changes no state and maps the bar, the peak
 * line and the scale marks to pixels through fraction(), which keeps them aligned.
 */
#include "audio/widgets/MeterBar.h"

#include <QLinearGradient>
#include <QPainter>

namespace qln {

MeterBar::MeterBar(int kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setMinimumSize(28, 120);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

// Linear in dB: -15 gives (-15 + 60) / 60 = 0.75. The negated test also catches NaN, for which
// every comparison is false.
float MeterBar::fraction(float db) {
    if (!(db > kFloorDb)) return 0.0f;
    return db < 0.0f ? (db - kFloorDb) / -kFloorDb : 1.0f;
}

void MeterBar::setLevel(float db) {
    levelDb_ = !(db > kFloorDb) ? kFloorDb : (db < 0.0f ? db : 0.0f);
    // The hold counts updates rather than paint events, so that extra
    // repaints (exposes, resizes) do not shorten it.
    if (levelDb_ > peakDb_) {
        peakDb_ = levelDb_;
        peakHold_ = kPeakHoldTicks;
    } else if (peakHold_ > 0) {
        --peakHold_;
    }
    // A new peak sets the hold to 40; the 40th update in a row that does not exceed it brings the
    // count to 0, and the peak drops in that same call. A level equal to the peak does not renew
    // the hold.
    if (peakHold_ == 0) peakDb_ = levelDb_;
    update();
}

QSize MeterBar::sizeHint() const {
    return QSize(32, 180);
}

QSize MeterBar::minimumSizeHint() const {
    return QSize(28, 120);
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height(), H = h - 4;
    p.fillRect(rect(), QColor(30, 30, 36));
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(2, 2, w - 5, h - 5);

    // The reduction meter hangs from 0 dB at the top and grows downwards
    // with the reduction: empty while nothing is reduced.
    const int n =
        kind_ == GainReduction ? int(float(H) * (1.0f - fraction(levelDb_))) : int(float(H) * fraction(levelDb_));
    if (n > 0) {
        if (kind_ == GainReduction) {
            QLinearGradient g(0, 2, 0, h - 2);
            g.setColorAt(0.0, QColor(255, 60, 30));
            g.setColorAt(0.4, QColor(255, 160, 0));
            g.setColorAt(1.0, QColor(255, 220, 80));
            p.fillRect(QRect(3, 3, w - 6, n), g);
        } else {
            // The gradient spans the whole scale, not the filled part, so a colour belongs to a
            // level: the yellow stop at 0.7 sits at -18 dB however long the bar is.
            QLinearGradient g(0, h - 2, 0, 2);
            g.setColorAt(0.0, QColor(0, 200, 80));
            g.setColorAt(0.55, QColor(0, 200, 80));
            g.setColorAt(0.7, QColor(220, 220, 0));
            g.setColorAt(0.85, QColor(255, 160, 0));
            g.setColorAt(1.0, QColor(255, 40, 30));
            p.fillRect(QRect(3, h - n - 2, w - 6, n), g);
        }
    }

    if (kind_ != GainReduction && peakHold_ > 0) {
        const int y = h - int(float(H) * fraction(peakDb_)) - 2;
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.drawLine(3, y, w - 4, y);
    }

    QFont scaleFont = font();
    scaleFont.setPixelSize(9);
    p.setFont(scaleFont);
    p.setPen(QPen(QColor(120, 120, 140), 1));
    for (int v : {0, -6, -12, -24, -48}) {
        const int y = kind_ == GainReduction ? 2 + int(float(H) * (1.0f - fraction(float(v))))
                                             : h - int(float(H) * fraction(float(v))) - 2;
        p.drawLine(2, y, 5, y);
        if (w > 24) p.drawText(6, y + 3, QString::number(v));
    }
}

}  // namespace qln
