/*
 * Keeps the band gains being edited in bands_, which the sliders, the presets and Reset change and
 * which the curve and Apply read. Moving a slider writes one gain into the array; a preset or
 * Reset goes the other way, changing the array first and then setting the sliders from it with
 * their signals blocked. Both directions end in updateCurve(). The stage is read in the
 * constructor and written only in onApply().
 */
#include "audio/widgets/EqDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "audio/widgets/DspDialogSupport.h"
#include "audio/DspLimits.h"
#include "audio/widgets/EqCurveWidget.h"

namespace qln {

namespace {

// The combo's entries after "(Custom)", in the order of the stage's preset keys.
const char* const kPresetNames[] = {"Flat", "Classic Rock", "Country", "Modern Rock", "Broadcast", "Spoken Word"};

// The sliders count tenths of a dB.
constexpr double kStepsPerDb = 10.0;
// 480 tenths, so a slider runs from -48.0 to +48.0 dB.
constexpr int kSliderRange = 480;

}  // namespace

// Reads eq at once and keeps the raw pointer for onApply(), so eq must not be null and must still
// exist when Apply is pressed. The rate is sanitised once here, before the curve and the presets
// use it.
EqDialog::EqDialog(ParametricEq* eq, int sampleRate, QWidget* parent)
    : QDialog(parent),
      eq_(eq),
      sampleRate_(dsp_limits::sanitizeRate(sampleRate)),
      bands_(eq->bands()),
      enabled_(eq->enabled()) {
    setWindowTitle(QStringLiteral("10-Band Parametric EQ"));
    setMinimumWidth(650);

    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    enableCheck_ = new QCheckBox(QStringLiteral("Enable EQ"), this);
    enableCheck_->setObjectName(QStringLiteral("enableCheck"));
    enableCheck_->setChecked(enabled_);
    connect(enableCheck_, &QCheckBox::toggled, this, [this](bool on) { enabled_ = on; });
    top->addWidget(enableCheck_);
    top->addStretch();
    top->addWidget(new QLabel(QStringLiteral("Preset:"), this));
    presetCombo_ = new QComboBox(this);
    presetCombo_->setObjectName(QStringLiteral("presetCombo"));
    presetCombo_->addItem(QStringLiteral("(Custom)"));
    for (const char* name : kPresetNames) presetCombo_->addItem(QString::fromUtf8(name));
    connect(presetCombo_, &QComboBox::currentIndexChanged, this, &EqDialog::onPresetSelected);
    top->addWidget(presetCombo_);
    layout->addLayout(top);

    curve_ = new EqCurveWidget(this);
    curve_->setObjectName(QStringLiteral("curve"));
    layout->addWidget(curve_);

    auto* group = new QGroupBox(QStringLiteral("Band Gains"), this);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < ParametricEq::kBands; ++i) {
        const EqBand& band = bands_[size_t(i)];
        auto* name = new QLabel(QString::fromStdString(band.label), group);
        name->setAlignment(Qt::AlignCenter);
        auto* slider = new QSlider(Qt::Vertical, group);
        slider->setObjectName(QStringLiteral("bandSlider%1").arg(i));
        // The range has to come before the value: a new QSlider spans 0 to 99 and would clamp a
        // negative gain to 0. The value in turn is set before the connection, because
        // onSliderChanged() reads sliders_[i], which stays null until the end of this pass.
        slider->setRange(-kSliderRange, kSliderRange);
        slider->setValue(dsp_dialog::positionFor(band.gain_db, kStepsPerDb));
        slider->setMinimumHeight(120);
        connect(slider, &QSlider::valueChanged, this, [this, i](int) { onSliderChanged(i); });
        auto* value = new QLabel(dsp_dialog::oneDecimal(band.gain_db), group);
        value->setObjectName(QStringLiteral("bandValue%1").arg(i));
        value->setAlignment(Qt::AlignCenter);
        grid->addWidget(name, 0, i);
        grid->addWidget(slider, 1, i, Qt::AlignHCenter);
        grid->addWidget(value, 2, i);
        nameLabels_[size_t(i)] = name;
        sliders_[size_t(i)] = slider;
        valueLabels_[size_t(i)] = value;
    }
    layout->addWidget(group);

    QPushButton* reset = nullptr;
    applyButton_ = dsp_dialog::addButtonRow(this, layout, QStringLiteral("Reset"), &reset);
    connect(applyButton_, &QPushButton::clicked, this, &EqDialog::onApply);
    connect(reset, &QPushButton::clicked, this, &EqDialog::onReset);

    updateCurve();
}

void EqDialog::onSliderChanged(int band_index) {
    if (band_index < 0 || band_index >= ParametricEq::kBands) return;
    const size_t i = size_t(band_index);
    bands_[i].gain_db = float(sliders_[i]->value() / kStepsPerDb);
    valueLabels_[i]->setText(dsp_dialog::oneDecimal(bands_[i].gain_db));
    {
        const QSignalBlocker block(presetCombo_);
        presetCombo_->setCurrentIndex(0);
    }
    updateCurve();
}

void EqDialog::onPresetSelected(int index) {
    const auto& keys = ParametricEq::presetKeys();
    // Row 0 is "(Custom)" and an empty selection is -1; neither loads anything. Row 2, "Classic
    // Rock", takes keys[1].
    if (index < 1 || index > int(keys.size())) return;
    // A preset is the default band table with the preset's gains, at the
    // dialog's rate, as the stage itself would build it.
    ParametricEq scratch;
    scratch.setSampleRate(sampleRate_);
    scratch.loadPreset(keys[size_t(index - 1)]);
    bands_ = scratch.bands();
    syncSliders();
    updateCurve();
}

void EqDialog::onReset() {
    // Only the gains go to zero; the other band fields stay as the stage or the last preset left
    // them.
    for (EqBand& band : bands_) band.gain_db = 0.0f;
    syncSliders();
    updateCurve();
}

void EqDialog::onApply() {
    Eq10Params params;
    params.enabled = enabled_;
    params.bands = bands_;
    eq_->apply(params);
    emit configApplied();
}

// Without the blockers setValue() could run onSliderChanged(), which would write the slider's
// whole tenths back over a finer gain and put the combo on "(Custom)" during a preset load. The
// labels are set here because that handler does not run.
void EqDialog::syncSliders() {
    for (size_t i = 0; i < bands_.size(); ++i) {
        const QSignalBlocker block(sliders_[i]);
        sliders_[i]->setValue(dsp_dialog::positionFor(bands_[i].gain_db, kStepsPerDb));
        valueLabels_[i]->setText(dsp_dialog::oneDecimal(bands_[i].gain_db));
    }
}

void EqDialog::updateCurve() {
    curve_->setBands(bands_, sampleRate_);
    curve_->update();
}

}  // namespace qln
