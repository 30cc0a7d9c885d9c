#pragma once

#include <QRectF>
#include <QWidget>

#include <array>
#include <cstdint>

#include "plugins/crossfader/Curve.h"

namespace qn7xf {

// The crossfader's settings widget: a fader with a draggable cap between the
// deck badges, the two gains as dB bars, a graph of the selected curve with
// the operating point and a row of nine curve buttons, all painted in code.
// GUI thread only. In reverse mode everything shows 1 - position, and pointer
// input is mirrored too, so the cap follows the pointer.
class CrossfaderWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(float position READ position WRITE setPosition NOTIFY positionChanged)

public:
    explicit CrossfaderWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    float position() const { return position_; }
    int32_t curve() const { return curve_; }
    bool reversed() const { return reversed_; }
    bool dragging() const { return dragging_; }

    // The layout, for tests and painting.
    const QRectF& graphRect() const { return graphRect_; }
    const QRectF& selectorRect() const { return selectorRect_; }
    const QRectF& trackRect() const { return trackRect_; }
    const QRectF& levelRectA() const { return levelRectA_; }
    const QRectF& levelRectB() const { return levelRectB_; }
    float travelStart() const { return travelStart_; }
    float travelEnd() const { return travelEnd_; }
    // The x of the cap's centre for the shown position.
    float capX() const;
    // The text of a level bar for `gain`: "-3.0 dB", "-∞ dB".
    static QString levelText(float gain);

public slots:
    void setPosition(float pos);
    void setCurve(int curve);
    void setCurve(qn7xf::Curve curve);
    void setReversed(bool rev);
    void resetCenter();

signals:
    void positionChanged(float pos);
    void curveChanged(int curve_index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void relayout();
    void rebuildCurveCache();
    float positionFromX(float x) const;
    // The position to store for a pointer at `x`: mirrored in reverse mode.
    float pointerPosition(float x) const;
    // The position shown: 1 - position in reverse mode.
    float shownPosition() const { return reversed_ ? 1.0f - position_ : position_; }

    void paintBackground(class QPainter& p);
    void paintHeader(QPainter& p);
    void paintDeckBadges(QPainter& p);
    void paintTrack(QPainter& p);
    void paintCap(QPainter& p);
    void paintGraph(QPainter& p);
    void paintSelector(QPainter& p);
    void paintLevelBars(QPainter& p);

    float position_ = 0.5f;
    int32_t curve_ = ConstantPower;
    bool reversed_ = false;
    bool dragging_ = false;
    std::array<float, 256> gainA{};
    std::array<float, 256> gainB{};

    QRectF headerRect_;
    QRectF panelRect_;
    QRectF trackRect_;
    QRectF capRect_;
    QRectF badgeRectA_;
    QRectF badgeRectB_;
    QRectF levelRectA_;
    QRectF levelRectB_;
    QRectF graphRect_;
    QRectF selectorRect_;
    float travelStart_ = 30.0f;
    float travelEnd_ = 30.0f;
};

}  // namespace qn7xf
