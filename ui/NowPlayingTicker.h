#pragma once

#include <QStaticText>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "audio/IcyHeaders.h"

namespace qln {

// A one-line, 22-pixel strip saying what is playing: a library track's
// title and audio properties, or what a stream's ICY headers and metadata
// say. A line wider than the strip less 64 pixels scrolls right to left at
// about 45 pixels per second; the timer runs only then. Starts hidden;
// setting a line shows it, clear() hides it.
//
// GUI thread only.
class NowPlayingTicker : public QWidget {
    Q_OBJECT
public:
    explicit NowPlayingTicker(QWidget* parent = nullptr);

    void setTrack(const QString& title, const QString& artist, const QString& album, const QString& format,
                  int sampleRate, int bitrateKbps, int channels, int64_t durationMs);
    void setStreamInfo(const IcyHeaders& headers, const QString& title);
    void clear();

    // The line as built, joined by the separator (before it is made one line).
    static QString buildTrackText(const QString& title, const QString& artist, const QString& album,
                                  const QString& format, int sampleRate, int bitrateKbps, int channels,
                                  int64_t durationMs);
    static QString buildStreamText(const IcyHeaders& headers, const QString& title);

    QString lineText() const { return text; }
    bool isStreamMode() const { return streamMode; }
    int lineWidth() const { return textWidth; }
    float offset() const { return scrollOffset; }
    bool isScrolling() const { return scrolling; }
    bool isTimerRunning() const { return scrollTimer.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void onTick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showLine(const QString& line, bool stream);
    void relayout();
    QFont paintFont() const;

    QString text;
    bool streamMode = false;
    int textWidth = 0;
    float scrollOffset = 0;
    bool scrolling = false;
    QTimer scrollTimer;
    // The scrolling line laid out once in the painting font: a long line is
    // not shaped again on every tick.
    QStaticText scrollingText;
};

}  // namespace qln
