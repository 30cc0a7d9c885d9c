/*
 * Paints a two-part clock in two layers. The widget itself draws the rounded outline, while an
 * opaque child, painted through an event filter, holds the parts that change. A timer updates the
 * child alone, and each paint takes a fresh reading: the time source gives a moment, which is
 * converted to the chosen zone and formatted. The context menu replaces that zone. Both layers
 * draw in the widget's coordinates with the same gradient, so they meet without a visible edge.
 */
#include "broadcast/widgets/BroadcastClock.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace qln {

namespace {

const QColor kRule(60, 72, 96);

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Draws `text` centred in `area`: a soft shadow one pixel down and right, then
// the text with a vertical gradient over the clock's face.
void drawEngraved(QPainter& painter, const QRectF& area, const QRectF& face, const QString& text, const QColor& shadow,
                  const QColor& top, const QColor& middle, const QColor& bottom) {
    painter.setPen(shadow);
    painter.drawText(area.translated(1, 1), Qt::AlignCenter, text);
    // The gradient spans the whole face and not the glyphs, so a letter takes its colour from the
    // height it stands at.
    QLinearGradient gradient(face.topLeft(), face.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(0.5, middle);
    gradient.setColorAt(1, bottom);
    painter.setPen(QPen(QBrush(gradient), 1));
    painter.drawText(area, Qt::AlignCenter, text);
}

// The clock face's background, top to bottom of its outline.
QLinearGradient faceGradient(const QRectF& r) {
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    face.setColorAt(0, QColor(20, 30, 48));
    face.setColorAt(0.5, QColor(13, 21, 38));
    face.setColorAt(1, QColor(20, 30, 48));
    return face;
}

}  // namespace

const std::vector<BroadcastClock::ZoneEntry>& BroadcastClock::clockZones() {
    // Built on the first call and kept from then on. The stored menu choice is an index into this
    // list and starts at 0, so Local has to stay first.
    static const std::vector<ZoneEntry> zones = {
        {QStringLiteral("Local"), QByteArray()},
        {QStringLiteral("UTC"), QByteArrayLiteral("UTC")},
        {QStringLiteral("US Eastern"), QByteArrayLiteral("America/New_York")},
        {QStringLiteral("US Central"), QByteArrayLiteral("America/Chicago")},
        {QStringLiteral("US Mountain"), QByteArrayLiteral("America/Denver")},
        {QStringLiteral("US Pacific"), QByteArrayLiteral("America/Los_Angeles")},
        {QStringLiteral("UK (London)"), QByteArrayLiteral("Europe/London")},
        {QStringLiteral("EU Central"), QByteArrayLiteral("Europe/Berlin")},
        {QStringLiteral("Tokyo"), QByteArrayLiteral("Asia/Tokyo")},
        {QStringLiteral("Sydney"), QByteArrayLiteral("Australia/Sydney")},
    };
    return zones;
}

QTimeZone BroadcastClock::zoneOf(const ZoneEntry& entry) {
    return entry.ianaId.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(entry.ianaId);
}

BroadcastClock::BroadcastClock(QWidget* parent) : QWidget(parent), zone(QTimeZone::systemTimeZone()) {
    setToolTip(QStringLiteral("Broadcast Clock \u2014 right-click to change timezone"));
    setCursor(Qt::PointingHandCursor);
    face = new QWidget(this);
    // Tells Qt that the face fills all its pixels, so the clock behind it need not be redrawn on a
    // tick. In return paintFace must cover the whole face.
    face->setAttribute(Qt::WA_OpaquePaintEvent);
    // The mouse passes through to the clock, which has the context menu, the tooltip and the
    // cursor.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The filter lets the clock paint this plain widget without a subclass for it.
    face->installEventFilter(this);
    repaintTimer = new QTimer(this);
    connect(repaintTimer, &QTimer::timeout, face, qOverload<>(&QWidget::update));
    repaintTimer->start(kRepaintMs);
}

void BroadcastClock::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
    face->update();
}

QRectF BroadcastClock::outline() const {
    // One pixel is left on each side so that the antialiased border is not cut off at the widget's
    // edge.
    return QRectF(rect()).adjusted(1, 1, -1, -1);
}

void BroadcastClock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Inside the outline's border and clear of its rounded corners.
    face->setGeometry(rect().adjusted(3, 3, -3, -3));
}

