#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;

namespace qln {

class PlayerEngine;
class WaveformWidget;

// A player deck strip: a header row with the current title (rotating as a
// marquee when it does not fit), elapsed and remaining time and a CUE
// button, above a WaveformWidget that seeks on a left click and sets cue
// points on a right click. Once attached to the engine it follows track,
// duration, position and state changes by itself. With the header hidden
// only the view shows; the header's labels keep updating.
//
// GUI thread only.
class DeckWidget : public QWidget {
    Q_OBJECT
public:
    explicit DeckWidget(QWidget* parent = nullptr);

    // Connects the engine's signals to the deck and the deck's seek
    // requests to the engine. Call once.
    void attachEngine(PlayerEngine* engine);
    void setHeaderHidden(bool hidden);
    void setPosition(int64_t ms);
    void setTitle(const QString& title, const QString& artist);

    WaveformWidget* view() const { return waveform; }
    bool marqueeRunning() const;

signals:
    void seekRequested(int64_t pos_ms);
    void cueSet(int64_t pos_ms);

public slots:
    void onScrollTick();

private:
    void setDuration(int64_t ms);
    void markCue(int64_t ms);

    WaveformWidget* waveform = nullptr;
    QWidget* header = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QPushButton* cueButton = nullptr;
    QTimer* marqueeTimer = nullptr;
    QString fullTitle;
    int marqueeOffset = 0;
    int64_t durationMs = 0;
    // The last position the deck was given: where the CUE button marks.
    int64_t lastPositionMs = 0;
};

}  // namespace qln
