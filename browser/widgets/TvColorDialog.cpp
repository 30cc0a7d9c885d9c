/*
 * Keeps a set of picture values and four sliders in step. Sliders hold whole numbers, so they work
 * in hundredths of the value. A user's move goes from the sliders through onSliderChanged into
 * `adjustments`, the labels and the signal; values set by code go from `adjustments` through
 * syncControls to the sliders, with `updating` set so that they do not come back as user moves.
 */
#include "browser/widgets/TvColorDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace qln {

namespace {

// The hue is held in radians and shown in degrees: 3.14 gives about 179.91, written as 180.
constexpr double kDegreesPerRadian = 57.295776;

QString twoDecimals(float value) {
    return QString::number(double(value), 'f', 2);
}

// To the nearest hundredth: a value the dialog itself made (slider / 100 in
// a float) must come back to the same slider position, which truncation
// would miss by one (0.29f is 0.28999...).
int hundredths(float value) {
    return int(std::lround(double(value) * 100.0));
}

}  // namespace

TvColorDialog::TvColorDialog(QWidget* parent) : QDialog(parent) {
    // Makes the type known to Qt's meta-object system by name, as queued connections carrying the
    // signal's argument may need.
    qRegisterMetaType<VideoAdjustments>();
    setWindowTitle("Video Color Adjustment");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedWidth(420);
    buildUi();
    // Writes the labels for the first time; the start positions given in buildUi do not reach
    // them.
    syncControls();
}

TvColorDialog::~TvColorDialog() = default;

// Returns the slider and hands the row's number label back through valueLabel. Both are owned by
// the dialog.
QSlider* TvColorDialog::addSliderRow(QGridLayout* grid, int row, const QString& caption, QLabel*& valueLabel,
                                     int minimum, int maximum, int start) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    auto* slider = new QSlider(Qt::Horizontal, this);
    // The range comes before the value because setValue clamps to the current range: under a
    // slider's default maximum of 99, a start of 100 would become 99.
    slider->setRange(minimum, maximum);
    slider->setValue(start);
    slider->setTickPosition(QSlider::TicksBelow);
    // Whole-number division: a span of 200 gives 25, and the hue's 628 gives 78.
    slider->setTickInterval((maximum - minimum) / 8);
    grid->addWidget(slider, row, 1);
    valueLabel = new QLabel(this);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setMinimumWidth(50);
    grid->addWidget(valueLabel, row, 2);
    return slider;
}

void TvColorDialog::buildUi() {
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 50);
    // Limits are in hundredths: brightness runs from -1.00 to 1.00, contrast and saturation from 0
    // to 4.00, hue from -3.14 to 3.14 radians.
    brightnessSlider = addSliderRow(grid, 0, "Brightness:", brightnessValueLabel, -100, 100, 0);
    contrastSlider = addSliderRow(grid, 1, "Contrast:", contrastValueLabel, 0, 400, 100);
    saturationSlider = addSliderRow(grid, 2, "Saturation:", saturationValueLabel, 0, 400, 100);
    hueSlider = addSliderRow(grid, 3, "Hue:", hueValueLabel, -314, 314, 0);
    // Connected after the start values are set, so building the rows triggers no slot.
    for (QSlider* s : {brightnessSlider, contrastSlider, saturationSlider, hueSlider})
        connect(s, &QSlider::valueChanged, this, &TvColorDialog::onSliderChanged);

    resetButton = new QPushButton("Reset to Defaults", this);
    connect(resetButton, &QPushButton::clicked, this, &TvColorDialog::onReset);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box reports it as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(resetButton);
    layout->addWidget(buttons);
}

// Reads `adjustments`, not the sliders: a contrast of 5.0 set by code shows as 5.00 while its
// slider stops at 400.
void TvColorDialog::writeLabels() {
    brightnessValueLabel->setText(twoDecimals(adjustments.brightness));
    contrastValueLabel->setText(twoDecimals(adjustments.contrast));
    saturationValueLabel->setText(twoDecimals(adjustments.saturation));
    const long degrees = std::lround(double(adjustments.hue) * kDegreesPerRadian);  // halves away from zero
    hueValueLabel->setText(QString::number(degrees) + QChar(0x00B0));
}

void TvColorDialog::syncControls() {
    if (updating) return;
    // setValue emits valueChanged at once. Without the flag, the first changed slider would make
    // onSliderChanged read the other three at their old positions and overwrite the new values
    // before they were shown.
    updating = true;
    brightnessSlider->setValue(hundredths(adjustments.brightness));
    contrastSlider->setValue(hundredths(adjustments.contrast));
    saturationSlider->setValue(hundredths(adjustments.saturation));
    hueSlider->setValue(hundredths(adjustments.hue));
    writeLabels();
    updating = false;
}

void TvColorDialog::setAdjustments(const VideoAdjustments& adj) {
    adjustments = adj;
    syncControls();
}

// Takes all four values from the sliders, so moving one also rounds or clamps the others: a
// contrast of 5.0 set by code becomes 4.00 when the brightness is moved.
void TvColorDialog::onSliderChanged() {
    if (updating) return;
    adjustments.brightness = float(brightnessSlider->value()) / 100.0f;
    adjustments.contrast = float(contrastSlider->value()) / 100.0f;
    adjustments.saturation = float(saturationSlider->value()) / 100.0f;
    adjustments.hue = float(hueSlider->value()) / 100.0f;
    writeLabels();
    emit adjustmentsChanged(adjustments);
}

void TvColorDialog::onReset() {
    adjustments = VideoAdjustments{};
    syncControls();
    // syncControls keeps the sliders silent, so the reset is reported here, once for all four
    // values, even if they were already at their defaults.
    emit adjustmentsChanged(adjustments);
}

}  // namespace qln
