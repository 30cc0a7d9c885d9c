#include "ui/DeckWidget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "audio/PlayerEngine.h"
#include "ui/OneLine.h"
#include "ui/WaveformWidget.h"

namespace qln {

namespace {
constexpr int kMarqueeIntervalMs = 120;
const QString kMarqueeGap = QStringLiteral("     \u2022     ");
}  // namespace

DeckWidget::DeckWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);

    header = new QWidget(this);
    header->setFixedHeight(22);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    titleLabel = new QLabel(QStringLiteral("No track loaded"), header);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    // Titles come from tags and stream servers: never let them render as HTML.
    titleLabel->setTextFormat(Qt::PlainText);
    // The header stands on the window's own background: its colours come
    // from the theme's sheet (qln--DeckWidget rules), so that they stay
    // readable in the light theme as in the dark one.
    titleLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 12px; font-weight: bold; }"));
    titleLabel->setToolTip(QStringLiteral("Currently playing track"));
    // The label keeps the width the row gives it, however long the title:
    // a title that does not fit rotates instead of widening the deck.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(titleLabel, 1);

    marqueeTimer = new QTimer(this);
    marqueeTimer->setInterval(kMarqueeIntervalMs);
    connect(marqueeTimer, &QTimer::timeout, this, &DeckWidget::onScrollTick);

    timeLabel = new QLabel(QStringLiteral("0:00 / 0:00"), header);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    timeLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; font-family: monospace; }"));
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeLabel->setToolTip(QStringLiteral("Elapsed / Remaining time"));
    row->addWidget(timeLabel);

    cueButton = new QPushButton(QStringLiteral("CUE"), header);
    cueButton->setObjectName(QStringLiteral("cueButton"));
    cueButton->setFixedSize(36, 18);
    cueButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #cc8800; color: white; border-radius: 3px; font-size: 10px; "
                       "font-weight: bold; }QPushButton:hover { background: #ffaa00; }"));
    cueButton->setToolTip(QStringLiteral("Set cue point at current position"));
    connect(cueButton, &QPushButton::clicked, this, [this] { markCue(lastPositionMs); });
    row->addWidget(cueButton);

    layout->addWidget(header);

    waveform = new WaveformWidget(this);
    waveform->setFixedHeight(48);
    waveform->setToolTip(QStringLiteral("Click to seek \u2014 Right-click to set cue point"));
    layout->addWidget(waveform);

    connect(waveform, &WaveformWidget::seekRequested, this, &DeckWidget::seekRequested);
    connect(waveform, &WaveformWidget::cuePointSet, this, &DeckWidget::markCue);
}

void DeckWidget::attachEngine(PlayerEngine* engine) {
    connect(engine, &PlayerEngine::positionChanged, this, &DeckWidget::setPosition);
    connect(engine, &PlayerEngine::durationChanged, this, &DeckWidget::setDuration);
    connect(engine, &PlayerEngine::trackChanged, this, [this](const QString& title, const QString& artist) {
        setTitle(title, artist);
        waveform->clearCueMarkers();
    });
    connect(engine, &PlayerEngine::stateChanged, this, [this, engine] {
        // Only the next title restarts the marquee.
        if (engine->state() != PlayerState::Playing) marqueeTimer->stop();
    });
    connect(this, &DeckWidget::seekRequested, engine, &PlayerEngine::seek);
}

void DeckWidget::setHeaderHidden(bool hidden) {
    header->setVisible(!hidden);
}

bool DeckWidget::marqueeRunning() const {
    return marqueeTimer->isActive();
}

void DeckWidget::setDuration(int64_t ms) {
    durationMs = ms;
    waveform->setDuration(ms);
}

void DeckWidget::setPosition(int64_t ms) {
    lastPositionMs = ms;
    waveform->setPosition(ms);
    const int p = int(ms / 1000);
    // Past the stated end (or without a duration) nothing remains: "-0:00",
    // never a negative count.
    const int r = std::max(0, int(durationMs / 1000) - p);
    timeLabel->setText(QStringLiteral("%1:%2 / -%3:%4")
                           .arg(p / 60)
                           .arg(p % 60, 2, 10, QChar('0'))
                           .arg(r / 60)
                           .arg(r % 60, 2, 10, QChar('0')));
}

void DeckWidget::setTitle(const QString& title, const QString& artist) {
    fullTitle = oneLine(artist.isEmpty() ? title : artist + QStringLiteral(" \u2014 ") + title);
    marqueeOffset = 0;
    titleLabel->setText(fullTitle);
    titleLabel->ensurePolished();  // its style sheet sets the font the title is measured with
    const int textWidth = QFontMetrics(titleLabel->font()).horizontalAdvance(fullTitle);
    if (titleLabel->width() - 8 >= textWidth) {
        marqueeTimer->stop();
        return;
    }
    fullTitle += kMarqueeGap;
    marqueeTimer->start();
}

void DeckWidget::onScrollTick() {
    if (fullTitle.isEmpty()) return;
    if (++marqueeOffset >= fullTitle.size()) marqueeOffset = 0;
    // Never start the line between the halves of a surrogate pair.
    if (fullTitle.at(marqueeOffset).isLowSurrogate() && ++marqueeOffset >= fullTitle.size()) marqueeOffset = 0;
    titleLabel->setText(fullTitle.mid(marqueeOffset) + fullTitle.left(marqueeOffset));
}

void DeckWidget::markCue(int64_t ms) {
    waveform->addCueMarker({ms, QStringLiteral("CUE"), QColor(255, 255, 0)});
    emit cueSet(ms);
}

}  // namespace qln
