#pragma once

#include <QDialog>

#include <array>

#include "audio/GraphicEq31.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;

namespace qln {

// The modal "31-Band Graphic EQ" dialog: a gain slider per band for the
// left, the right or both channels, with the link switch, the presets and a
// "Flat" button. It edits a copy of the stage's switch and 2 x 31 gains taken
// when it opens; only Apply hands them to the stage (in one step, through the
// stage's own publication to the audio thread) and emits configApplied.
// Close, Escape and the window's close button discard the copy.
//
// Threads: GUI thread only, the thread that owns the stage's parameters.
class Eq31Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Eq31Dialog(GraphicEq31* eq, QWidget* parent = nullptr);

    // The dialog's copy of one gain (channel 0 left, 1 right).
    float gain(int channel, int band) const;
    bool eqEnabled() const { return enabled_; }
    // The text of a band's frequency label ("20", "31.5", "1k", "1.25k").
    static QString frequencyLabel(float hz);

signals:
    void configApplied();

public slots:
    void onSliderChanged(int value);
    void onChannelChanged();
    void onPresetChanged(int index);
    void onFlatClicked();
    void onLinkToggled(bool checked);
    void onApply();

private:
    // The channel whose gains the sliders show: 1 for "Right", else 0.
    int viewedChannel() const;
    // Sets band's gain from the sliders' view: the viewed channel, and the
    // other one too with "Both" or with the link on.
    void setViewedGain(int band, float gainDb);
    void refreshLabels();
    void showCustom();

    GraphicEq31* eq_;
    bool enabled_;
    std::array<std::array<float, GraphicEq31::kBands>, 2> gains_{};

    QCheckBox* enableCheck_ = nullptr;
    QRadioButton* bothRadio_ = nullptr;
    QRadioButton* leftRadio_ = nullptr;
    QRadioButton* rightRadio_ = nullptr;
    QCheckBox* linkCheck_ = nullptr;
    QComboBox* presetCombo_ = nullptr;
    std::array<QSlider*, GraphicEq31::kBands> sliders_{};
    std::array<QLabel*, GraphicEq31::kBands> valueLabels_{};
    std::array<QLabel*, GraphicEq31::kBands> freqLabels_{};
};

}  // namespace qln
