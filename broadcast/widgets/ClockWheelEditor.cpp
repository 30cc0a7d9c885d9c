/*
 * Draws an hour as a dial and turns presses on it into edits of the wheel it holds by plain
 * pointer. Painting and pressing share one geometry: a minute becomes an angle for drawing, and a
 * press direction becomes a minute by the reverse sum, both about the widget's middle. A press
 * sets the selection that the next paint highlights; a right press goes on to a menu, which writes
 * into the wheel, emits wheelModified and asks for a repaint. Without a wheel only the bare face
 * is painted and presses do nothing.
 */
#include "broadcast/widgets/ClockWheelEditor.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

#include "broadcast/ClockWheel.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Categories run from 0 to 7. The menu offers them all; the legend starts at 1 and so leaves out
// Empty.
constexpr int kCategoryCount = 8;  // Empty .. Custom

// Gives radians for cos and sin. A minute is 6 degrees, and the 90 taken off moves minute 0 from
// the right to the top; since y grows downwards, rising angles run clockwise. Minute 15 gives 90 -
// 90 = 0, straight right.
double minuteAngle(double minute) {
    return (6.0 * minute - 90.0) * kPi / 180.0;
}

QPointF pointAt(int cx, int cy, double minute, double radius) {
    const double a = minuteAngle(minute);
    return QPointF(cx + std::cos(a) * radius, cy + std::sin(a) * radius);
}

// The same point with each offset from the centre cut to whole pixels.
QPoint wholePointAt(int cx, int cy, double minute, double radius) {
    const double a = minuteAngle(minute);
    return QPoint(cx + static_cast<int>(std::cos(a) * radius), cy + static_cast<int>(std::sin(a) * radius));
}

