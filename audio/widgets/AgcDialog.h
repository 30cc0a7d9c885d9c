#pragma once

#include <QDialog>
#include <QTimer>

#include <array>

#include "audio/Agc.h"

class QCheckBox;
class QLabel;
class QSlider;

namespace qln {

class MeterBar;

// The modal "AGC / Compressor / Limiter" dialog: nine sliders, the on/off
// switch and three live meters (input, gain reduction, output) that follow
// the stage's meters every 50 ms. It edits a copy of the stage's settings
// taken when it opens; only Apply installs the copy (Agc::setConfig, which
// publishes it to the audio thread) and emits configApplied. A slider moved
// by the user writes only its own setting, so a stored value the slider
// cannot show exactly (off its steps or beyond its range) is applied as it
// was unless its own slider is moved. Close, Escape and the window's close
// button discard the copy.
//
// Threads: GUI thread only; the meters read the stage's atomic meter fields,
// which the audio thread writes.
class AgcDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSliders = 9;
    static constexpr int kMeterIntervalMs = 50;

    explicit AgcDialog(Agc* agc, QWidget* parent = nullptr);
    ~AgcDialog() override;

    // "+0.0 dB", "-18.0 dB": one decimal, a plus sign from 0 up.
    static QString formatSignedDb(float db);
    // The dialog's copy, as Apply would install it (its switch is the check
    // box's state only once applied).
    const AgcConfig& pendingConfig() const { return config_; }

signals:
    void configApplied();

public slots:
    void onSliderChanged();
    void onApply();
    void onReset();
    void onMeterTick();

private:
    void syncControls();
    void updateLabels();
    void readSlider(int index);

    Agc* agc_;
    AgcConfig config_;
    QTimer meterTimer_;
    QCheckBox* enableCheck_ = nullptr;
    std::array<QSlider*, kSliders> sliders_{};
    std::array<QLabel*, kSliders> valueLabels_{};
    MeterBar* inputMeter_ = nullptr;
    MeterBar* reductionMeter_ = nullptr;
    MeterBar* outputMeter_ = nullptr;
};

}  // namespace qln
