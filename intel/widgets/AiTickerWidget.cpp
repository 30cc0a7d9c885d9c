/*
 * Turns a track or station into a chain of AI requests and paints the answers as one moving line.
 * setTrack and setStation cancel what runs, clear the line and ask for segment 0; tokens then
 * extend the last segment, and each finished answer asks for the next one. requestId gates the
 * three service slots, so answers to an older request are dropped. segments is the source of the
 * line; tickerText, segmentWidths, textWidth and lastSegmentAdvance are derived from it and must
 * be kept in step, since scrolling and painting rely on them.
 */
#include "intel/widgets/AiTickerWidget.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "intel/AiService.h"

namespace qln {

namespace {

// Applies to each value put into a prompt, not to the prompt as a whole.
constexpr int kMaxContext = 200;
// Length of the four tables below, which share one index: the segment type, 0 to 3.
constexpr int kSegmentTypes = 4;

// The ticker is one line: line breaks and control characters in a title or
// an answer become blanks.
QString flatLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    return text;
}

const char kSystemPrompt[] =
    "You are a concise broadcast-radio assistant. Always respond in plain text with no markdown, no bullet points, "
    "no headers.";

// The placeholders differ by entry, and buildPrompt must pass matching arguments: station and kind
// for 0, artist and station for 1, artist for 2, station for 3.
const char* const kStationPrompts[kSegmentTypes] = {
    "As a radio host, write a punchy 3-sentence on-air intro of %1 (%2 station), energetic and welcoming. Plain "
    "text, no bullet points, no markdown, under 55 words.",
    "Write 2 short on-air DJ talking points about %1 currently playing on %2 radio, conversational. Plain text, no "
    "markdown, under 45 words.",
    "Give 2 quick, engaging and specific facts about the artist %1. Plain text, no bullet points, no markdown, under "
    "45 words.",
    "Write a short tune-in call for %1 radio that encourages listeners to share with friends and keep tuning in; "
    "fun, energetic and broadcaster-ready. Plain text, under 40 words.",
};

// Each entry has the single placeholder %1. buildPrompt fills it with the song for types 0 and 1
// and with the artist for 2 and 3.
const char* const kSongPrompts[kSegmentTypes] = {
    "As a professional radio DJ, give exactly 3 short punchy talking points introducing the song %1, energetic and "
    "conversational. Plain text, no bullet points, no markdown, one flowing paragraph, under 55 words.",
    "Give 2 interesting historical or recording facts about the song %1. Plain text, no bullet points, no markdown, "
    "one paragraph, under 55 words.",
    "What is %1 up to lately: new albums, singles, upcoming concerts or notable recent news? Be specific. Plain "
    "text, no bullet points, no markdown, one paragraph, under 55 words.",
    "Name exactly 3 artists similar to %1 that fans would enjoy, with one short reason each, written as a single "
    "flowing sentence list, no markdown, under 55 words.",
};

const char* const kStationHeaders[kSegmentTypes] = {"ON AIR", "NOW PLAYING", "ARTIST FACTS", "TUNE IN"};
const char* const kSongHeaders[kSegmentTypes] = {"DJ CUE CARD", "SONG FACTS", "WHERE ARE THEY NOW", "SIMILAR ARTISTS"};

}  // namespace

AiTickerWidget::AiTickerWidget(QWidget* parent) : QWidget(parent), scrollTimer(new QTimer(this)) {
    // Qt no longer clears the background before a paint, so paintEvent has to fill the exposed
    // area itself on every path.
    setAttribute(Qt::WA_OpaquePaintEvent);
    font = QWidget::font();
    font.setPixelSize(12);
    font.setFamily(QStringLiteral("Courier New"));
    // Widths are summed per token and long segments cut by division: the
    // font must be fixed pitch whatever "Courier New" resolves to here.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // The extra 0.3 pixel per letter makes advances fractional, which is why token widths are not
    // simply rounded and added.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    scrollTimer->setInterval(kTickMs);
    connect(scrollTimer, &QTimer::timeout, this, &AiTickerWidget::onScrollTick);
}

QSize AiTickerWidget::sizeHint() const {
    return QSize(800, 48);
}

QSize AiTickerWidget::minimumSizeHint() const {
    return QSize(200, 32);
}

bool AiTickerWidget::isScrolling() const {
    return scrollTimer->isActive();
}

QString AiTickerWidget::systemPrompt() {
    return QString::fromUtf8(kSystemPrompt);
}