bool BroadcastClock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == face && event->type() == QEvent::Paint) {
        QPainter painter(face);
        // Moves the origin from the face's corner back to the clock's. With the face at (3, 3) the
        // painter shifts by (-3, -3), and paintFace can use the same outline as paintEvent.
        painter.translate(-face->pos());
        paintFace(painter);
        // Stops the event here, so the face's own paint handler does not run after this one.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

BroadcastClock::Reading BroadcastClock::reading() const {
    const QDateTime now = timeSource ? timeSource() : QDateTime::currentDateTime();
    const QDateTime shown = now.toTimeZone(zone);
    const QTime t = shown.time();
    // The blink is read from the time and not toggled by the timer, so a late or skipped repaint
    // cannot put it out of step.
    const QString sep = t.msec() < 500 ? QStringLiteral(":") : QStringLiteral(" ");
    // Hours 0 and 12 both leave a remainder of 0 and are shown as 12: 00:05 becomes 12:05 AM, and
    // 13:05 becomes 1:05 PM.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;

    Reading r;
    r.time24 =
        QStringLiteral("%1%2%3%4%5").arg(twoDigits(t.hour()), sep, twoDigits(t.minute()), sep, twoDigits(t.second()));
    // The hour is padded with a space, so the text has as many characters at 9:59 as at 10:00 and
    // keeps its place in a monospaced font.
    r.time12 = QStringLiteral("%1%2%3 %4")
                   .arg(QStringLiteral("%1").arg(hour12, 2, 10, QLatin1Char(' ')), sep, twoDigits(t.minute()),
                        t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    // The abbreviation is asked for at the shown moment because it can change with daylight saving
    // time.
    r.zoneLabel = zone == QTimeZone::systemTimeZone() ? QStringLiteral("LOCAL") : zone.abbreviation(shown);
    return r;
}

QString BroadcastClock::timeFontFamily() {
    // Font matching substitutes a missing family silently, so ask the
    // database whether the face itself is there.
    return QFontDatabase::hasFamily(QStringLiteral("Consolas")) ? QStringLiteral("Consolas")
                                                                : QStringLiteral("Courier New");
}

QSize BroadcastClock::sizeHint() const {
    return {230, 24};
}

QSize BroadcastClock::minimumSizeHint() const {
    return {180, 20};
}

void BroadcastClock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(faceGradient(outline()));
    painter.setPen(QPen(kRule, 1));
    painter.drawRoundedRect(outline(), 4, 4);
}

void BroadcastClock::paintFace(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = outline();
    // Fills the entire face, as its opaque attribute demands. The gradient runs over the outline
    // and not over the smaller face, which makes it continue the one from paintEvent.
    painter.fillRect(face->geometry(), faceGradient(r));

    const Reading now = reading();

    QFont font(timeFontFamily());
    font.setStyleHint(QFont::TypeWriter);  // a monospaced stand-in where neither face exists
    // A font's pixel size must be above zero, which the product would not be on a very flat
    // widget. At the hinted height of 24 the outline is 22 high and the text 13 pixels.
    font.setPixelSize(qMax(1, int(r.height() * 0.62)));
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    painter.setFont(font);

    // At the hinted width of 230 the outline is 228 wide, which puts the rule at about 119.6. The
    // text areas end 4 pixels short of it on either side.
    const qreal x = r.left() + r.width() * 0.52;
    painter.setPen(QPen(kRule, 1));
    painter.drawLine(QPointF(x, r.top() + 3), QPointF(x, r.bottom() - 3));
    const QRectF left(r.left(), r.top(), x - 4 - r.left(), r.height());
    const QRectF right(x + 4, r.top(), r.right() - (x + 4), r.height());

    drawEngraved(painter, left, r, now.time24, QColor(0, 64, 128, 100), QColor(64, 224, 255), QColor(14, 165, 233),
                 QColor(56, 189, 248));
    drawEngraved(painter, right, r, now.time12, QColor(96, 64, 16, 100), QColor(255, 208, 96), QColor(232, 168, 56),
                 QColor(196, 149, 106));

    font.setPixelSize(qMax(1, int(r.height() * 0.28)));
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(QColor(90, 120, 154));
    painter.drawText(r.adjusted(0, 0, 0, -1), Qt::AlignHCenter | Qt::AlignBottom, now.zoneLabel);
}

void BroadcastClock::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setStyleSheet(
        QStringLiteral("QMenu { background: #1A2030; color: #C8D8E8; border: 1px solid #3C4860; }"
                       "QMenu::item:selected { background: #0EA5E9; color: #FFFFFF; }"));
    auto* group = new QActionGroup(&menu);
    group->setExclusive(true);
    const auto& zones = clockZones();
    for (int i = 0; i < int(zones.size()); ++i) {
        QAction* action = menu.addAction(zones[i].label);
        action->setCheckable(true);
        action->setChecked(i == zoneEntry);
        // A zone the system has no data for would silently show UTC.
        action->setEnabled(zoneOf(zones[i]).isValid());
        // The list position travels with the action, so the choice need not be matched by its
        // label.
        action->setData(i);
        group->addAction(action);
    }
    // exec runs its own event loop, so the clock goes on ticking behind the open menu. It returns
    // null when the menu is dismissed, and the zone then stays as it was.
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen) return;
    zoneEntry = chosen->data().toInt();
    zone = zoneOf(zones[zoneEntry]);
    update();
}

}  // namespace qln
