#pragma once

#include <QWidget>

#include <array>

#include "audio/ParametricEq.h"

namespace qln {

// The response curve of ten equaliser bands, 20 Hz to 20 kHz on a
// logarithmic axis and -18..+18 dB over the height. It draws what the bands
// would give once applied to the stage: the stage's own filter design, with
// its ranges, is what it evaluates.
//
// Threads: GUI thread only.
class EqCurveWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSpanDb = 36.0;  // the height covers -18..+18 dB

    explicit EqCurveWidget(QWidget* parent = nullptr);

    // The bands and rate to draw; the caller repaints with update().
    void setBands(const std::array<EqBand, ParametricEq::kBands>& bands, int sampleRate);
    const std::array<EqBand, ParametricEq::kBands>& bands() const { return bands_; }
    int sampleRate() const { return sampleRate_; }

    // The response in dB at freqHz of the enabled bands with a gain and a
    // known type.
    double responseDb(double freqHz) const;
    // The frequency of pixel column `column` of `width`, and the row a dB
    // value is drawn at in a widget `height` pixels high.
    static double frequencyAt(int column, int width);
    static int rowFor(double db, int height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<EqBand, ParametricEq::kBands> bands_{};
    int sampleRate_ = 44100;
};

}  // namespace qln