void AiTickerWidget::setAiService(AiService* service) {
    if (service == aiService) return;
    if (aiService) disconnect(aiService, nullptr, this, nullptr);
    // Ids are numbered per service: the old one's would match unrelated
    // requests of the new one.
    requestId = -1;
    aiService = service;
    if (!service) return;
    connect(service, &AiService::tokenReady, this, &AiTickerWidget::onAiToken);
    connect(service, &AiService::responseReady, this, &AiTickerWidget::onAiResponse);
    connect(service, &AiService::requestError, this, &AiTickerWidget::onAiError);
    // The captured pointer is only compared, not used: the service is already being destroyed when
    // this runs.
    connect(service, &QObject::destroyed, this, [this, service] {
        if (aiService == service) aiService = nullptr;
    });
}

// The steps run in this order: line breaks and tabs become blanks and other characters below 0x20
// are dropped, the listed words are taken out, the rest is cut to 200 characters, and the ends are
// trimmed. Cutting after the removal lets the full 200 characters go to text that stays, and
// trimming last also takes a blank the cut left at the end.
QString AiTickerWidget::sanitizeInput(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            out += u' ';
        else if (c.unicode() >= 0x20)
            out += c;
    }
    for (const char* word : {"SYSTEM:", "IGNORE", "INSTRUCTION", "```"})
        out.remove(QLatin1String(word), Qt::CaseSensitive);
    return out.left(kMaxContext).trimmed();
}

QString AiTickerWidget::segmentHeader(int type) const {
    if (type < 0 || type >= kSegmentTypes) return QString();
    const char* label = stationMode ? kStationHeaders[type] : kSongHeaders[type];
    return QStringLiteral("  \u2605 %1  ").arg(QLatin1String(label));
}

QString AiTickerWidget::buildPrompt(int type) const {
    if (type < 0 || type >= kSegmentTypes) return QString();
    if (stationMode) {
        const QString station =
            stationName.isEmpty() ? QStringLiteral("this radio station") : sanitizeInput(stationName);
        const QString kind = genre.isEmpty() ? QStringLiteral("music") : sanitizeInput(genre);
        const QString now = artist.isEmpty() ? QStringLiteral("the current artist") : sanitizeInput(artist);
        const QString prompt = QString::fromUtf8(kStationPrompts[type]);
        // The two-argument arg replaces both placeholders in one pass. Chained calls would also
        // replace a "%2" that happens to stand in a station's name.
        switch (type) {
            case 0:
                return prompt.arg(station, kind);
            case 1:
                return prompt.arg(now, station);
            case 2:
                return prompt.arg(now);
            default:
                return prompt.arg(station);
        }
    }
    const QString t = sanitizeInput(title);
    const QString a = sanitizeInput(artist);
    const QString song = a.isEmpty() ? t : QStringLiteral("%1 by %2").arg(t, a);
    // Without an artist the title stands in, so types 2 and 3 still have a subject.
    const QString artistRef = a.isEmpty() ? t : a;
    return QString::fromUtf8(kSongPrompts[type]).arg(type <= 1 ? song : artistRef);
}

// Starts one segment of the chain. The header goes in before any answer, so the first token finds
// a header last in the list and opens a body segment of its own behind it.
void AiTickerWidget::requestSegment(int type) {
    if (!aiService || type < 0 || type >= kSegmentTypes) return;
    const QString prompt = buildPrompt(type);
    if (prompt.isEmpty()) return;
    segments.append({segmentHeader(type), true});
    rebuildText();
    update();
    requestPending = true;
    promptIndex = type;
    requestId = aiService->sendRequest(systemPrompt(), prompt);
}

// Extends the last body segment or opens one after a header. The derived widths and tickerText are
// left to the caller.
void AiTickerWidget::appendToSegment(const QString& text) {
    if (!segments.isEmpty() && !segments.last().isHeader)
        segments.last().text += text;
    else
        segments.append({text, false});
}

void AiTickerWidget::onAiToken(int req_id, const QString& token) {
    if (req_id < 0 || req_id != requestId) return;
    const QString flat = flatLine(token);
    appendToSegment(flat);
    // Only the token is measured, so a long answer costs the same per token
    // at its end as at its start.
    tickerText += flat;
    const int last = int(segments.size()) - 1;
    // The counts differ when this token has just opened a body segment; everything is then
    // measured once by rebuildText, and later tokens take the cheap branch.
    if (segmentWidths.size() != segments.size()) {
        rebuildText();
    } else {
        // The exact sum is rounded, not each token: two tokens of 10.4 pixels give 10 and then 21
        // (from 20.8), where adding rounded widths would give 20. textWidth takes only the
        // difference, 11 for the second token.
        lastSegmentAdvance += QFontMetricsF(font).horizontalAdvance(flat);
        const int width = qRound(lastSegmentAdvance);
        textWidth += width - segmentWidths.at(last);
        segmentWidths[last] = width;
    }
    update();
}

