#pragma once

#include <QDialog>

#include <array>

#include "audio/ParametricEq.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace qln {

class EqCurveWidget;

// The modal "10-Band Parametric EQ" dialog: a gain slider per band, the
// presets and a live response curve. It edits a copy of the stage's switch
// and bands taken when it opens; only Apply hands the copy to the stage (in
// one step, through the stage's own publication to the audio thread) and
// emits configApplied. Close, Escape and the window's close button discard
// the copy.
//
// Threads: GUI thread only, the thread that owns the stage's parameters.
class EqDialog : public QDialog {
    Q_OBJECT
public:
    EqDialog(ParametricEq* eq, int sampleRate, QWidget* parent = nullptr);

    // The dialog's copy, as Apply would install it.
    const std::array<EqBand, ParametricEq::kBands>& bands() const { return bands_; }
    bool eqEnabled() const { return enabled_; }

signals:
    void configApplied();

public slots:
    void onSliderChanged(int band_index);
    void onPresetSelected(int index);
    void onApply();
    void onReset();

private:
    void syncSliders();
    void updateCurve();

    ParametricEq* eq_;
    int sampleRate_;
    std::array<EqBand, ParametricEq::kBands> bands_;
    bool enabled_;

    QCheckBox* enableCheck_ = nullptr;
    QComboBox* presetCombo_ = nullptr;
    EqCurveWidget* curve_ = nullptr;
    std::array<QLabel*, ParametricEq::kBands> nameLabels_{};
    std::array<QSlider*, ParametricEq::kBands> sliders_{};
    std::array<QLabel*, ParametricEq::kBands> valueLabels_{};
    QPushButton* applyButton_ = nullptr;
};

}  // namespace qln
