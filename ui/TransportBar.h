#pragma once

#include <QIcon>
#include <QWidget>

#include <cstdint>

class QLabel;
class QSlider;

namespace qln {

class ChromeButton;

// The strip under the VU meter: the current item's title, a seek row with
// elapsed and total time, the transport buttons, the FX menu button and the
// volume slider. It keeps no player state beyond the duration it was told and
// whether the user holds the seek handle: every button and slider becomes a
// signal, and the window drives the display through the setters.
// GUI thread only.
class TransportBar : public QWidget {
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);

    void setDuration(int64_t ms);
    void setPosition(int64_t ms);
    void setPlaying(bool playing);
    void setLive(bool live);
    void setTrackText(const QString& title, const QString& artist);
    // Restores the stored volume (0.0 to 1.0) without echoing volumeChanged.
    void setVolume(float vol);

    int64_t duration() const { return durationMs; }
    bool isSeeking() const { return seeking; }

    // "m:ss" with whole minutes (75:03, never folded into hours); a negative
    // time reads 0:00.
    static QString timeText(int64_t ms);

    // The bar's widgets, for the window's focus and shortcut wiring and for
    // tests; the bar owns them.
    ChromeButton* prevButton;
    ChromeButton* playButton;
    ChromeButton* pauseButton;
    ChromeButton* stopButton;
    ChromeButton* nextButton;
    ChromeButton* fxButton;
    QSlider* seekSlider;
    QSlider* volumeSlider;
    QLabel* elapsedLabel;
    QLabel* totalLabel;
    QLabel* titleLabel;

signals:
    void playClicked();
    void pauseClicked();
    void stopClicked();
    void prevClicked();
    void nextClicked();
    void seekRequested(int64_t pos_ms);
    void volumeChanged(float vol);
    void fxMenuRequested(QPoint global_pos);

public slots:
    void onSeekSliderMoved(int value);
    void onVolumeSliderMoved(int value);

private:
    int64_t durationMs = 0;
    bool seeking = false;
    // Loaded once and shown again on every state change: an icon loaded
    // afresh from its file paints into Qt's shared pixmap cache under a key of
    // its own, so a new one per change would leave a picture there per track.
    QIcon playIcon{QStringLiteral(":/icons/play.svg")};
};

}  // namespace qln
