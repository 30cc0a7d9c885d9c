/*
 * Works on config_, a copy of the enhancer's settings that the dials, the check box and the
 * presets write to and the value labels are printed from. A dial move replaces one field, while a
 * preset replaces the whole struct and then sets the controls from it with their signals blocked.
 * Dial moves and presets both refresh the labels and return the combo to "(Custom)". The stage is
 * read in the constructor and next touched in onApply().
 */
#include "audio/widgets/SonicDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "audio/widgets/DspDialogSupport.h"

namespace qln {

namespace {

// The dials count tenths.
constexpr double kSteps = 10.0;

QFont boldFont(const QFont& base, int points) {
    QFont f = base;
    f.setBold(true);
    f.setPointSize(points);
    return f;
}

}  // namespace

// Dereferences sonic straight away and keeps the raw pointer, so it must not be null and must
// still exist when Apply is pressed.
SonicDialog::SonicDialog(SonicEnhancer* sonic, int sampleRate, QWidget* parent)
    : QDialog(parent), sonic_(sonic), sampleRate_(sampleRate), config_(sonic->config()) {
    setWindowTitle(QStringLiteral("Sonic Enhancer"));
    setMinimumSize(520, 380);

    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    enableCheck_ = new QCheckBox(QStringLiteral("Enable Sonic Enhancer"), this);
    enableCheck_->setObjectName(QStringLiteral("enableCheck"));
    enableCheck_->setChecked(config_.enabled);
    connect(enableCheck_, &QCheckBox::toggled, this, [this](bool on) { config_.enabled = on; });
    top->addWidget(enableCheck_);
    top->addSpacing(20);
    top->addWidget(new QLabel(QStringLiteral("Preset:"), this));
    presetCombo_ = new QComboBox(this);
    presetCombo_->setObjectName(QStringLiteral("presetCombo"));
    presetCombo_->addItem(QStringLiteral("(Custom)"));
    for (int i = 0; i < SonicEnhancer::presetCount(); ++i) {
        const SonicPreset& p = SonicEnhancer::presets()[i];
        presetCombo_->addItem(QString::fromUtf8(p.name));
        // Row 0 is "(Custom)", so preset i sits in row i + 1; onPresetChanged() subtracts the 1
        // again.
        presetCombo_->setItemData(i + 1, QString::fromUtf8(p.description), Qt::ToolTipRole);
    }
    connect(presetCombo_, &QComboBox::currentIndexChanged, this, &SonicDialog::onPresetChanged);
    top->addWidget(presetCombo_);
    top->addStretch();
    layout->addLayout(top);

    auto* group = new QGroupBox(QStringLiteral("Sonic Enhancer Controls"), this);
    auto* row = new QHBoxLayout(group);
    row->setSpacing(30);
    // Dial limits are in tenths: 0 to 100 is 0.0 to 10.0, and the output dial's -120 to 60 is
    // -12.0 to +6.0 dB.
    loDial_ = addColumn(row, QStringLiteral("Lo Contour"), QStringLiteral("loContour"), 0, 100, config_.loContour,
                        QStringLiteral("Bass Definition"), &loValue_);
    processDial_ = addColumn(row, QStringLiteral("Process"), QStringLiteral("process"), 0, 100, config_.process,
                             QStringLiteral("HF Presence"), &processValue_);
    outputDial_ = addColumn(row, QStringLiteral("Output Level"), QStringLiteral("output"), -120, 60, config_.outputGain,
                            QStringLiteral("Gain"), &outputValue_);
    // Connected only once all three columns exist: each handler calls updateLabels(), which writes
    // to all three value labels, and those pointers are null until addColumn() has set them. It
    // also means the initial dial positions do not overwrite config_ with rounded values.
    connect(loDial_, &QDial::valueChanged, this, &SonicDialog::onLoContourChanged);
    connect(processDial_, &QDial::valueChanged, this, &SonicDialog::onProcessChanged);
    connect(outputDial_, &QDial::valueChanged, this, &SonicDialog::onOutputChanged);
    layout->addWidget(group);

    QPushButton* apply = dsp_dialog::addButtonRow(this, layout);
    connect(apply, &QPushButton::clicked, this, &SonicDialog::onApply);

    updateLabels();
}

// Builds one title, dial, value and subtitle column, returns the dial and hands the value label
// back through valueLabel, which must not be null. The row must already belong to a widget, since
// that widget becomes the parent of the new controls. The value label stays empty until
// updateLabels() runs.
QDial* SonicDialog::addColumn(QBoxLayout* row, const QString& title, const QString& name, int min, int max, float value,
                              const QString& subtitle, QLabel** valueLabel) {
    QWidget* parent = row->parentWidget();
    auto* column = new QVBoxLayout;
    auto* titleLabel = new QLabel(title, parent);
    titleLabel->setFont(boldFont(font(), 11));
    titleLabel->setAlignment(Qt::AlignCenter);
    auto* dial = new QDial(parent);
    dial->setObjectName(name + QStringLiteral("Dial"));
    dial->setFixedSize(100, 100);
    dial->setNotchesVisible(true);
    dial->setWrapping(false);
    // Set before the value: a new QDial spans 0 to 99 and would clamp a negative output gain to 0.
    dial->setRange(min, max);
    dial->setValue(dsp_dialog::positionFor(value, kSteps));
    auto* valueText = new QLabel(parent);
    valueText->setObjectName(name + QStringLiteral("Value"));
    valueText->setFont(boldFont(font(), 14));
    valueText->setAlignment(Qt::AlignCenter);
    auto* sub = new QLabel(subtitle, parent);
    sub->setStyleSheet(QStringLiteral("color: palette(mid);"));
    sub->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    column->addWidget(dial, 0, Qt::AlignHCenter);
    column->addWidget(valueText);
    column->addWidget(sub);
    row->addLayout(column);
    *valueLabel = valueText;
    return dial;
}

SonicConfig SonicDialog::pendingConfig() const {
    return config_;
}

// The dial position is in tenths, so 35 stores 3.5. Only this field is rewritten; the other two
// keep their exact values even if their dials show them rounded.
void SonicDialog::onLoContourChanged(int value) {
    config_.loContour = float(value / kSteps);
    updateLabels();
    showCustom();
}

void SonicDialog::onProcessChanged(int value) {
    config_.process = float(value / kSteps);
    updateLabels();
    showCustom();
}

void SonicDialog::onOutputChanged(int value) {
    config_.outputGain = float(value / kSteps);
    updateLabels();
    showCustom();
}

void SonicDialog::onPresetChanged(int index) {
    if (index < 1 || index > SonicEnhancer::presetCount()) return;
    // Takes the preset's on/off switch along with its three values, which is why the check box is
    // set below as well.
    config_ = SonicEnhancer::presets()[index - 1].config;
    {
        // With signals live, each dial's handler would write its rounded position back into
        // config_, losing any preset value finer than a tenth.
        const QSignalBlocker blockCheck(enableCheck_);
        const QSignalBlocker blockLo(loDial_);
        const QSignalBlocker blockProcess(processDial_);
        const QSignalBlocker blockOutput(outputDial_);
        enableCheck_->setChecked(config_.enabled);
        loDial_->setValue(dsp_dialog::positionFor(config_.loContour, kSteps));
        processDial_->setValue(dsp_dialog::positionFor(config_.process, kSteps));
        outputDial_->setValue(dsp_dialog::positionFor(config_.outputGain, kSteps));
    }
    // A preset only fills the controls: the combo goes back to "(Custom)".
    updateLabels();
    showCustom();
}

// Prints config_ rather than the dial positions, so the text is right even when a dial was set
// with its signals blocked.
void SonicDialog::updateLabels() {
    loValue_->setText(dsp_dialog::oneDecimal(config_.loContour));
    processValue_->setText(dsp_dialog::oneDecimal(config_.process));
    outputValue_->setText(dsp_dialog::oneDecimal(config_.outputGain) + QStringLiteral(" dB"));
}

// Qt reports only real index changes, so going back to row 0 lets the same preset be picked twice
// running. The blocker spares a call to onPresetChanged() with 0, which would do nothing.
void SonicDialog::showCustom() {
    const QSignalBlocker block(presetCombo_);
    presetCombo_->setCurrentIndex(0);
}

void SonicDialog::onApply() {
    config_.enabled = enableCheck_->isChecked();
    // The stage is configured before the signal goes out, so a listener finds the new settings in
    // place. The dialog stays open.
    sonic_->configure(config_, sampleRate_);
    emit configApplied();
}

}  // namespace qln
