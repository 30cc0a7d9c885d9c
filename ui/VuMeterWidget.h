#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace qln {

// Two horizontal level bars (left, right) in dB from -60 to 0 with falling
// peak markers. The window feeds it the engine's levels through setLevels;
// a 50 ms timer lowers the peak markers while the meter is visible, and
// idles once they have come down to the levels.
// GUI thread only.
class VuMeterWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr float kFloorDb = -60.0f;
    static constexpr int kDecayIntervalMs = 50;

    explicit VuMeterWidget(QWidget* parent = nullptr);

    // Levels are clamped to [-60, 0]; a value that is not a number reads as
    // silence. A level above a channel's peak raises the peak.
    void setLevels(float leftDb, float rightDb);

    // One tick of the peak decay (what decayTimer runs): each peak more than
    // 0.1 dB above its level falls 0.5 dB; nothing happens while hidden.
    void decayPeaks();

    float leftLevel() const { return leftDb; }
    float rightLevel() const { return rightDb; }
    float leftPeak() const { return leftPeakDb; }
    float rightPeak() const { return rightPeakDb; }
    bool isDecaying() const { return decayTimer.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The two bars with their peak markers and the scale's ticks: all that a
    // new level or a falling peak can repaint (the labels and the scale's
    // figures stay as drawn).
    QRect barsRect() const;
    // Where each bar's fill ends and its peak marker stands, in pixels from
    // the bars' left edge: what a frame shows of the levels.
    struct BarPixels {
        int fill[2];
        int peak[2];
    };
    BarPixels barPixels() const;
    // Repaints the parts of the bars that differ from what `before` showed:
    // nothing when the levels moved less than a pixel.
    void repaintChanged(const BarPixels& before);
    // Draws one bar's look when full (lit) or empty into the cached
    // pixmaps, for bars of this size; a frame then only copies parts of them.
    void renderBars(const QSize& size);
    // Starts the decay timer when a peak stands above its level.
    void wakeDecay();

    float leftDb = kFloorDb;
    float rightDb = kFloorDb;
    float leftPeakDb = kFloorDb;
    float rightPeakDb = kFloorDb;
    bool showPeaks = true;
    QTimer decayTimer;
    QPixmap litBar;
    QPixmap unlitBar;
};

}  // namespace qln
