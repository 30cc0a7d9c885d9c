#pragma once

#include <QWidget>

namespace qln {

class ClockWheel;

// Paints one clock wheel as a circular dial of 60 one-minute wedges coloured
// by category, with the wheel's name, how many minutes are planned and the
// selected minute in the middle and a legend of the categories below. A press
// selects the minute in its direction from the centre; a right press also
// opens a menu that sets that minute's category or playlist.
//
// The wheel is not owned: it is an element of the scheduler's wheel list and
// edits go straight into it. Whoever changes that list points the editor
// afresh (setWheel) before it next paints or takes a press.
//
// GUI thread only.
class ClockWheelEditor : public QWidget {
    Q_OBJECT

public:
    explicit ClockWheelEditor(QWidget* parent = nullptr);
    ~ClockWheelEditor() override;

    // Shows `wheel` (or none), clears the selection and repaints.
    void setWheel(ClockWheel* wheel);
    ClockWheel* currentWheel() const { return wheel; }
    // The selected minute 0..59, or -1.
    int selectedMinute() const { return selectedSlot; }

    // The minute of the hour in the direction of `offset` from the centre
    // (minute 0 straight up, clockwise); the distance does not matter.
    static int minuteInDirection(int dx, int dy);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // After every change the editor makes to a slot.
    void wheelModified();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showSlotMenu(int minute, const QPoint& globalPos);
    void paintFace(QPainter& painter, int cx, int cy, int r) const;
    void paintSlots(QPainter& painter, int cx, int cy, int r) const;
    void paintCentre(QPainter& painter, int cx, int cy) const;
    void paintLegend(QPainter& painter) const;

    ClockWheel* wheel = nullptr;
    int selectedSlot = -1;
};

}  // namespace qln