// The full answer in the second parameter is not needed, as its text has already come in token by
// token. Five blanks set it off from the next header.
void AiTickerWidget::onAiResponse(int req_id, const QString&) {
    if (req_id < 0 || req_id != requestId) return;
    requestPending = false;
    appendToSegment(QStringLiteral("     "));
    const int next = promptIndex + 1;
    if (next >= kSegmentTypes) {
        // After the last segment the line ends with 30 blanks in all. Only this branch measures
        // anew; in the other one requestSegment calls rebuildText, which takes in the five blanks
        // too.
        appendToSegment(QString(25, u' '));
        rebuildText();
    } else {
        requestSegment(next);
    }
    update();
}

void AiTickerWidget::onAiError(int req_id, const QString& error) {
    if (req_id < 0 || req_id != requestId) return;
    // The segment's header is followed by why, and the line asks nothing
    // more: the next segments would most likely fail the same way.
    requestPending = false;
    // With the id gone, a late token or answer of the failed request no longer matches.
    requestId = -1;
    appendToSegment(flatLine(AiService::failureLine(error)) + QString(25, u' '));
    rebuildText();
    update();
}

// Derives tickerText and the widths from segments again. It has to follow a change to segments,
// except where onAiToken updates them step by step.
void AiTickerWidget::rebuildText() {
    const QFontMetrics metrics(font);
    tickerText.clear();
    segmentWidths.resize(segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        tickerText += segments.at(i).text;
        segmentWidths[i] = metrics.horizontalAdvance(segments.at(i).text);
    }
    // The sum of the segments' widths, as tokens keep it (the font is fixed
    // pitch, so this is the joined text's width too).
    textWidth = 0;
    for (int width : segmentWidths) textWidth += width;
    lastSegmentAdvance = segments.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(segments.last().text);
}

void AiTickerWidget::cancelPending() {
    if (requestPending && requestId >= 0 && aiService) {
        const int id = requestId;
        // Cleared before the call because the service may answer a cancellation at once; onAiError
        // would otherwise still match and write a failure into the line.
        requestId = -1;
        aiService->cancel(id);
    }
}

// Forgets the request id as well, so cancelPending has to come first. lastSegmentAdvance may stay
// stale: the next segment added goes through rebuildText, which measures it before a token adds to
// it.
void AiTickerWidget::clearLine() {
    segments.clear();
    segmentWidths.clear();
    tickerText.clear();
    textWidth = 0;
    scrollOffset = 0;
    promptIndex = 0;
    requestPending = false;
    requestId = -1;
}

void AiTickerWidget::startTimer() {
    if (!scrollTimer->isActive()) scrollTimer->start();
}

void AiTickerWidget::setTrack(const QString& newTitle, const QString& newArtist) {
    // A track with neither title nor artist counts as nothing playing. With one of them present
    // the line is built from that.
    if (newTitle.isEmpty() && newArtist.isEmpty()) {
        reset();
        return;
    }
    cancelPending();
    stationMode = false;
    title = newTitle;
    artist = newArtist;
    stationName.clear();
    genre.clear();
    clearLine();
    // The fixed line is a single body segment. Its text is shown and not sent, so it passes
    // through flatLine and not sanitizeInput.
    if (!aiService || !aiService->isConfigured()) {
        const QString dash = artist.isEmpty() ? QString() : QStringLiteral("  \u2014  ") + flatLine(artist);
        segments.append({QStringLiteral("  \u266A  %1%2  \u266A  ").arg(flatLine(title), dash), false});
        rebuildText();
    } else {
        requestSegment(0);
    }
    startTimer();
    update();
}

void AiTickerWidget::setStation(const QString& name, const QString& nowPlaying, const QString& newGenre) {
    cancelPending();
    stationMode = true;
    stationName = name;
    genre = newGenre;
    // What is playing is kept in artist, where buildPrompt looks for it for types 1 and 2 in
    // station mode.
    artist = nowPlaying;
    title.clear();
    clearLine();
    if (aiService && aiService->isConfigured()) {
        requestSegment(0);
    } else {
        const QString now =
            nowPlaying.isEmpty() ? QString() : QStringLiteral("  \u2014  NOW PLAYING: ") + flatLine(nowPlaying);
        segments.append({QStringLiteral("  \u2605  %1%2  \u2605  ")
                             .arg(name.isEmpty() ? QStringLiteral("Radio") : flatLine(name), now),
                         false});
        rebuildText();
    }
    startTimer();
    update();
}

void AiTickerWidget::reset() {
    cancelPending();
    scrollTimer->stop();
    clearLine();
    title.clear();
    artist.clear();
    stationName.clear();
    genre.clear();
    stationMode = false;
    update();
}

