/*
 * Draws one cart button from plain public fields and turns mouse, context-menu and drop events
 * into callbacks. Painting reads the fields and changes none of them, so whoever sets them must
 * call update() for the change to show. An unset callback is tested for and skipped. The state
 * picks the colours and texts, and later layers are painted over earlier ones, ending with the
 * frame.
 */
#include "broadcast/widgets/CartSlotWidget.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace qln {

namespace {

const QColor kSlotText(71, 85, 105);

// Sizes are in pixels, not points, because paintEvent lays its text out in fixed pixel rectangles;
// point sizes would grow with the screen's DPI and overrun them.
QFont pixelFont(int px, int weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

}  // namespace

CartSlotWidget::CartSlotWidget(int index, QWidget* parent) : QWidget(parent), index(index) {
    setMinimumSize(80, 72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    // The wall's style sheet must not paint behind the button.
    setAttribute(Qt::WA_StyledBackground, false);
}

QSize CartSlotWidget::sizeHint() const {
    return {100, 80};
}

QSize CartSlotWidget::minimumSizeHint() const {
    return {80, 72};
}

// Acts on the press, not the release. Qt's default double-click handler calls this too, so two
// quick clicks give two onClick calls.
void CartSlotWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClick) onClick();
    QWidget::mousePressEvent(event);
}

void CartSlotWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (onContextMenu) onContextMenu(event->globalPos());
}

// Without acceptance here Qt sends no drop. URLs of other kinds than files pass as well; dropEvent
// turns those into an empty path.
void CartSlotWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CartSlotWidget::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !onDrop) return;
    event->acceptProposedAction();
    // A slot takes one file, so the first of several dropped ones is used and the rest are
    // ignored.
    onDrop(urls.first().toLocalFile());
}

void CartSlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    const bool playing = state == Playing, cued = state == Cued;
    // Empty and Loading slots get the centred placeholder text instead of a name, time and loop
    // sign.
    const bool hasCart = state == Loaded || cued || playing;

    QColor background(15, 23, 42);
    if (state == Loaded)
        background = color.darker(280);
    else if (cued)
        background = QColor(74, 58, 0);
    else if (playing)
        background = color.darker(blink ? 160 : 200);
    p.fillRect(rect(), background);

    if (playing) {
        const float left = 1.0f - std::clamp(progress, 0.0f, 1.0f);  // NaN falls through to red, zero width
        // At width 100 and progress 0.7, left is 0.3, so the bar is int(93 × 0.3) = 27 pixels wide
        // and orange. The 7 pixels taken off belong to the strip at the left edge.
        const int barWidth = left > 0.0f ? int(float(w - 7) * left) : 0;
        const QColor bar = left > 0.5f ? QColor(26, 160, 69) : left > 0.2f ? QColor(229, 140, 0) : QColor(204, 32, 32);
        p.fillRect(QRect(7, h - 5, barWidth, 5), bar);
    } else if (cued) {
        p.fillRect(QRect(7, h - 5, w - 7, 5), QColor(245, 192, 0));
    }

    QColor strip(30, 58, 95);
    if (state == Loaded)
        strip = color.darker(120);
    else if (cued)
        strip = QColor(255, 204, 0);
    else if (playing)
        strip = blink ? color.lighter(130) : color;
    p.fillRect(QRect(0, 0, 7, h), strip);

    p.setFont(pixelFont(9));
    p.setPen(kSlotText);
    p.drawText(QRect(11, 2, 22, 12), Qt::AlignLeft | Qt::AlignTop, QString::number(index + 1));

    if (hasCart) {
        p.setFont(pixelFont(13, QFont::Bold));
        p.setPen(Qt::white);
        const QRect nameRect(11, 12, w - 15, h - 31);
        // Up to two lines' worth, wrapped; clipped, since wrapping at word
        // ends can make a third line that would run over number and time.
        const QString name = p.fontMetrics().elidedText(label, Qt::ElideRight, 2 * nameRect.width());
        p.save();
        p.setClipRect(nameRect);
        p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, name);
        p.restore();
    } else {
        p.setFont(pixelFont(10));
        p.setPen(kSlotText);
        const QString text =
            state == Loading ? QStringLiteral("Cart %1\n(loading…)") : QStringLiteral("Cart %1\n(empty)");
        p.drawText(QRect(11, 0, w - 15, h - 5), Qt::AlignCenter, text.arg(index + 1));
    }

    if (hasCart && !timeText.isEmpty()) {
        p.setFont(pixelFont(11, playing ? QFont::Bold : QFont::Normal));
        p.setPen(playing ? QColor(Qt::white) : QColor(176, 176, 176));
        p.drawText(QRect(11, h - 23, w - 15, 16), Qt::AlignRight | Qt::AlignVCenter, timeText);
    }

    if (loop && hasCart) {
        p.setFont(pixelFont(11, QFont::Bold));
        p.setPen(QColor(64, 200, 255));
        p.drawText(QRect(11, h - 23, 18, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("∞"));
    }

    const QRect badge(11, 2, w - 15, 12);
    p.setFont(pixelFont(9, QFont::Bold));
    if (cued) {
        p.setPen(QColor(255, 221, 0));
        p.drawText(badge, Qt::AlignRight | Qt::AlignTop, QStringLiteral("CUE"));
    } else if (playing && blink) {
        p.setPen(QColor(144, 255, 144));
        p.drawText(badge, Qt::AlignRight | Qt::AlignTop, QStringLiteral("ON"));
    }

    // A one-pixel outline reaches one pixel beyond the size given to drawRect, so w - 1 and h - 1
    // keep the right and bottom edges inside the widget.
    p.setPen(playing ? QColor(30, 58, 95) : QColor(20, 30, 48));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
}

}  // namespace qln
