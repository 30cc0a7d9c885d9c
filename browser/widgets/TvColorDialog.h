#pragma once

#include <QDialog>

#include "browser/VideoAdjustments.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace qln {

// A small non-modal dialog with four sliders (brightness, contrast,
// saturation, hue) for the video picture. It keeps its own copy of the
// values and reports every change by the user, and a reset, through
// adjustmentsChanged; setAdjustments shows values without reporting them.
// Closing only hides it, so the player reuses one dialog.
//
// Threads: GUI thread only.
class TvColorDialog : public QDialog {
    Q_OBJECT
public:
    explicit TvColorDialog(QWidget* parent = nullptr);
    ~TvColorDialog() override;

    void setAdjustments(const VideoAdjustments& adj);
    VideoAdjustments currentAdjustments() const { return adjustments; }

signals:
    void adjustmentsChanged(qln::VideoAdjustments adj);

private slots:
    void onSliderChanged();
    void onReset();

private:
    void buildUi();
    QSlider* addSliderRow(QGridLayout* grid, int row, const QString& caption, QLabel*& valueLabel, int minimum,
                          int maximum, int start);
    void syncControls();
    void writeLabels();

    VideoAdjustments adjustments;
    QSlider* brightnessSlider = nullptr;
    QSlider* contrastSlider = nullptr;
    QSlider* saturationSlider = nullptr;
    QSlider* hueSlider = nullptr;
    QLabel* brightnessValueLabel = nullptr;
    QLabel* contrastValueLabel = nullptr;
    QLabel* saturationValueLabel = nullptr;
    QLabel* hueValueLabel = nullptr;
    QPushButton* resetButton = nullptr;
    bool updating = false;
};

}  // namespace qln
