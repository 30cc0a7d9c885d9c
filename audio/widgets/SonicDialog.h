#pragma once

#include <QDialog>

#include "audio/SonicEnhancer.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDial;
class QLabel;

namespace qln {

// The modal "Sonic Enhancer" dialog: three dials (lo contour, process,
// output level), the on/off switch and the six presets. It edits a copy of
// the enhancer's settings taken when it opens; only Apply hands the copy to
// the stage (SonicEnhancer::configure at the dialog's rate) and emits
// configApplied, so a value the dials cannot show exactly is applied as it
// was unless its dial is moved. Close, Escape and the window's close button
// discard the copy.
//
// Threads: GUI thread only, the thread that owns the stage's parameters.
class SonicDialog : public QDialog {
    Q_OBJECT
public:
    SonicDialog(SonicEnhancer* sonic, int sampleRate, QWidget* parent = nullptr);

    // The dialog's copy, as Apply would configure it.
    SonicConfig pendingConfig() const;

signals:
    void configApplied();

public slots:
    void onLoContourChanged(int value);
    void onProcessChanged(int value);
    void onOutputChanged(int value);
    void onPresetChanged(int index);
    void onApply();

private:
    QDial* addColumn(QBoxLayout* row, const QString& title, const QString& name, int min, int max, float value,
                     const QString& subtitle, QLabel** valueLabel);
    void updateLabels();
    void showCustom();

    SonicEnhancer* sonic_;
    int sampleRate_;
    SonicConfig config_;

    QCheckBox* enableCheck_ = nullptr;
    QComboBox* presetCombo_ = nullptr;
    QDial* loDial_ = nullptr;
    QDial* processDial_ = nullptr;
    QDial* outputDial_ = nullptr;
    QLabel* loValue_ = nullptr;
    QLabel* processValue_ = nullptr;
    QLabel* outputValue_ = nullptr;
};

}  // namespace qln
