/*
 * Paints a metallic push button entirely by hand, in layers from the shadow up to the text. The
 * mouse handlers only record the pressed and hovered state, ask for a repaint and pass the event
 * to QAbstractButton, which does the actual clicking. paintEvent picks colours and geometry from
 * those flags together with active and large.
 */
#include "ui/ChromeButton.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>
#include <utility>

namespace qln {

namespace {

using Stops = std::initializer_list<std::pair<qreal, QColor>>;

// Positions run from 0 at the top edge to 1 at the bottom. The arrays behind these lists live as
// long as the lists themselves, so paintEvent can refer to them without copying.
const Stops kPressedStops = {{0.0, QColor(136, 144, 156)},
                             {0.3, QColor(168, 174, 184)},
                             {0.6, QColor(200, 206, 214)},
                             {1.0, QColor(184, 190, 200)}};
const Stops kActiveStops = {{0.0, QColor(248, 220, 112)},
                            {0.18, QColor(232, 192, 56)},
                            {0.5, QColor(200, 152, 24)},
                            {0.82, QColor(168, 120, 16)},
                            {1.0, QColor(192, 152, 40)}};
const Stops kHoveredStops = {{0.0, QColor(255, 255, 255)},
                             {0.12, QColor(244, 246, 250)},
                             {0.4, QColor(222, 228, 236)},
                             {0.72, QColor(204, 210, 218)},
                             {1.0, QColor(220, 224, 230)}};
const Stops kNormalStops = {{0.0, QColor(240, 242, 245)},
                            {0.14, QColor(216, 220, 226)},
                            {0.5, QColor(186, 194, 204)},
                            {0.86, QColor(196, 204, 212)},
                            {1.0, QColor(212, 216, 222)}};

}  // namespace

ChromeButton::ChromeButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(false);
    // Fixed in both directions makes layouts use sizeHint as the exact size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChromeButton::sizeHint() const {
    return large ? QSize(52, 52) : QSize(44, 44);
}

void ChromeButton::mousePressEvent(QMouseEvent* event) {
    // QAbstractButton clicks on the left button only, so other buttons must not show the pressed
    // look.
    if (event->button() == Qt::LeftButton) {
        pressed = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void ChromeButton::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the base call, because that call emits clicked and the connected slots run
    // inside it.
    pressed = false;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

void ChromeButton::enterEvent(QEnterEvent* event) {
    hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChromeButton::leaveEvent(QEvent* event) {
    hovered = false;
    pressed = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ChromeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    // The inset leaves room for the border and the shadow. A 44-pixel button gets a body 41 wide,
    // a 52-pixel one a body 49 wide.
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (pressed) {
        // Moves everything drawn from here on down and right by one pixel; together with the
        // missing shadow and gloss this makes the button look pushed in.
        p.translate(1, 1);
        r.adjust(0, 0, -0.5, -0.5);
    }
    // Half the width turns the large square body into a circle: 49 wide gives radius 24.5.
    const qreal radius = large ? r.width() * 0.5 : 8.0;

    if (!pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 70));
        p.drawRoundedRect(r.translated(1, 2), radius, radius);
    }

    QLinearGradient body(r.topLeft(), r.bottomLeft());
    // Pressed wins over active, and active over hovered, so an active button does not change under
    // the mouse.
    const Stops& stops = pressed ? kPressedStops : active ? kActiveStops : hovered ? kHoveredStops : kNormalStops;
    for (const auto& [pos, colour] : stops) body.setColorAt(pos, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(r, radius, radius);

    const QColor border = pressed ? QColor(96, 104, 116) : active ? QColor(144, 112, 16) : QColor(128, 136, 150);
    p.setPen(QPen(border, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);

    if (!pressed) {
        const QRectF gloss(r.left() + 4, r.top() + 2, r.width() - 8, r.height() * 0.35);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, active ? 80 : 110));
        p.drawRoundedRect(gloss, radius * 0.7, radius * 0.7);
    }

    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QPixmap pixmap = icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // Whole-number arithmetic keeps the icon on the pixel grid: in a 41-wide body starting at
        // 1.5, a 24-pixel icon lands at 1 + 17 / 2 = 9.
        const int x = int(r.left()) + (int(r.width()) - size.width()) / 2;
        const int y = int(r.top()) + (int(r.height()) - size.height()) / 2;
        p.drawPixmap(QRect(QPoint(x, y), size), pixmap);
        if (pressed) p.fillRect(QRect(QPoint(x, y), size), QColor(0, 0, 0, 40));
    }

    // Text is drawn last and centred on the same body as the icon, so a button that has both shows
    // the text over the icon.
    if (!text().isEmpty()) {
        p.setPen(pressed ? QColor(40, 44, 56) : active ? QColor(48, 26, 0) : QColor(36, 44, 60));
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.drawText(r.toRect(), Qt::AlignCenter, text());
    }
}

}  // namespace qln
