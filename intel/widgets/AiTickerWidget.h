#pragma once

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QTimer;

class QPainter;

namespace qln {

class AiService;

// One piece of the ticker's line: a segment header or streamed body text.
struct TickerSegment {
    QString text;
    bool isHeader = false;
};

// A one-line strip of scrolling radio copy written by the AI service about
// what is playing: four segments asked for one after the other (a cue card,
// song facts, artist news and similar artists for a track; an intro, now
// playing points, artist facts and a tune-in call for a station), each header
// shown at once and its text as it streams in; a segment whose request fails
// shows why and ends the line. Without a configured service it scrolls a
// fixed line naming the track or the station.
//
// Text from outside goes into prompts only through sanitizeInput. Widths are
// measured when the text changes, never per paint; painting skips what lies
// outside the widget.
//
// Threads: GUI thread only.
class AiTickerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 28;
    static constexpr int kStepPx = 2;
    static constexpr int kGapPx = 120;

    explicit AiTickerWidget(QWidget* parent = nullptr);

    void setAiService(AiService* service);
    void setTrack(const QString& title, const QString& artist);
    void setStation(const QString& name, const QString& nowPlaying, const QString& genre);
    void reset();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A context value as it may enter a prompt: on one line, without control
    // characters or instruction words, at most 200 characters, trimmed.
    static QString sanitizeInput(const QString& text);
    static QString systemPrompt();

    // Read access for tests and the window.
    const QList<TickerSegment>& tickerSegments() const { return segments; }
    QString text() const { return tickerText; }
    int scrollPosition() const { return scrollOffset; }
    int lineWidth() const { return textWidth; }
    const QFont& tickerFont() const { return font; }
    bool isScrolling() const;
    QString buildPrompt(int type) const;
    QString segmentHeader(int type) const;

private slots:
    void onAiToken(int req_id, const QString& token);
    void onAiResponse(int req_id, const QString&);
    void onAiError(int req_id, const QString& error);
    void onScrollTick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void requestSegment(int type);
    void appendToSegment(const QString& text);
    void rebuildText();
    void cancelPending();
    void clearLine();
    void startTimer();
    void drawSegment(QPainter& painter, int x, int baseline, const QString& text, int width) const;
    // Draws the segments that reach into `reach`, the line starting at x.
    void drawLine(QPainter& painter, int x, int baseline, const QRect& reach) const;

    AiService* aiService = nullptr;
    QTimer* scrollTimer;
    QList<TickerSegment> segments;
    QList<int> segmentWidths;
    // The growing last segment's advance, kept exact in fractions of a pixel
    // as tokens add to it (the font is fixed pitch, so advances add up).
    qreal lastSegmentAdvance = 0;
    QString tickerText;
    int textWidth = 0;
    int scrollOffset = 0;
    int promptIndex = 0;
    int requestId = -1;
    bool requestPending = false;
    QString title;
    QString artist;
    QString stationName;
    QString genre;
    bool stationMode = false;
    QFont font;
    // The whole line as painted, for the line it shows at this height.
    struct LineCache {
        QPixmap image;
        QString text;
        int height = -1;
    } lineCache;
};

}  // namespace qln
