/*
 * Builds one line of text from track or stream details and paints it in a strip, centred when it
 * fits and moving when it does not. Both setters pass their joined text to showLine, which calls
 * relayout to measure it and to start or stop the timer. Each tick moves the offset and asks for a
 * repaint, and paintEvent turns that offset into a position. relayout has to run after a change of
 * text or width, because painting relies on its results.
 */
#include "ui/NowPlayingTicker.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

#include "ui/OneLine.h"

namespace qln {

namespace {
constexpr int kTickMs = 33;
constexpr float kStepPx = 1.5f;
// A line scrolls when it is wider than the strip less this margin.
constexpr int kScrollMargin = 64;
constexpr int kFadeWidth = 32;
// The longest station URL (without its scheme) the stream line shows.
constexpr int kMaxStationUrl = 40;
const QString kSeparator = QStringLiteral("   \u00B7   ");

const QColor kStreamBackground(16, 24, 48);
const QColor kTrackBackground(26, 34, 64);
const QColor kStreamPen(127, 232, 176);
const QColor kTrackPen(216, 228, 255);
}  // namespace

NowPlayingTicker::NowPlayingTicker(QWidget* parent) : QWidget(parent) {
    setFixedHeight(22);
    // Qt does not erase the background under this attribute, so paintEvent has to fill the whole
    // rectangle itself, even when there is no text.
    setAttribute(Qt::WA_OpaquePaintEvent);
    scrollTimer.setInterval(kTickMs);
    connect(&scrollTimer, &QTimer::timeout, this, &NowPlayingTicker::onTick);
    hide();
}

QSize NowPlayingTicker::sizeHint() const {
    return {400, 22};
}

QSize NowPlayingTicker::minimumSizeHint() const {
    return {200, 22};
}

QString NowPlayingTicker::buildTrackText(const QString& title, const QString& artist, const QString& album,
                                         const QString& format, int sampleRate, int bitrateKbps, int channels,
                                         int64_t durationMs) {
    QStringList parts;
    for (const QString& s : {title, artist, album, format})
        if (!s.isEmpty()) parts << s;
    if (sampleRate > 0) {
        // A rate that is not a whole number of kHz gets one decimal: 44100 gives 44.1 kHz, while
        // 48000 gives 48 kHz.
        parts << (sampleRate % 1000 != 0 ? QStringLiteral("%1 kHz").arg(sampleRate / 1000.0, 0, 'f', 1)
                                         : QStringLiteral("%1 kHz").arg(sampleRate / 1000));
    }
    if (bitrateKbps > 0) parts << QStringLiteral("%1 kbps").arg(bitrateKbps);
    if (channels == 1)
        parts << QStringLiteral("Mono");
    else if (channels == 2)
        parts << QStringLiteral("Stereo");
    else if (channels >= 3)
        parts << QStringLiteral("%1ch").arg(channels);
    if (durationMs > 0) {
        // Part seconds are dropped and minutes are not split into hours: 245900 ms gives 4:05 and
        // 3725000 ms gives 62:05.
        const int64_t seconds = durationMs / 1000;
        parts << QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
    }
    return parts.join(kSeparator);
}

QString NowPlayingTicker::buildStreamText(const IcyHeaders& headers, const QString& title) {
    QStringList parts;
    if (!title.isEmpty()) parts << QStringLiteral("\u25B6  ") + title;
    if (!headers.name.empty()) parts << QString::fromStdString(headers.name);
    if (!headers.showTitle.empty()) parts << QStringLiteral("Show: ") + QString::fromStdString(headers.showTitle);
    // The icy2Genre value wins when both are set, so the line holds one genre at most.
    const std::string& genre = headers.icy2Genre.empty() ? headers.genre : headers.icy2Genre;
    if (!genre.empty()) parts << QString::fromStdString(genre);
    if (headers.bitrate > 0) parts << QStringLiteral("%1 kbps").arg(headers.bitrate);
    if (headers.sampleRate > 0) parts << QStringLiteral("%1 Hz").arg(headers.sampleRate);
    const std::string& type = headers.contentType;
    // The first match wins and case matters: audio/aacp counts as AAC, and a type that matches
    // none of these adds nothing.
    if (type.find("aac") != std::string::npos)
        parts << QStringLiteral("AAC");
    else if (type.find("ogg") != std::string::npos)
        parts << QStringLiteral("OGG");
    else if (type.find("mpeg") != std::string::npos || type.find("mp3") != std::string::npos)
        parts << QStringLiteral("MP3");
    if (!headers.stationId.empty() || !headers.showTitle.empty()) parts << QStringLiteral("ICY 2.2 \u2713");
    if (!headers.stationUrl.empty()) {
        static const QRegularExpression scheme(QStringLiteral("^https?://"));
        const QString url = QString::fromStdString(headers.stationUrl).remove(scheme);
        // A URL over the limit is left out whole rather than cut, so 41 characters after the
        // scheme is already too many.
        if (url.size() <= kMaxStationUrl) parts << url;
    }
    return parts.join(kSeparator);
}

void NowPlayingTicker::setTrack(const QString& title, const QString& artist, const QString& album,
                                const QString& format, int sampleRate, int bitrateKbps, int channels,
                                int64_t durationMs) {
    showLine(buildTrackText(title, artist, album, format, sampleRate, bitrateKbps, channels, durationMs), false);
}

void NowPlayingTicker::setStreamInfo(const IcyHeaders& headers, const QString& title) {
    showLine(buildStreamText(headers, title), true);
}

// The text is set before relayout because relayout measures it. Each call also returns the offset
// to 0, so showing the same line again restarts its scrolling.
void NowPlayingTicker::showLine(const QString& line, bool stream) {
    streamMode = stream;
    text = oneLine(line);
    relayout();
    show();
}

void NowPlayingTicker::clear() {
    scrollTimer.stop();
    text.clear();
    scrollOffset = 0;
    scrolling = false;
    hide();
}

void NowPlayingTicker::relayout() {
    scrollOffset = 0;
    // Measured with the widget's own font, not the bold one it paints with.
    textWidth = fontMetrics().horizontalAdvance(text);
    // In a strip 400 pixels wide the limit is 336: a line measuring 336 stays centred and one
    // measuring 337 scrolls.
    scrolling = textWidth > width() - kScrollMargin;
    if (scrolling) {
        // A resize comes through here with the same text, and the layout already prepared is then
        // kept.
        if (scrollingText.text() != text) {
            scrollingText.setText(text);
            scrollingText.setTextFormat(Qt::PlainText);
            scrollingText.setPerformanceHint(QStaticText::AggressiveCaching);
            scrollingText.prepare(QTransform(), paintFont());
        }
    } else {
        scrollingText = QStaticText();
    }
    if (scrolling && !scrollTimer.isActive())
        scrollTimer.start();
    else if (!scrolling)
        scrollTimer.stop();
    update();
}

void NowPlayingTicker::onTick() {
    if (!isVisible()) return;
    scrollOffset += kStepPx;
    // With a width of 400 and a text width of 600 the limit is 1000, so the 667th tick reaches
    // 1000.5 and returns the offset to 0.
    if (scrollOffset > float(width() + textWidth)) scrollOffset = 0;
    update();
}

void NowPlayingTicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// relayout prepares the static text with this font and paintEvent draws with it. The two must
// agree, or QStaticText has to lay the line out again while painting.
QFont NowPlayingTicker::paintFont() const {
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    return f;
}

void NowPlayingTicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor background = streamMode ? kStreamBackground : kTrackBackground;
    p.fillRect(rect(), background);
    if (text.isEmpty()) return;

