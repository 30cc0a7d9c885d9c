#pragma once

#include <QWidget>

namespace qln {

// One vertical level meter of the AGC dialog on a -60..0 dB scale: the input
// and output meters stand on the bottom with a held peak line, the gain
// reduction meter hangs from 0 dB at the top and is empty at rest.
//
// Threads: GUI thread only.
class MeterBar : public QWidget {
    Q_OBJECT
public:
    enum Kind { Input = 0, GainReduction = 1, Output = 2 };
    static constexpr float kFloorDb = -60.0f;
    // How many level updates a new peak's line stays up.
    static constexpr int kPeakHoldTicks = 40;

    explicit MeterBar(int kind, QWidget* parent = nullptr);

    // One meter update: the level clamped to -60..0 dB (a NaN reads as the
    // floor). A level above the held peak becomes the new peak, held for
    // kPeakHoldTicks updates; then the peak falls to the current level.
    void setLevel(float db);

    int kind() const { return kind_; }
    float levelDb() const { return levelDb_; }
    float peakDb() const { return peakDb_; }
    int peakHold() const { return peakHold_; }
    // Where a dB value sits on the scale, from 0 (-60 dB) to 1 (0 dB).
    static float fraction(float db);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int kind_;
    float levelDb_ = kFloorDb;
    float peakDb_ = kFloorDb;
    int peakHold_ = 0;
};

}  // namespace qln
