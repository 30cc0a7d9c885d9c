/*
 * Maps between view pixels and item time for a zoomable view, and reports clicks as times. The
 * visible part is held as zoom and viewStart: it spans 1/zoom of the item from the fraction
 * viewStart. setZoom and setPosition both clamp viewStart to keep that span inside the item, and
 * xToMs relies on it when a press is turned into a signal.
 */
#include "ui/WaveformWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace qln {

namespace {
constexpr float kZoomInStep = 1.2f;
constexpr float kZoomOutStep = 0.8f;
// Where a playhead that left the zoomed view lands, as a share of the view.
constexpr float kPlayheadLead = 0.25f;
}  // namespace

WaveformWidget::WaveformWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(48);
    setMouseTracking(true);
}

QSize WaveformWidget::sizeHint() const {
    return {400, 64};
}

void WaveformWidget::setOverlayWidget(QWidget* w) {
    overlay = w;
    if (!w) return;
    w->setParent(this);
    w->setGeometry(rect());
    w->raise();
    // Must follow setParent, which hides the widget.
    w->setVisible(peaks.isEmpty());
}

void WaveformWidget::setDuration(int64_t ms) {
    durationMs = ms;
    update();
}

void WaveformWidget::setPosition(int64_t ms) {
    positionMs = ms;
    if (zoom > 1.0f && durationMs > 0) {
        const float f = float(ms) / float(durationMs);
        const float visible = 1.0f / zoom;
        // At zoom 4 a quarter is visible: from viewStart 0.25, a playhead at 0.6 is past 0.5, so
        // the view moves to 0.6 - 0.0625 = 0.5375.
        if (f < viewStart || f > viewStart + visible)
            viewStart = std::clamp(f - visible * kPlayheadLead, 0.0f, 1.0f - visible);
    }
    update();
}

void WaveformWidget::setZoom(float factor) {
    zoom = std::clamp(factor, kMinZoom, kMaxZoom);
    // Zooming out must not leave the view reaching past the item's end,
    // where a click would ask for a time the item does not have.
    viewStart = std::clamp(viewStart, 0.0f, 1.0f - 1.0f / zoom);
    update();
}

void WaveformWidget::addCueMarker(const CueMarker& marker) {
    cueMarkers.append(marker);
    update();
}

void WaveformWidget::clearCueMarkers() {
    cueMarkers.clear();
    update();
}

// With width 400, zoom 2, viewStart 0.5 and 200000 ms, x 100 gives 0.25 * 0.5 + 0.5 = 0.625, or
// 125000 ms.
int64_t WaveformWidget::xToMs(int x) const {
    if (width() <= 0 || durationMs <= 0) return 0;
    const float fraction = float(x) / float(width()) * (1.0f / zoom) + viewStart;
    return int64_t(float(durationMs) * fraction);
}

void WaveformWidget::mousePressEvent(QMouseEvent* event) {
    const int x = int(event->position().x());
    if (event->button() == Qt::LeftButton)
        emit seekRequested(xToMs(x));
    else if (event->button() == Qt::RightButton)
        emit cuePointSet(xToMs(x));
}

void WaveformWidget::wheelEvent(QWheelEvent* event) {
    setZoom(zoom * (event->angleDelta().y() > 0 ? kZoomInStep : kZoomOutStep));
}

void WaveformWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(26, 26, 46));
    if (peaks.isEmpty() && !overlay) {
        p.setPen(QColor(96, 96, 96));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("No waveform data"));
    }
}

void WaveformWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it is resized by hand; the QPointer reads null once the
    // widget is deleted.
    if (overlay) overlay->setGeometry(rect());
}

}  // namespace qln
