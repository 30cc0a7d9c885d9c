/*
 * Builds the player's control strip and converts between player units and slider steps. The
 * constructor creates the widgets, lays them out in three rows and then wires them: buttons relay
 * straight to signals, while the sliders pass through onSeekSliderMoved and onVolumeSliderMoved.
 * In the other direction the setters write labels and sliders without raising requests: the seek
 * slider is wired only to its handle signals, and setVolume blocks the volume slider's. Both seek
 * conversions share durationMs, so until setDuration gives a positive length, drags request
 * nothing and setPosition moves only the elapsed time.
 */
#include "ui/TransportBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "ui/ChromeButton.h"

namespace qln {

namespace {

// The bar's class goes by its qualified name ("qln::TransportBar") in style
// sheets, where "::" is written "--".
const char* const kStyleSheet =
    "qln--TransportBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2A3040, stop:0.4 #222838, "
    "stop:1 #1A2030); border-top: 1px solid #3C4860; }"
    "QLabel#timeLabel { color: #14b8a6; font-family: 'Cascadia Mono', Consolas, 'SF Mono', Menlo, monospace; "
    "font-size: 12px; font-weight: bold; }"
    "QLabel#trackTitle { color: #e2e8f0; font-size: 13px; font-weight: bold; }"
    "QSlider[objectName=''] { min-height: 18px; }"
    "QSlider::groove:horizontal { height: 4px; background: #12161E; border: 1px solid #30384A; border-radius: 2px; }"
    "QSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #B88C20, "
    "stop:1 #D8B040); border-radius: 2px; }"
    "QSlider::add-page:horizontal { background: #1A1E2A; border-radius: 2px; }"
    "QSlider::handle:horizontal { width: 14px; height: 14px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #E8ECEF, stop:0.5 #C0C8D0, stop:1 #A8B0B8); border: 1px solid #788090; border-radius: 7px; "
    "margin: -5px 0; }"
    "QSlider::handle:horizontal:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFCF0, "
    "stop:0.5 #E8D880, stop:1 #C8B050); border-color: #A09020; }";

// Steps on the seek slider, whatever the item's length: with 200000 ms loaded, one step is 200 ms.
constexpr int kSeekScale = 1000;

void setIcon(ChromeButton* button, const QIcon& icon, int size) {
    button->setIcon(icon);
    button->setIconSize(QSize(size, size));
}

QIcon iconFile(const char* path) {
    return QIcon(QString::fromLatin1(path));
}

}  // namespace

TransportBar::TransportBar(QWidget* parent) : QWidget(parent) {
    prevButton = new ChromeButton(this);
    playButton = new ChromeButton(this);
    pauseButton = new ChromeButton(this);
    stopButton = new ChromeButton(this);
    nextButton = new ChromeButton(this);
    fxButton = new ChromeButton(this);

    playButton->large = true;
    playButton->update();
    playButton->setFixedSize(playButton->sizeHint());
    for (ChromeButton* b : {prevButton, pauseButton, stopButton, nextButton}) b->setFixedSize(44, 44);
    fxButton->setFixedSize(40, 26);
    fxButton->setText(QStringLiteral("FX ▾"));

    setIcon(prevButton, iconFile(":/icons/prev.svg"), 22);
    // playIcon has a default member initialiser, so it is already loaded when the constructor body
    // runs.
    setIcon(playButton, playIcon, 26);
    setIcon(pauseButton, iconFile(":/icons/pause.svg"), 22);
    setIcon(stopButton, iconFile(":/icons/stop.svg"), 22);
    setIcon(nextButton, iconFile(":/icons/next.svg"), 22);

    prevButton->setToolTip(QStringLiteral("Previous Track"));
    playButton->setToolTip(QStringLiteral("Play (Space)"));
    pauseButton->setToolTip(QStringLiteral("Pause"));
    stopButton->setToolTip(QStringLiteral("Stop"));
    nextButton->setToolTip(QStringLiteral("Next Track"));
    fxButton->setToolTip(QStringLiteral("DSP Effects"));

    seekSlider = new QSlider(Qt::Horizontal, this);
    seekSlider->setRange(0, kSeekScale);
    seekSlider->setValue(0);
    seekSlider->setToolTip(QStringLiteral("Seek Position"));

    elapsedLabel = new QLabel(QStringLiteral("0:00"), this);
    totalLabel = new QLabel(QStringLiteral("0:00"), this);
    for (QLabel* label : {elapsedLabel, totalLabel}) {
        // The fixed width keeps the seek slider from changing length as the digits change.
        label->setFixedWidth(48);
        label->setObjectName(QStringLiteral("timeLabel"));
    }
    // Elapsed aligns right and total aligns left, so both times sit against the slider's ends.
    elapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Remote stream titles reach this label: never let them be read as markup.
    titleLabel = new QLabel(QStringLiteral("No track loaded"), this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setObjectName(QStringLiteral("trackTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::Bold);
    titleLabel->setFont(titleFont);

    volumeSlider = new QSlider(Qt::Horizontal, this);
    volumeSlider->setRange(0, 100);
    // Set before valueChanged is connected below, so building the bar emits no volumeChanged.
    volumeSlider->setValue(100);
    volumeSlider->setFixedWidth(80);
    volumeSlider->setToolTip(QStringLiteral("Volume"));

    // A plain QWidget subclass paints no style-sheet background of its own:
    // without this the bar's light title and times would stand on whatever
    // lies behind, which in the light theme is near white.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kStyleSheet));

    auto* seekRow = new QHBoxLayout;
    seekRow->setContentsMargins(0, 0, 0, 0);
    seekRow->setSpacing(4);
    seekRow->addWidget(elapsedLabel);
    seekRow->addWidget(seekSlider, 1);
    seekRow->addWidget(totalLabel);

    auto* volumeIcon = new QLabel(this);
    volumeIcon->setPixmap(QIcon(QStringLiteral(":/icons/volume.svg")).pixmap(16, 16));

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    // This stretch and the one after the FX button share the spare width, which centres the
    // buttons in the space left of the volume controls, not across the whole bar.
    buttonRow->addStretch();
    for (ChromeButton* b : {prevButton, playButton, pauseButton, stopButton, nextButton}) buttonRow->addWidget(b);
    buttonRow->addSpacing(12);
    buttonRow->addWidget(fxButton);
    buttonRow->addStretch();
    buttonRow->addWidget(volumeIcon);
    buttonRow->addWidget(volumeSlider);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 4, 8, 4);
    outer->setSpacing(2);
    outer->addWidget(titleLabel);
    outer->addLayout(seekRow);
    outer->addLayout(buttonRow);

    connect(playButton, &ChromeButton::clicked, this, &TransportBar::playClicked);
    connect(pauseButton, &ChromeButton::clicked, this, &TransportBar::pauseClicked);
    connect(stopButton, &ChromeButton::clicked, this, &TransportBar::stopClicked);
    connect(prevButton, &ChromeButton::clicked, this, &TransportBar::prevClicked);
    connect(nextButton, &ChromeButton::clicked, this, &TransportBar::nextClicked);
    // The point sent is the button's bottom left corner in screen coordinates, so a menu opened
    // there hangs below it.
    connect(fxButton, &ChromeButton::clicked, this,
            [this] { emit fxMenuRequested(fxButton->mapToGlobal(QPoint(0, fxButton->height()))); });
    // Only a press, drag and release of the handle seek: the slider's value
    // also changes under setPosition, keys and the wheel.
    connect(seekSlider, &QSlider::sliderPressed, this, [this] { seeking = true; });
    // The flag is cleared before the final seek goes out: a listener that answers seekRequested by
    // calling setPosition at once would otherwise be ignored. The slider still holds the user's
    // value, as setPosition left it alone during the hold.
    connect(seekSlider, &QSlider::sliderReleased, this, [this] {
        seeking = false;
        onSeekSliderMoved(seekSlider->value());
    });
    // Each step of a drag requests a seek too, not just the release.
    connect(seekSlider, &QSlider::sliderMoved, this, &TransportBar::onSeekSliderMoved);
    // valueChanged also covers keys and the wheel, which should change the volume; it fires on
    // setValue as well, hence the blocker in setVolume.
    connect(volumeSlider, &QSlider::valueChanged, this, &TransportBar::onVolumeSliderMoved);
}

// Part seconds are dropped, not rounded: 59999 ms reads 0:59, and 4503000 ms is 4503 s, which
// reads 75:03.
QString TransportBar::timeText(int64_t ms) {
    const int64_t s = ms > 0 ? ms / 1000 : 0;
    return QString::asprintf("%lld:%02d", static_cast<long long>(s / 60), static_cast<int>(s % 60));
}

// Turns a slider step into a time: step 250 of a 200000 ms item gives 50000 ms, shown as 0:50. The
// label is written here because setPosition does nothing while the handle is held.
void TransportBar::onSeekSliderMoved(int value) {
    if (durationMs <= 0) return;
    // As a public slot this can be called with a value outside the slider's range.
    value = qBound(0, value, kSeekScale);
    // 128-bit product: a duration near INT64_MAX must not overflow.
    const auto pos = static_cast<int64_t>(static_cast<__int128>(durationMs) * value / kSeekScale);
    elapsedLabel->setText(timeText(pos));
    emit seekRequested(pos);
}

// Returns early during a drag, so playback progress can't pull the handle away from the user or
// overwrite the time being aimed at.
void TransportBar::setPosition(int64_t ms) {
    if (seeking) return;
    elapsedLabel->setText(timeText(ms));
    if (durationMs > 0) {
        // 50000 ms of 200000 gives step 250. The bound is applied while the value is still 128
        // bits wide, since narrowing to int first could turn a huge position into an unrelated
        // step; a position past the end stays at 1000.
        const __int128 scaled = static_cast<__int128>(ms) * kSeekScale / durationMs;
        seekSlider->setValue(static_cast<int>(qBound<__int128>(0, scaled, kSeekScale)));
    }
}

// The handle is not rescaled here; it moves at the next setPosition.
void TransportBar::setDuration(int64_t ms) {
    durationMs = ms;
    totalLabel->setText(timeText(ms));
}

// Assigning the active field schedules no paint by itself, so update() follows, and only on a real
// change.
void TransportBar::setPlaying(bool playing) {
    if (playButton->active != playing) {
        playButton->active = playing;
        playButton->update();
    }
    setIcon(playButton, playIcon, 26);
}

// Call this after setDuration for a stream, as setDuration would replace LIVE with a time. Passing
// false only enables the slider again: the LIVE text stays until the next setDuration.
void TransportBar::setLive(bool live) {
    seekSlider->setEnabled(!live);
    if (!live) return;
    totalLabel->setText(QStringLiteral("LIVE"));
    elapsedLabel->setText(QStringLiteral("0:00"));
    seekSlider->setValue(0);
}

void TransportBar::setTrackText(const QString& title, const QString& artist) {
    titleLabel->setText(artist.isEmpty() ? title : artist + QStringLiteral(" — ") + title);
}

void TransportBar::setVolume(float vol) {
    // A stored volume that is not a number leaves the slider where it is.
    if (std::isnan(vol)) return;
    // Holds until the function returns, so it covers the setValue below.
    const QSignalBlocker blocker(volumeSlider);
    volumeSlider->setValue(static_cast<int>(qBound(0.0f, vol, 1.0f) * 100));
}

// The float divisor matters: 75 gives 0.75, where integer division would give 0 for each step
// below 100.
void TransportBar::onVolumeSliderMoved(int value) {
    emit volumeChanged(value / 100.0f);
}

}  // namespace qln
