/*
 * Paints a cover, or a note drawn from basic shapes, inside the largest centred square the widget
 * holds. setPixmap only stores the picture and asks for a repaint; scaling waits for paintEvent,
 * which remembers the side length its scaled copy was made for.
 */
#include "library/widgets/AlbumArtWidget.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qln {

namespace {
constexpr qreal kCornerRadius = 8;
}

AlbumArtWidget::AlbumArtWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(80, 80);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setToolTip(QStringLiteral("Album Artwork"));
}

QSize AlbumArtWidget::sizeHint() const {
    return {150, 150};
}

QSize AlbumArtWidget::minimumSizeHint() const {
    return {80, 80};
}

void AlbumArtWidget::setPixmap(const QPixmap& pixmap) {
    sourcePixmap = pixmap;
    scaledPixmap = QPixmap();
    // Side 0 matches no visible square, so the next paint rescales even at an unchanged size.
    cachedSide = 0;
    update();
}

void AlbumArtWidget::clear() {
    setPixmap(QPixmap());
}

void AlbumArtWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const int side = std::min(width(), height());
    QRectF square(0, 0, side, side);
    square.moveCenter(QRectF(rect()).center());

    QPainterPath rounded;
    rounded.addRoundedRect(square, kCornerRadius, kCornerRadius);
    p.setClipPath(rounded, Qt::ReplaceClip);
    p.fillRect(square, palette().color(QPalette::Window));

    const int left = int(square.left()), top = int(square.top());
    if (!sourcePixmap.isNull()) {
        if (side != cachedSide) {
            scaledPixmap = sourcePixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            cachedSide = side;
            ++scales;
        }
        // In a 200 by 150 widget side is 150 and left is 25; a 300 by 150 picture becomes 150 by
        // 75 and is drawn at (25, 37).
        p.drawPixmap((side - scaledPixmap.width()) / 2 + left, (side - scaledPixmap.height()) / 2 + top, scaledPixmap);
    } else {
        const QColor note = QColor(45, 58, 92).lighter(180);
        const int cx = int(square.center().x()), cy = int(square.center().y());
        // At side 150, f is 25: the head's right edge falls at cx + 13 and the stem at cx + 12, so
        // the two join.
        const int f = side / 6;
        p.setPen(Qt::NoPen);
        p.setBrush(note);
        p.drawEllipse(QPoint(cx - f / 2, cy + f), f, 2 * f / 3);
        p.setPen(QPen(note, side / 20.0));
        const int stemX = cx + f - f / 2 - 1;
        p.drawLine(stemX, cy + f, stemX, cy - 2 * f);
        p.drawLine(stemX, cy - 2 * f, cx + f, cy - f);
    }
    p.setClipping(false);
}

}  // namespace qln
