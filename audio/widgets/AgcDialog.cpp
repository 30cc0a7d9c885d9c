/*
 * Builds the dialog's controls from one table and keeps them in step with config_, the editable
 * copy of the settings. A setting's table row, slider and value label share one index. A user's
 * move goes from the slider through readSlider() into config_ and on to the labels; syncControls()
 * goes the other way with signals blocked, so that showing a value does not change it. onApply()
 * hands the copy to the stage, while a timer polls the stage's levels for the meters.
 */
#include "audio/widgets/AgcDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "audio/widgets/DspDialogSupport.h"
#include "audio/widgets/MeterBar.h"

namespace qln {

namespace {

// How a value is written beside its slider; the number itself is the same float in config_
// whichever format is chosen.
enum class Format { SignedDb, Ratio, TenthMs, WholeMs, Db };

// One slider: value = position / steps + origin.
struct SliderSpec {
    const char* group;
    const char* label;
    const char* name;
    // Limits in slider positions, not in the setting's unit.
    int min, max;
    double steps;
    double origin;
    Format format;
    // The setting this slider edits, as a pointer to member, so one loop can read and write them
    // all.
    float AgcConfig::*field;
};

// The row order fixes the index used for sliders_ and valueLabels_. Limits follow from position /
// steps + origin: Input Gain runs from 0 / 10 - 24 = -24 dB to 480 / 10 - 24 = +24 dB, and Attack
// from 0.1 to 100 ms. A new row needs kSliders raised with it, and its group text must match one
// of the names the constructor compares.
const SliderSpec kSpecs[AgcDialog::kSliders] = {
    {"Input", "Input Gain", "inputGain", 0, 480, 10, -24, Format::SignedDb, &AgcConfig::inputGainDb},
    {"Input", "Gate Threshold", "gateThreshold", 0, 800, 10, -80, Format::SignedDb, &AgcConfig::gateThresholdDb},
    {"Compressor", "Threshold", "threshold", 0, 600, 10, -60, Format::SignedDb, &AgcConfig::thresholdDb},
    {"Compressor", "Ratio", "ratio", 10, 200, 10, 0, Format::Ratio, &AgcConfig::ratio},
    {"Compressor", "Attack", "attack", 1, 1000, 10, 0, Format::TenthMs, &AgcConfig::attackMs},
    {"Compressor", "Release", "release", 10, 2000, 1, 0, Format::WholeMs, &AgcConfig::releaseMs},
    {"Compressor", "Knee", "knee", 0, 240, 10, 0, Format::Db, &AgcConfig::kneeDb},
    {"Compressor", "Makeup Gain", "makeupGain", 0, 360, 10, -12, Format::SignedDb, &AgcConfig::makeupGainDb},
    {"Limiter", "Ceiling", "ceiling", 0, 120, 10, -12, Format::SignedDb, &AgcConfig::limiterDb},
};

QString formatValue(Format format, float v) {
    switch (format) {
        case Format::SignedDb:
            return AgcDialog::formatSignedDb(v);
        case Format::Ratio:
            return dsp_dialog::oneDecimal(v) + QStringLiteral(":1");
        case Format::TenthMs:
            return dsp_dialog::oneDecimal(v) + QStringLiteral(" ms");
        case Format::WholeMs:
            return QString::number(std::lround(v)) + QStringLiteral(" ms");
        case Format::Db:
            return dsp_dialog::oneDecimal(v) + QStringLiteral(" dB");
    }
    // Reached only by a value outside the enum, since every format returns above.
    return QString();
}

// Hands back the group box and, through grid, the layout installed on it. Because the grid belongs
// to the box, its parentWidget() later yields the box as parent for the controls.
QGroupBox* makeGroup(const char* title, QWidget* parent, QGridLayout** grid) {
    auto* group = new QGroupBox(QString::fromUtf8(title), parent);
    *grid = new QGridLayout(group);
    (*grid)->setSpacing(6);
    return group;
}

}  // namespace

// The sign is chosen from the rounded text, not from db: -0.04 rounds to "0.0" and so becomes
// "+0.0 dB", where a test on db itself would have left it without a plus.
QString AgcDialog::formatSignedDb(float db) {
    const QString number = dsp_dialog::oneDecimal(db);
    return (number.startsWith(QLatin1Char('-')) ? number : QLatin1Char('+') + number) + QStringLiteral(" dB");
}

// The order matters here: controls are created and connected first, and syncControls() fills them
// from config_ at the end. agc is used without a null check and must outlive the dialog.
AgcDialog::AgcDialog(Agc* agc, QWidget* parent) : QDialog(parent), agc_(agc), config_(agc->config()) {
    setWindowTitle(QStringLiteral("AGC / Compressor / Limiter"));
    setMinimumSize(680, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    enableCheck_ = new QCheckBox(QStringLiteral("AGC Enabled"), this);
    enableCheck_->setObjectName(QStringLiteral("enableCheck"));
    connect(enableCheck_, &QCheckBox::toggled, this, [this](bool on) { config_.enabled = on; });
    top->addWidget(enableCheck_);
    top->addStretch();
    layout->addLayout(top);

    QGridLayout* inputGrid = nullptr;
    QGridLayout* compressorGrid = nullptr;
    QGridLayout* limiterGrid = nullptr;
    QGroupBox* input = makeGroup("Input", this, &inputGrid);
    QGroupBox* compressor = makeGroup("Compressor", this, &compressorGrid);
    QGroupBox* limiter = makeGroup("Limiter", this, &limiterGrid);
    for (int i = 0; i < kSliders; ++i) {
        const SliderSpec& spec = kSpecs[i];
        const QString group = QString::fromUtf8(spec.group);
        // A group name that is neither "Input" nor "Compressor" falls to the limiter grid.
        QGridLayout* grid = group == QLatin1String("Input")        ? inputGrid
                            : group == QLatin1String("Compressor") ? compressorGrid
                                                                   : limiterGrid;
        QWidget* box = grid->parentWidget();
        auto* slider = new QSlider(Qt::Horizontal, box);
        slider->setObjectName(QString::fromUtf8(spec.name) + QStringLiteral("Slider"));
        // The range is set before the signal is connected. A minimum above 0, such as 10 for
        // Ratio, moves the new slider off 0 and emits valueChanged; with the slot connected, that
        // would overwrite config_ and reach for sliders not yet stored.
        slider->setRange(spec.min, spec.max);
        connect(slider, &QSlider::valueChanged, this, &AgcDialog::onSliderChanged);
        auto* value = new QLabel(box);
        value->setObjectName(QString::fromUtf8(spec.name) + QStringLiteral("Value"));
        value->setFixedWidth(64);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Counted before this row's widgets are added: an empty grid gives row 0, and one holding
        // 3 widgets gives row 1.
        const int row = grid->count() / 3;  // three widgets a row
        grid->addWidget(new QLabel(QString::fromUtf8(spec.label), box), row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row, 2);
        sliders_[size_t(i)] = slider;
        valueLabels_[size_t(i)] = value;
    }

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->addWidget(input);
    left->addWidget(limiter);
    left->addStretch();
    body->addLayout(left);
    body->addWidget(compressor, 1);

    auto* levels = new QVBoxLayout;
    levels->setSpacing(4);
    auto* levelsTitle = new QLabel(QStringLiteral("Levels"), this);
    QFont bold = levelsTitle->font();
    bold.setBold(true);
    levelsTitle->setFont(bold);
    levelsTitle->setAlignment(Qt::AlignCenter);
    levels->addWidget(levelsTitle);
    auto* meters = new QHBoxLayout;
    meters->setSpacing(6);
    const struct {
        int kind;
        const char* text;
        const char* name;
        // Points at the dialog's member, so that the loop can store the meter it creates where
        // onMeterTick() finds it.
        MeterBar** meter;
    } kMeters[] = {{MeterBar::Input, "In", "meterIn", &inputMeter_},
                   {MeterBar::GainReduction, "GR", "meterGr", &reductionMeter_},
                   {MeterBar::Output, "Out", "meterOut", &outputMeter_}};
    for (const auto& m : kMeters) {
        auto* column = new QVBoxLayout;
        auto* meter = new MeterBar(m.kind, this);
        meter->setObjectName(QString::fromUtf8(m.name));
        column->addWidget(meter, 1);
        auto* caption = new QLabel(QString::fromUtf8(m.text), this);
        caption->setAlignment(Qt::AlignCenter);
        column->addWidget(caption);
        meters->addLayout(column);
        *m.meter = meter;
    }
    levels->addLayout(meters);
    body->addLayout(levels);
    layout->addLayout(body, 1);

    QPushButton* reset = nullptr;
    QPushButton* apply = dsp_dialog::addButtonRow(this, layout, QStringLiteral("Reset"), &reset);
    connect(apply, &QPushButton::clicked, this, &AgcDialog::onApply);
    connect(reset, &QPushButton::clicked, this, &AgcDialog::onReset);

    meterTimer_.setInterval(kMeterIntervalMs);
    connect(&meterTimer_, &QTimer::timeout, this, &AgcDialog::onMeterTick);
    // Ticks arrive only through the event loop, so none can run before the constructor is done.
    meterTimer_.start();
    syncControls();
}

AgcDialog::~AgcDialog() {
    meterTimer_.stop();
}

// Turns a position into the setting's unit: Threshold at position 420 gives 420 / 10 - 60 = -18
// dB. The result always lies on a slider step, so calling this for an untouched slider can round
// or clamp its stored value.
void AgcDialog::readSlider(int index) {
    const SliderSpec& spec = kSpecs[index];
    config_.*spec.field = float(sliders_[size_t(index)]->value() / spec.steps + spec.origin);
}

void AgcDialog::onSliderChanged() {
    // The user moved one slider: only its own setting changes. Called other
    // than by a slider, the copy is read from all nine.
    const QObject* from = sender();
    bool found = false;
    for (int i = 0; i < kSliders; ++i) {
        if (from == sliders_[size_t(i)]) {
            readSlider(i);
            found = true;
        }
    }
    if (!found) {
        for (int i = 0; i < kSliders; ++i) readSlider(i);
    }
    updateLabels();
}

// Shows config_ without writing to it. With signals let through, a stored ratio of 4.04 would go
// to position 40 and come back as 4.0; blocked, it stays 4.04 until its own slider moves. A value
// beyond the range is clamped on the slider only.
void AgcDialog::syncControls() {
    for (int i = 0; i < kSliders; ++i) {
        const SliderSpec& spec = kSpecs[i];
        QSlider* slider = sliders_[size_t(i)];
        const QSignalBlocker block(slider);
        slider->setValue(dsp_dialog::positionFor(config_.*spec.field, spec.steps, spec.origin));
    }
    {
        const QSignalBlocker block(enableCheck_);
        enableCheck_->setChecked(config_.enabled);
    }
    updateLabels();
}

// Texts come from config_, not from the slider positions, so a value outside a slider's range is
// still shown as it is stored.
void AgcDialog::updateLabels() {
    for (int i = 0; i < kSliders; ++i) {
        valueLabels_[size_t(i)]->setText(formatValue(kSpecs[i].format, config_.*kSpecs[i].field));
    }
}

// Restores the default settings with the stage switched off, whatever the default for the switch.
// Only the copy changes; the stage keeps its settings until Apply.
void AgcDialog::onReset() {
    config_ = AgcConfig();
    config_.enabled = false;
    syncControls();
}

// Leaves the dialog open, so settings can be applied, heard and adjusted again.
void AgcDialog::onApply() {
    config_.enabled = enableCheck_->isChecked();
    agc_->setConfig(config_);
    emit configApplied();
}

void AgcDialog::onMeterTick() {
    const float level = agc_->levelDb();
    const float reduction = agc_->gainReductionDb();
    inputMeter_->setLevel(level);
    // The reduction is a positive number of dB and is negated for the meter: 6 dB of reduction is
    // shown as -6.
    reductionMeter_->setLevel(-reduction);
    // The output level is worked out here rather than read from the stage: -20 dB in, 6 dB of
    // makeup and 4 dB of reduction give -18 dB.
    outputMeter_->setLevel(level + config_.makeupGainDb - reduction);
}

}  // namespace qln
