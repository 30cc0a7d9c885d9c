#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;
class QTimer;

namespace qln {

// The studio clock in the window's menu-bar corner: the time in a 24-hour and
// a 12-hour form side by side, for a time zone the user picks from its context
// menu, with the zone named underneath ("LOCAL" for the system's own zone).
// The colons show during the first half of each second only. It repaints from
// its own 500 ms timer; the chosen zone lives only as long as the widget.
// What changes (the times and the zone) is drawn on an opaque inner face, so
// each tick repaints that alone and not the menu bar behind the clock's
// rounded corners.
//
// The time comes from a replaceable source (the system clock by default), so
// what it shows can be set for any moment.
//
// GUI thread only.
class BroadcastClock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRepaintMs = 500;

    using TimeSource = std::function<QDateTime()>;

    // One entry of the zone menu. An empty id stands for the system's zone.
    struct ZoneEntry {
        QString label;
        QByteArray ianaId;
    };
    // The zone menu's entries, in menu order.
    static const std::vector<ZoneEntry>& clockZones();
    // The zone an entry selects; invalid when the system has no data for it.
    static QTimeZone zoneOf(const ZoneEntry& entry);

    // What the clock shows for the source's current moment.
    struct Reading {
        QString time24;     // "13:05:09", colons as spaces in the second half of a second
        QString time12;     // " 1:05 PM"
        QString zoneLabel;  // "LOCAL" or the zone's abbreviation at that moment
    };

    explicit BroadcastClock(QWidget* parent = nullptr);

    // Replaces the time source (nullptr: the system clock) and repaints.
    void setTimeSource(TimeSource source);
    Reading reading() const;
    QTimeZone currentZone() const { return zone; }

    // The family the times are drawn in: Consolas, or Courier New on a system
    // without it.
    static QString timeFontFamily();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Paints the inner face.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The clock's rounded outline.
    QRectF outline() const;
    // Draws the times, the rule between them and the zone, on the face's
    // background, in the clock's own coordinates.
    void paintFace(QPainter& painter) const;

    QWidget* face = nullptr;
    QTimer* repaintTimer = nullptr;
    QTimeZone zone;
    int zoneEntry = 0;  // the menu entry last chosen, ticked in the menu
    TimeSource timeSource;
};

}  // namespace qln
