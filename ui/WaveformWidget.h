#pragma once

#include <QList>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <cstdint>

#include "ui/CueMarker.h"

namespace qln {

// The deck's view of the current item: a left click asks to seek to the
// time under the mouse, a right click sets a cue point there, the wheel
// zooms. While it holds no peaks (nothing computes them yet) it shows an
// overlay widget laid over its whole area instead; presses and wheel turns
// the overlay leaves unhandled act on the view.
//
// GUI thread only.
class WaveformWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr float kMinZoom = 1.0f;
    static constexpr float kMaxZoom = 32.0f;

    explicit WaveformWidget(QWidget* parent = nullptr);

    // Lays w over the view (reparented onto it) and keeps it sized to it.
    void setOverlayWidget(QWidget* w);
    void setDuration(int64_t ms);
    // Moves the playhead; while zoomed in, a playhead outside the visible
    // part brings the view back to it.
    void setPosition(int64_t ms);
    // Clamped to [1, 32]; keeps the view inside the item.
    void setZoom(float factor);
    void addCueMarker(const CueMarker& marker);
    void clearCueMarkers();
    // The item time under view x; 0 without a duration or a width.
    int64_t xToMs(int x) const;

    float zoomLevel() const { return zoom; }
    float viewStartFraction() const { return viewStart; }
    const QList<CueMarker>& markers() const { return cueMarkers; }
    QWidget* overlayWidget() const { return overlay; }

    QSize sizeHint() const override;

signals:
    void seekRequested(int64_t pos_ms);
    void cuePointSet(int64_t pos_ms);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVector<float> peaks;  // one amplitude per samplesPerPeak samples
    int sampleRate = 44100;
    int samplesPerPeak = 512;
    int64_t positionMs = 0;
    int64_t durationMs = 0;
    float zoom = 1.0f;
    float viewStart = 0.0f;  // fraction of the item at the left edge
    QList<CueMarker> cueMarkers;
    QPointer<QWidget> overlay;
};

}  // namespace qln