// Splits a 0xRRGGBB number: 0x204060 gives red 32, green 64, blue 96.
QColor rgb(int value) {
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QFont sizedFont(const QFont& base, int pointSize, int weight = QFont::Normal) {
    QFont font(base);
    font.setPointSize(pointSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace

ClockWheelEditor::ClockWheelEditor(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

ClockWheelEditor::~ClockWheelEditor() = default;

void ClockWheelEditor::setWheel(ClockWheel* newWheel) {
    wheel = newWheel;
    // A minute chosen on the previous wheel must not show as selected on this one.
    selectedSlot = -1;
    update();
}

QSize ClockWheelEditor::sizeHint() const {
    return QSize(400, 400);
}

QSize ClockWheelEditor::minimumSizeHint() const {
    return QSize(200, 200);
}

// atan2 measures from the right, so 90 is added to count from the top. Straight left (-10, 0)
// gives 180 + 90 = 270, minute 45. Up and to the left comes out negative and is brought round by
// 360. The centre itself, (0, 0), counts as minute 15.
int ClockWheelEditor::minuteInDirection(int dx, int dy) {
    double degrees = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / kPi + 90.0;
    if (degrees < 0) degrees += 360.0;
    // Cutting down puts a press between two marks in the wedge that starts at the earlier one. The
    // remainder keeps a value rounded up to a full 360 degrees at minute 0 instead of 60.
    return static_cast<int>(degrees / 6.0) % 60;
}

void ClockWheelEditor::mousePressEvent(QMouseEvent* event) {
    if (!wheel) return;
    const QPoint pos = event->position().toPoint();
    const int minute = minuteInDirection(pos.x() - width() / 2, pos.y() - height() / 2);
    if (event->button() == Qt::LeftButton) {
        selectedSlot = minute;
        update();
    } else if (event->button() == Qt::RightButton) {
        selectedSlot = minute;
        // The menu blocks in its own event loop, where this queued repaint can run, so the minute
        // is already highlighted while the menu is open.
        update();
        showSlotMenu(minute, event->globalPosition().toPoint());
    }
}

void ClockWheelEditor::showSlotMenu(int minute, const QPoint& globalPos) {
    QMenu menu(this);
    for (int category = 0; category < kCategoryCount; ++category) {
        // The action carries its category number, which is read back once it is chosen. The
        // playlist action carries none and is recognised by its pointer.
        menu.addAction(QString::fromUtf8(clockWheelCategoryName(category)))->setData(category);
    }
    menu.addSeparator();
    QAction* playlistAction = menu.addAction("Set Playlist...");

    // The menu and the input box run event loops of their own: act only if
    // the editor still shows the wheel that was pressed.
    ClockWheel* const target = wheel;
    QAction* chosen = menu.exec(globalPos);
    // A menu closed without a choice gives null; nothing is changed and no signal is sent.
    if (!chosen || wheel != target) return;

    ClockWheelSlot& slot = wheel->slotForMinute(minute);
    if (chosen == playlistAction) {
        bool ok = false;
        const QString playlist =
            Prompts::current().text(this, "Set Playlist", QString("Playlist for minute %1:").arg(minute),
                                    QString::fromStdString(slot.playlist), &ok);
        if (!ok || wheel != target) return;
        // The slot is looked up again because the reference taken before the prompt may not have
        // outlived the prompt's event loop.
        wheel->slotForMinute(minute).playlist = playlist.toStdString();
    } else {
        slot.category = chosen->data().toInt();
        // An emptied minute keeps no playlist or label; other categories leave both as they were.
        if (slot.category == Empty) {
            slot.playlist.clear();
            slot.label.clear();
        }
    }
    // Reached after any confirmed choice, even one equal to the old value; listeners may get the
    // signal without a difference.
    emit wheelModified();
    update();
}

void ClockWheelEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int cx = width() / 2;
    const int cy = height() / 2;
    // Leaves 10 pixels around the dial on the shorter side: 400 by 400 gives a radius of 190.
    const int r = (std::min(width(), height()) - 20) / 2;

    paintFace(painter, cx, cy, r);
    if (!wheel) return;
    paintSlots(painter, cx, cy, r);
    paintCentre(painter, cx, cy);
    paintLegend(painter);
}

void ClockWheelEditor::paintFace(QPainter& painter, int cx, int cy, int r) const {
    painter.setPen(QPen(QColor(80, 80, 80), 2));
    painter.setBrush(QColor(30, 30, 30));
    painter.drawEllipse(QPoint(cx, cy), r, r);

    for (int i = 0; i < 60; ++i) {
        const bool major = i % 5 == 0;
        painter.setPen(QPen(major ? QColor(200, 200, 200) : QColor(100, 100, 100), 1));
        painter.drawLine(wholePointAt(cx, cy, i, r - (major ? 12 : 6)), wholePointAt(cx, cy, i, r));
    }

    painter.setPen(Qt::white);
    painter.setFont(sizedFont(painter.font(), 9));
    for (int i = 0; i < 60; i += 5) {
        const QPoint centre = wholePointAt(cx, cy, i, r - 24);
        painter.drawText(QRect(centre.x() - 12, centre.y() - 8, 24, 16), Qt::AlignCenter, QString::number(i));
    }
}

void ClockWheelEditor::paintSlots(QPainter& painter, int cx, int cy, int r) const {
    for (int i = 0; i < 60; ++i) {
        const int category = wheel->slotForMinute(i).category;
        const bool selected = i == selectedSlot;
        // An empty minute is drawn only while selected, so that the selection stays visible on an
        // unplanned minute.
        if (category == Empty && !selected) continue;
        // The wedge runs from its minute's mark to the next, matching how presses are cut down to
        // minutes. Its edges are straight, which over 6 degrees is hard to tell from an arc. For
        // minute 59 the far side is 60, the same direction as 0.
        const QPolygonF wedge({pointAt(cx, cy, i, r - 35), pointAt(cx, cy, i, r - 14), pointAt(cx, cy, i + 1, r - 14),
                               pointAt(cx, cy, i + 1, r - 35)});
        QColor fill = rgb(clockWheelCategoryColor(category));
        if (selected) fill = fill.lighter(150);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(wedge);
        painter.setPen(QPen(QColor(50, 50, 50), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(wedge);
    }
}

void ClockWheelEditor::paintCentre(QPainter& painter, int cx, int cy) const {
    const QFont base = font();
    painter.setPen(Qt::white);
    painter.setFont(sizedFont(base, 11, QFont::Bold));
    painter.drawText(QRect(cx - 60, cy - 30, 120, 20), Qt::AlignCenter, QString::fromStdString(wheel->name));
    painter.setFont(sizedFont(base, 9));
    painter.drawText(QRect(cx - 60, cy - 8, 120, 18), Qt::AlignCenter,
                     QString("%1/60 filled").arg(wheel->usedSlotCount()));
    if (selectedSlot < 0) return;
    const ClockWheelSlot& slot = wheel->slotForMinute(selectedSlot);
    // Minutes are padded to two digits, so minute 7 reads ":07" before the category name.
    painter.drawText(QRect(cx - 80, cy + 14, 160, 18), Qt::AlignCenter,
                     QString(":%1 %2")
                         .arg(selectedSlot, 2, 10, QChar('0'))
                         .arg(QString::fromUtf8(clockWheelCategoryName(slot.category))));
    if (slot.playlist.empty()) return;
    painter.setFont(sizedFont(base, 8));
    painter.drawText(QRect(cx - 80, cy + 32, 160, 16), Qt::AlignCenter, QString::fromStdString(slot.playlist));
}

void ClockWheelEditor::paintLegend(QPainter& painter) const {
    painter.setFont(sizedFont(font(), 8));
    const QFontMetrics metrics = painter.fontMetrics();
    int x = 10;
    for (int category = 1; category < kCategoryCount; ++category) {
        painter.fillRect(QRect(x, height() - 20, 10, 10), rgb(clockWheelCategoryColor(category)));
        const QString name = QString::fromUtf8(clockWheelCategoryName(category));
        painter.setPen(Qt::white);
        painter.drawText(QPoint(x + 14, height() - 11), name);
        // The step covers the 10 pixel swatch, a 4 pixel gap, the name and 8 pixels before the
        // next entry: a name 50 wide moves x by 72.
        x += metrics.horizontalAdvance(name) + 22;
    }
}

}  // namespace qln
