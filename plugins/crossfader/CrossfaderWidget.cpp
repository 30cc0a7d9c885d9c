/*
 * Holds the fader's position, curve and direction, and turns mouse and wheel input into changes of
 * them. Input ends in setPosition() or setCurve(), which check the value, schedule a repaint and
 * emit a signal only on a real change. The rectangles set by relayout() serve the hit tests as
 * well, so it has to run after each size change.
 */
#include "plugins/crossfader/CrossfaderWidget.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qn7xf {

CrossfaderWidget::CrossfaderWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 320);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(true);
    // Tells Qt not to clear the background first, so painting has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    rebuildCurveCache();
    relayout();
}

QSize CrossfaderWidget::sizeHint() const {
    return QSize(620, 400);
}

QSize CrossfaderWidget::minimumSizeHint() const {
    return QSize(480, 320);
}

float CrossfaderWidget::capX() const {
    return travelStart_ + (travelEnd_ - travelStart_) * shownPosition();
}

void CrossfaderWidget::setPosition(float pos) {
    // NaN would pass through std::clamp and compare unequal to everything, so it has to be stopped
    // before it is stored.
    if (std::isnan(pos)) return;
    pos = std::clamp(pos, 0.0f, 1.0f);
    // An unchanged value emits nothing, which ends the loop when a slot sets the same position
    // again.
    if (qFuzzyCompare(pos, position_) || pos == position_) return;
    position_ = pos;
    update();
    emit positionChanged(position_);
}

void CrossfaderWidget::setCurve(int curve) {
    if (curve == curve_ || curve < 0 || curve >= kCurveCount) return;
    curve_ = curve;
    // The cached gains belong to curve_, so they are rebuilt after it changes and before the
    // repaint is scheduled.
    rebuildCurveCache();
    update();
    emit curveChanged(curve_);
}

void CrossfaderWidget::setCurve(Curve curve) {
    setCurve(int(curve));
}

void CrossfaderWidget::setReversed(bool rev) {
    if (rev == reversed_) return;
    reversed_ = rev;
    update();
    emit positionChanged(position_);
}

void CrossfaderWidget::resetCenter() {
    setPosition(0.5f);
}

void CrossfaderWidget::rebuildCurveCache() {
    for (size_t i = 0; i < gainA.size(); ++i) {
        // Index 0 stands for position 0 and index 255 for position 1.
        const auto [a, b] = curveGains(float(i) / 255.0f, curve_);
        gainA[i] = a;
        gainB[i] = b;
    }
}

void CrossfaderWidget::relayout() {
    const qreal w = width();
    const qreal h = height();
    headerRect_ = QRectF(0.5, 0.5, w - 1, 36);
    panelRect_ = QRectF(16, 42, w - 32, 50);
    trackRect_ = QRectF(30, 61, w - 60, 12);
    capRect_ = QRectF(0, 46, 28, 42);
    travelStart_ = 30.0f;
    travelEnd_ = float(w - 30);
    badgeRectA_ = QRectF(3, 49, 30, 36);
    badgeRectB_ = QRectF(w - 33, 49, 30, 36);
    // Two equal bars with margins of 16 and a gap of 10: at width 620 each is 289 wide, the left
    // from 16 to 305 and the right from 315 to 604.
    const qreal bar = (w - 42) / 2;
    levelRectA_ = QRectF(16, 97, bar, 24);
    levelRectB_ = QRectF(26 + bar, 97, bar, 24);
    // The graph takes the height left over, and the selector hangs from its bottom edge. At height
    // 400 the graph is 258 - 32 = 226 high and ends at 356, and the selector runs from 362 to 388.
    graphRect_ = QRectF(16, 130, w - 32, std::max<qreal>(80, h - 142) - 32);
    selectorRect_ = QRectF(16, graphRect_.bottom() + 6, w - 32, 26);
}

void CrossfaderWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

float CrossfaderWidget::positionFromX(float x) const {
    const float travel = travelEnd_ - travelStart_;
    // Guards the division when the widget is too narrow to have any travel; the centre is returned
    // then.
    if (!(travel > 0.0f)) return 0.5f;
    return std::clamp((x - travelStart_) / travel, 0.0f, 1.0f);
}

float CrossfaderWidget::pointerPosition(float x) const {
    const float q = positionFromX(x);
    // Undoes the mirroring of the cap. At width 620 the travel runs from 30 to 590, so x = 170
    // gives 140 / 560 = 0.25, or 0.75 in reverse mode.
    return reversed_ ? 1.0f - q : q;
}

void CrossfaderWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (selectorRect_.contains(at)) {
        const qreal slot = selectorRect_.width() / kCurveCount;
        if (slot <= 0) return;
        const int index = int((at.x() - selectorRect_.left()) / slot);
        // contains() includes the right edge, where the division can give kCurveCount itself, so
        // the index is checked again.
        if (index >= 0 && index < kCurveCount) setCurve(index);
        return;
    }
    // A press anywhere outside the selector moves the cap there and starts a drag, not only a
    // press on the cap.
    dragging_ = true;
    setPosition(pointerPosition(float(at.x())));
    setCursor(Qt::SizeHorCursor);
    update();
}

void CrossfaderWidget::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking delivers moves with no button held as well; those must not move the fader.
    if (!dragging_) return;
    setPosition(pointerPosition(float(event->position().x())));
}

void CrossfaderWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    setCursor(Qt::ArrowCursor);
    update();
}

void CrossfaderWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    resetCenter();
}

void CrossfaderWidget::wheelEvent(QWheelEvent* event) {
    const float step = (event->modifiers() & Qt::ShiftModifier) ? 0.002f : 0.02f;
    // Up moves the cap towards deck A; in reverse mode the cap shows
    // 1 - position, so the stored position moves the other way.
    // (Some systems turn a Shift+wheel into a horizontal one.)
    const QPoint delta = event->angleDelta();
    const bool towardsA = (delta.y() != 0 ? delta.y() : delta.x()) > 0;
    // Reverse mode flips the direction: from 0.5, one step up gives 0.48 normally and 0.52 in
    // reverse.
    const bool decrease = towardsA != reversed_;
    setPosition(std::clamp(position_ + (decrease ? -step : step), 0.0f, 1.0f));
    event->accept();
}

}  // namespace qn7xf