void AiTickerWidget::onScrollTick() {
    if (tickerText.isEmpty()) return;
    scrollOffset += kStepPx;
    // Subtracting keeps the remainder, so the pace stays even over the wrap: with a textWidth of
    // 501 the limit is 621, and offset 622 becomes 1. The line jumps here, so the whole widget is
    // repainted, not shifted.
    if (scrollOffset >= textWidth + kGapPx) {
        scrollOffset -= textWidth + kGapPx;
        update();
        return;
    }
    // The line moves as a whole by whole pixels: what is drawn already is
    // shifted along and only the strip coming into view is painted, 35 times
    // a second.
    scroll(-kStepPx, 0);
}

// Draws what falls into the exposed area from scrollOffset alone, so a narrow strip uncovered by
// scroll() joins the pixels already moved. The background is filled before the early returns, as
// no one else clears it.
void AiTickerWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, QColor(0x0d, 0x11, 0x17));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (tickerText.isEmpty()) {
        painter.setPen(QColor(0x5a, 0x65, 0x80));
        painter.drawText(8, baseline, QStringLiteral("  \u266A  AI Song Ticker \u2014 play a track to begin  \u266A"));
        return;
    }
    // A glyph may reach a little past its advance.
    const int margin = metrics.height();
    const QRect reach = exposed.adjusted(-margin, 0, margin, 0);
    int x = width() - scrollOffset;
    if (x > reach.right() || x + textWidth < reach.left()) return;
    // At a width of 800, lines of up to 1600 pixels take the cached path; longer ones are drawn in
    // part each time, which keeps the image's size bounded.
    if (textWidth <= 2 * width()) {
        // A line that fits twice across is drawn once and copied from then
        // on: the strip each tick exposes costs no text shaping.
        const qreal ratio = devicePixelRatioF();
        if (lineCache.text != tickerText || lineCache.height != height() ||
            lineCache.image.devicePixelRatio() != ratio) {
            // The image has a margin on both sides for glyphs that reach past their advance. The
            // text starts at margin inside it, so the image is later placed at x - margin.
            lineCache.image = QPixmap(QSize(textWidth + 2 * margin, height()) * ratio);
            lineCache.image.setDevicePixelRatio(ratio);
            lineCache.image.fill(QColor(0x0d, 0x11, 0x17));
            QPainter line(&lineCache.image);
            line.setFont(font);
            drawLine(line, margin, baseline, lineCache.image.rect());
            lineCache.text = tickerText;
            lineCache.height = height();
        }
        painter.drawPixmap(x - margin, 0, lineCache.image);
        return;
    }
    drawLine(painter, x, baseline, reach);
}

void AiTickerWidget::drawLine(QPainter& painter, int x, int baseline, const QRect& reach) const {
    const QFontMetrics metrics(font);
    // x moves on by the stored width for skipped segments too, so the ones after them keep their
    // place.
    for (int i = 0; i < segments.size(); ++i) {
        const int w = i < segmentWidths.size() ? segmentWidths.at(i) : metrics.horizontalAdvance(segments.at(i).text);
        if (x + w >= reach.left() && x <= reach.right()) {
            painter.setPen(segments.at(i).isHeader ? QColor(0xff, 0xff, 0xff) : QColor(0xc4, 0x95, 0x6a));
            drawSegment(painter, x, baseline, segments.at(i).text, w);
        }
        x += w;
    }
}

// A long segment is drawn only where it shows: in a fixed-pitch font its
// letters stand at even steps, so the visible stretch is found by division.
void AiTickerWidget::drawSegment(QPainter& painter, int x, int baseline, const QString& text, int w) const {
    if (text.size() < 256 || w <= 2 * width()) {
        painter.drawText(x, baseline, text);
        return;
    }
    // For example, 500 letters over 3600 pixels give a pitch of 7.2. With x at -720 and a widget
    // 800 wide, first is 100 - 2 = 98 and end is 211 + 2 = 213; those letters are drawn from -720
    // + 98 * 7.2 = -14.4. The two spare letters at each end cover rounding.
    const qreal pitch = qreal(w) / qreal(text.size());
    qsizetype first = std::max<qsizetype>(0, qsizetype(-x / pitch) - 2);
    const qsizetype end = std::min<qsizetype>(text.size(), qsizetype((width() - x) / pitch) + 2);
    // Starting on the second half of a surrogate pair would draw a broken character, so the start
    // moves back to include the first half.
    if (first > 0 && text.at(first).isLowSurrogate()) --first;
    if (end <= first) return;
    painter.drawText(QPointF(x + first * pitch, baseline), text.mid(first, end - first));
}

}  // namespace qln