    const QFont f = paintFont();
    p.setFont(f);
    p.setPen(streamMode ? kStreamPen : kTrackPen);
    if (!scrolling) {
        p.drawText(rect(), Qt::AlignCenter, text);
    } else {
        const int x = int(float(width()) - scrollOffset);
        // drawStaticText places the text's top-left corner, not its baseline.
        const int top = height() / 2 + 5 - QFontMetrics(f).ascent();
        p.drawStaticText(x, top, scrollingText);
        // The second copy trails the first by the text width plus a quarter of the strip. With a
        // width of 400, a text width of 600 and x at -300, it starts at 400, just entering on the
        // right.
        if (x < 0) p.drawStaticText(width() / 4 + textWidth + x, top, scrollingText);
    }

    QColor clear = background;
    // The same colour at zero alpha lets the fades blend text into the background without a tint.
    // They are painted after the text so that they cover its ends.
    clear.setAlpha(0);
    QLinearGradient leftFade(0, 0, kFadeWidth, 0);
    leftFade.setColorAt(0, background);
    leftFade.setColorAt(1, clear);
    p.fillRect(QRect(0, 0, kFadeWidth, height()), leftFade);
    QLinearGradient rightFade(width() - kFadeWidth, 0, width(), 0);
    rightFade.setColorAt(0, clear);
    rightFade.setColorAt(1, background);
    p.fillRect(QRect(width() - kFadeWidth, 0, kFadeWidth, height()), rightFade);
}

}  // namespace qln
