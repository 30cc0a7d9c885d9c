/*
 * Edits a copy of the equalizer's gains, gains_, through one row of sliders that shows one channel
 * at a time. Slider moves and presets write through setViewedGain(), which decides from the radio
 * buttons and the link switch whether one channel or both change. When code moves the sliders
 * after construction it blocks their signals, since onSliderChanged() would otherwise store the
 * rounded position and drop the preset choice. onApply() settles what each channel gets and passes
 * everything to the stage in one call.
 */
#include "audio/widgets/Eq31Dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "audio/widgets/DspDialogSupport.h"

namespace qln {

namespace {

// The sliders count tenths of a dB.
constexpr double kStepsPerDb = 10.0;
// 150 tenths: the sliders reach from -15.0 to +15.0 dB.
constexpr int kSliderRange = 150;

}  // namespace

// The 'g' format with three significant digits drops trailing zeros: 1000 becomes "1k", 1250
// "1.25k" and 12500 "12.5k".
QString Eq31Dialog::frequencyLabel(float hz) {
    if (hz >= 1000.0f) return QString::number(double(hz) / 1000.0, 'g', 3) + QLatin1Char('k');
    if (hz == float(int(hz))) return QString::number(int(hz));
    return QString::number(double(hz), 'g', 3);
}

// Takes the copy first, then builds the controls from it. Initial values are set before the
// signals are connected, so opening the dialog does not alter the copy. eq is used without a null
// check and must outlive the dialog.
Eq31Dialog::Eq31Dialog(GraphicEq31* eq, QWidget* parent) : QDialog(parent), eq_(eq), enabled_(eq->enabled()) {
    setWindowTitle(QStringLiteral("31-Band Graphic EQ"));
    setMinimumSize(900, 500);
    resize(1200, 580);
    for (int ch = 0; ch < 2; ++ch) {
        for (int b = 0; b < GraphicEq31::kBands; ++b) gains_[size_t(ch)][size_t(b)] = eq->gain(ch, b);
    }

    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    enableCheck_ = new QCheckBox(QStringLiteral("Enable 31-Band EQ"), this);
    enableCheck_->setObjectName(QStringLiteral("enableCheck"));
    enableCheck_->setChecked(enabled_);
    connect(enableCheck_, &QCheckBox::toggled, this, [this](bool on) { enabled_ = on; });
    top->addWidget(enableCheck_);
    top->addSpacing(12);
    bothRadio_ = new QRadioButton(QStringLiteral("Both"), this);
    bothRadio_->setObjectName(QStringLiteral("bothRadio"));
    // With "Both" checked the view is channel 0, which is why the sliders below start from
    // gains_[0].
    bothRadio_->setChecked(true);
    leftRadio_ = new QRadioButton(QStringLiteral("Left"), this);
    leftRadio_->setObjectName(QStringLiteral("leftRadio"));
    rightRadio_ = new QRadioButton(QStringLiteral("Right"), this);
    rightRadio_->setObjectName(QStringLiteral("rightRadio"));
    for (QRadioButton* radio : {bothRadio_, leftRadio_, rightRadio_}) {
        connect(radio, &QRadioButton::toggled, this, &Eq31Dialog::onChannelChanged);
        top->addWidget(radio);
    }
    linkCheck_ = new QCheckBox(QStringLiteral("Link L+R"), this);
    linkCheck_->setObjectName(QStringLiteral("linkCheck"));
    linkCheck_->setChecked(eq->link());
    // Connected after the initial state is set: onLinkToggled() would otherwise copy the left
    // gains over the right ones while the dialog opens.
    connect(linkCheck_, &QCheckBox::toggled, this, &Eq31Dialog::onLinkToggled);
    top->addWidget(linkCheck_);
    top->addSpacing(20);
    top->addWidget(new QLabel(QStringLiteral("Preset:"), this));
    presetCombo_ = new QComboBox(this);
    presetCombo_->setObjectName(QStringLiteral("presetCombo"));
    // Takes combo index 0, so preset i sits at index i + 1.
    presetCombo_->addItem(QStringLiteral("(Custom)"));
    for (int i = 0; i < GraphicEq31::presetCount(); ++i) {
        presetCombo_->addItem(QString::fromUtf8(GraphicEq31::presets()[i].name));
    }
    connect(presetCombo_, &QComboBox::currentIndexChanged, this, &Eq31Dialog::onPresetChanged);
    top->addWidget(presetCombo_);
    auto* flat = new QPushButton(QStringLiteral("Flat"), this);
    flat->setObjectName(QStringLiteral("flatButton"));
    // Keeps Enter from pressing Flat and wiping the edited gains.
    flat->setAutoDefault(false);
    connect(flat, &QPushButton::clicked, this, &Eq31Dialog::onFlatClicked);
    top->addWidget(flat);
    top->addStretch();
    layout->addLayout(top);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* strip = new QWidget(scroll);
    auto* columns = new QHBoxLayout(strip);
    // 31 columns fit the default width without a scroll bar.
    columns->setSpacing(1);
    columns->setContentsMargins(4, 4, 4, 4);
    QFont small = font();
    small.setPointSize(7);
    for (int b = 0; b < GraphicEq31::kBands; ++b) {
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        auto* value = new QLabel(QStringLiteral("0"), strip);
        value->setObjectName(QStringLiteral("bandValue%1").arg(b));
        value->setFixedWidth(34);
        value->setAlignment(Qt::AlignCenter);
        auto* slider = new QSlider(Qt::Vertical, strip);
        slider->setObjectName(QStringLiteral("bandSlider%1").arg(b));
        slider->setRange(-kSliderRange, kSliderRange);
        // A gain between two steps or beyond the range is shown at the nearest position, while
        // gains_ keeps the exact value.
        slider->setValue(dsp_dialog::positionFor(gains_[0][size_t(b)], kStepsPerDb));
        slider->setTickPosition(QSlider::TicksBothSides);
        slider->setTickInterval(30);
        slider->setMinimumHeight(200);
        slider->setFixedWidth(28);
        // Tells onSliderChanged() which band moved, as all the sliders share that slot.
        slider->setProperty("bandIndex", b);
        connect(slider, &QSlider::valueChanged, this, &Eq31Dialog::onSliderChanged);
        auto* freq = new QLabel(frequencyLabel(GraphicEq31::frequencies()[size_t(b)]), strip);
        freq->setObjectName(QStringLiteral("bandFreq%1").arg(b));
        freq->setFont(small);
        freq->setAlignment(Qt::AlignCenter);
        column->addWidget(value, 0, Qt::AlignHCenter);
        column->addWidget(slider, 1, Qt::AlignHCenter);
        column->addWidget(freq, 0, Qt::AlignHCenter);
        columns->addLayout(column);
        sliders_[size_t(b)] = slider;
        valueLabels_[size_t(b)] = value;
        freqLabels_[size_t(b)] = freq;
    }
    scroll->setWidget(strip);
    layout->addWidget(scroll, 1);

    QPushButton* apply = dsp_dialog::addButtonRow(this, layout);
    connect(apply, &QPushButton::clicked, this, &Eq31Dialog::onApply);

    // Replaces the "0" placeholders with the real gains.
    refreshLabels();
}

// An index out of range reads as 0 dB instead of failing.
float Eq31Dialog::gain(int channel, int band) const {
    if (channel < 0 || channel > 1 || band < 0 || band >= GraphicEq31::kBands) return 0.0f;
    return gains_[size_t(channel)][size_t(band)];
}

// "Both" views the left channel, so right gains that differ stay hidden until "Right" is chosen.
int Eq31Dialog::viewedChannel() const {
    return rightRadio_->isChecked() ? 1 : 0;
}

void Eq31Dialog::setViewedGain(int band, float gainDb) {
    const size_t b = size_t(band);
    if (bothRadio_->isChecked()) {
        gains_[0][b] = gains_[1][b] = gainDb;
        return;
    }
    const size_t ch = size_t(viewedChannel());
    gains_[ch][b] = gainDb;
    // ch is 0 or 1, so 1 - ch is the other channel: with "Right" and the link on, band 5 is
    // written to gains_[1][5] and then gains_[0][5].
    if (linkCheck_->isChecked()) gains_[1 - ch][b] = gainDb;
}

void Eq31Dialog::onSliderChanged(int value) {
    const QObject* from = sender();
    // Called directly rather than by a signal, there is no sender and so no band to change.
    if (from == nullptr) return;
    bool ok = false;
    const int band = from->property("bandIndex").toInt(&ok);
    // A sender without the property fails the conversion and is ignored, rather than being taken
    // for band 0.
    if (!ok || band < 0 || band >= GraphicEq31::kBands) return;
    // Position 35 gives 3.5 dB.
    setViewedGain(band, float(value / kStepsPerDb));
    refreshLabels();
    // A gain set by hand no longer matches the chosen preset.
    showCustom();
}

// One switch of view runs this twice, for the radio button going off and for the one going on.
// That does no harm, because it only reads gains_ and shows the result.
void Eq31Dialog::onChannelChanged() {
    const size_t ch = size_t(viewedChannel());
    for (size_t b = 0; b < sliders_.size(); ++b) {
        // Unblocked, a gain of 2.54 dB would come back from position 25 as 2.5 dB merely by being
        // looked at.
        const QSignalBlocker block(sliders_[b]);
        sliders_[b]->setValue(dsp_dialog::positionFor(gains_[ch][b], kStepsPerDb));
    }
    refreshLabels();
}

void Eq31Dialog::onLinkToggled(bool checked) {
    // Switching the link off changes nothing: both channels keep the gains they have.
    if (checked) gains_[1] = gains_[0];
}

void Eq31Dialog::onFlatClicked() {
    // Clears both channels, whatever the view and the link.
    for (auto& channel : gains_) channel.fill(0.0f);
    for (QSlider* slider : sliders_) {
        const QSignalBlocker block(slider);
        slider->setValue(0);
    }
    refreshLabels();
    showCustom();
}

void Eq31Dialog::onPresetChanged(int index) {
    // Index 0 is "(Custom)" and -1 means no selection; neither stands for gains to load.
    if (index < 1 || index > GraphicEq31::presetCount()) return;
    const Eq31Preset& preset = GraphicEq31::presets()[index - 1];
    for (int b = 0; b < GraphicEq31::kBands; ++b) {
        const float g = preset.gains[b];
        // Follows the view like a slider move: with "Left" and no link, the preset changes the
        // left channel only.
        setViewedGain(b, g);
        // Unblocked, the first slider to move would call showCustom() and throw the combo box back
        // from the preset just picked.
        const QSignalBlocker block(sliders_[size_t(b)]);
        sliders_[size_t(b)]->setValue(dsp_dialog::positionFor(g, kStepsPerDb));
    }
    refreshLabels();
}

void Eq31Dialog::refreshLabels() {
    const size_t ch = size_t(viewedChannel());
    for (size_t b = 0; b < valueLabels_.size(); ++b) {
        const float g = gains_[ch][b];
        // Only an exact zero is written "0"; a gain of 0.04 dB reads "0.0".
        valueLabels_[b]->setText(g == 0.0f ? QStringLiteral("0") : dsp_dialog::oneDecimal(g));
    }
}

void Eq31Dialog::showCustom() {
    // The change is for display only and need not run onPresetChanged().
    const QSignalBlocker block(presetCombo_);
    presetCombo_->setCurrentIndex(0);
}

void Eq31Dialog::onApply() {
    Eq31Params params;
    params.enabled = enabled_;
    params.link = linkCheck_->isChecked();
    // Linked, or edited as both, the channels get the left gains; otherwise
    // each keeps its own.
    params.gains[0] = gains_[0];
    params.gains[1] = (params.link || bothRadio_->isChecked()) ? gains_[0] : gains_[1];
    // Switch, link and both sets of gains go over together, and the dialog stays open for further
    // changes.
    eq_->apply(params);
    emit configApplied();
}

}  // namespace qln
