// CrossfaderWidget's painting, in the order the parts are layered.

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "plugins/crossfader/CrossfaderWidget.h"

namespace qn7xf {

namespace {

// A's blue and B's orange are shared by the badges, the track fill, the graph and the level bars,
// so a change here recolours a deck everywhere at once.
const QColor kDeckA(41, 182, 246);
const QColor kDeckB(255, 167, 38);
const QColor kMuted(90, 120, 154);
const QColor kTitle(200, 222, 255);
const QColor kGraphBorder(37, 64, 104);

// Sizes are in pixels, not points, because the text goes into boxes measured in pixels and must
// not grow with the screen's DPI setting. The family comes from `base`; a spacing of 0 leaves its
// letter spacing alone.
QFont pixelFont(const QFont& base, int pixels, bool bold = false, qreal spacing = 0) {
    QFont font(base);
    font.setPixelSize(pixels);
    font.setBold(bold);
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// The threshold keeps zero and tiny negative gains away from the logarithm. Negative ones do
// occur: at x = 1 the constant-power cosine comes out near -4e-8, because the float for half pi is
// slightly too large. Such gains read as -96 dB.
double toDb(float gain) {
    return gain > 1e-6f ? 20.0 * std::log10(double(gain)) : -96.0;
}

}  // namespace

// Later calls paint over earlier ones, so the order matters: the background would hide everything
// if it came later, and the cap must follow the track to cover the joint between the two deck
// fills. Each helper sets the pen, brush and font it needs, so none relies on what the one before
// left in the painter.
void CrossfaderWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintBackground(p);
    paintHeader(p);
    paintDeckBadges(p);
    paintTrack(p);
    paintCap(p);
    paintGraph(p);
    paintSelector(p);
    paintLevelBars(p);
}

void CrossfaderWidget::paintBackground(QPainter& p) {
    const QRectF whole(0, 0, width(), height());
    // The corners outside the rounded shape are painted too (the widget is
    // opaque): in the darkest background colour.
    p.fillRect(whole, QColor(13, 21, 38));
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(13, 21, 38));
    fill.setColorAt(0.5, QColor(19, 31, 58));
    fill.setColorAt(1, QColor(13, 21, 38));
    QLinearGradient border(0, 0, 0, height());
    border.setColorAt(0, QColor(45, 90, 158, 160));
    border.setColorAt(1, QColor(10, 26, 56, 160));
    p.setPen(QPen(QBrush(border), 1.2));
    p.setBrush(fill);
    // The inset of 0.6 is half the 1.2 pen width, which keeps the whole stroke inside the widget
    // instead of cutting off its outer half.
    p.drawRoundedRect(whole.adjusted(0.6, 0.6, -0.6, -0.6), 10, 10);

    QLinearGradient gloss(0, 0, 0, 28);
    gloss.setColorAt(0, QColor(255, 255, 255, 16));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(QRectF(0, 0, width(), 28), 10, 10);
}

void CrossfaderWidget::paintHeader(QPainter& p) {
    const QRectF& r = headerRect_;
    // Outlines a band with round top corners and a square bottom. Qt measures arc angles
    // anticlockwise from three o'clock, so 180 with a sweep of -90 goes from the left edge up to
    // the top. The 20 by 20 arc boxes give a radius of 10, the same as the background's corners; a
    // different radius would let the band stick out past them.
    QPainterPath band;
    band.moveTo(r.left(), r.bottom());
    band.lineTo(r.left(), r.top() + 10);
    band.arcTo(QRectF(r.left(), r.top(), 20, 20), 180, -90);
    band.lineTo(r.right() - 10, r.top());
    band.arcTo(QRectF(r.right() - 20, r.top(), 20, 20), 90, -90);
    band.lineTo(r.right(), r.bottom());
    band.closeSubpath();
    QLinearGradient fill(0, r.top(), 0, r.bottom());
    fill.setColorAt(0, QColor(24, 40, 78));
    fill.setColorAt(1, QColor(14, 26, 54));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(band);
    p.setPen(QPen(QColor(37, 72, 128, 140), 1));
    // The rule and the title boxes use a literal 36 and do not follow headerRect_, so a new header
    // height has to be changed here as well.
    p.drawLine(QPointF(1, 36), QPointF(width() - 1, 36));

    p.setFont(pixelFont(font(), 8, true));
    p.setPen(QColor(45, 90, 158, 180));
    p.drawText(QRectF(6, 4, 50, 14), Qt::AlignLeft | Qt::AlignVCenter, "SDK v2");

    // The title is drawn twice: first a faint blue copy one pixel down and right, then the solid
    // text, which leaves a soft edge behind the letters.
    p.setFont(pixelFont(font(), 12, true, 3.5));
    p.setPen(QColor(41, 182, 246, 50));
    p.drawText(QRectF(1, 1, width(), 36), Qt::AlignCenter, "QN7 CROSSFADER");
    p.setPen(kTitle);
    p.drawText(QRectF(0, 0, width(), 36), Qt::AlignCenter, "QN7 CROSSFADER");

    if (reversed_) {
        // Placed from the right edge, so it ends 8 pixels before it at any width (70 - 62).
        const QRectF badge(width() - 70, 9, 62, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 96, 0, 210));
        p.drawRoundedRect(badge, 3, 3);
        p.setFont(pixelFont(font(), 8, true));
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, "HAMSTER");
    }
}

void CrossfaderWidget::paintDeckBadges(QPainter& p) {
    p.setFont(pixelFont(font(), 17, true));
    const std::pair<const QRectF*, std::pair<QColor, const char*>> badges[] = {{&badgeRectA_, {kDeckA, "A"}},
                                                                               {&badgeRectB_, {kDeckB, "B"}}};
    for (const auto& [rect, deck] : badges) {
        p.setPen(QPen(deck.first, 1.2));
        // darker(400) divides the brightness by four, giving a dim plate in the deck's own hue.
        // The pen set above serves both the outline and the letter.
        p.setBrush(deck.first.darker(400));
        p.drawRoundedRect(*rect, 5, 5);
        p.drawText(*rect, Qt::AlignCenter, deck.second);
    }
}

void CrossfaderWidget::paintTrack(QPainter& p) {
    const QRectF& t = trackRect_;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 55));
    p.drawRoundedRect(t.adjusted(-1, -2, 1, 0), 6, 6);

    QLinearGradient body(0, t.top(), 0, t.bottom());
    body.setColorAt(0, QColor(6, 12, 22));
    body.setColorAt(0.45, QColor(4, 8, 18));
    body.setColorAt(1, QColor(26, 48, 82));
    p.setPen(QPen(QColor(5, 12, 30), 1));
    p.setBrush(body);
    p.drawRoundedRect(t, 5, 5);

    // The cap's centre splits the groove: A's colour fills from the left end up to it and B's from
    // the right end back to it. With a track from 30 to 330 and the cap at 180, A covers 31 to 180
    // and B 180 to 329.
    const qreal cap = capX();
    p.setPen(Qt::NoPen);
    // Near an end of the track the remaining width shrinks to nothing or turns negative, so a side
    // of 2 pixels or less is left out.
    if (cap - (t.left() + 1) > 2) {
        QLinearGradient fill(t.left() + 1, 0, cap, 0);
        fill.setColorAt(0, kDeckA.darker(160));
        fill.setColorAt(1, kDeckA.darker(110));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(t.left() + 1, t.top() + 2, cap - t.left() - 1, t.height() - 4), 3, 3);
    }
    if ((t.right() - 1) - cap > 2) {
        // This gradient runs right to left, mirroring A's, so both fills are darkest at the outer
        // ends and brightest beside the cap.
        QLinearGradient fill(t.right() - 1, 0, cap, 0);
        fill.setColorAt(0, kDeckB.darker(160));
        fill.setColorAt(1, kDeckB.darker(110));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(cap, t.top() + 2, t.right() - 1 - cap, t.height() - 4), 3, 3);
    }

    // Eleven ticks mark tenths of the track's width; both ends and the middle get the longer,
    // brighter ones.
    for (int i = 0; i <= 10; ++i) {
        const qreal x = t.left() + t.width() * i / 10;
        const bool major = i == 0 || i == 5 || i == 10;
        p.setPen(QPen(major ? kMuted.lighter(130) : kMuted.darker(120), major ? 1.2 : 0.8));
        p.drawLine(QPointF(x, t.bottom() + 4), QPointF(x, t.bottom() + 4 + (major ? 8 : 5)));
    }
    p.setFont(pixelFont(font(), 8));
    p.setPen(kMuted);
    p.drawText(QRectF(t.center().x() - 12, t.bottom() + 14, 24, 11), Qt::AlignCenter, "CTR");
}

void CrossfaderWidget::paintCap(QPainter& p) {
    // capRect_ supplies only the size and the height on the widget. The horizontal place is worked
    // out on this copy at each paint, so the cap follows the position, mirrored or not, without
    // capRect_ being changed.
    QRectF cap = capRect_;
    cap.moveLeft(capX() - cap.width() / 2);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawRoundedRect(cap.translated(3, 3), 7, 7);

    QLinearGradient body(0, cap.top(), 0, cap.bottom());
    const QColor gold(255, 213, 96);
    body.setColorAt(0, gold.lighter(110));
    body.setColorAt(0.25, gold);
    body.setColorAt(0.5, QColor(224, 154, 0));
    body.setColorAt(0.75, QColor(138, 86, 0));
    body.setColorAt(1, QColor(96, 56, 0));
    p.setPen(QPen(QColor(96, 64, 0), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(cap, 6, 6);

    // Seven grooves divide the cap into eighths, each a light line one pixel above a dark one so
    // that it looks cut in. The fourth falls at mid-height, where the wider and longer white line
    // drawn next covers it.
    for (int i = 1; i <= 7; ++i) {
        const qreal y = cap.top() + i * cap.height() / 8;
        p.setPen(QPen(QColor(255, 220, 100, 65), 0.8));
        p.drawLine(QPointF(cap.left() + 5, y - 1), QPointF(cap.right() - 5, y - 1));
        p.setPen(QPen(QColor(112, 72, 0), 1.2));
        p.drawLine(QPointF(cap.left() + 5, y), QPointF(cap.right() - 5, y));
    }
    p.setPen(QPen(QColor(255, 255, 255, 210), 1.5));
    p.drawLine(QPointF(cap.left() + 4, cap.center().y()), QPointF(cap.right() - 4, cap.center().y()));

    QLinearGradient gloss(0, cap.top(), 0, cap.top() + 12);
    gloss.setColorAt(0, QColor(255, 255, 255, 50));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(QRectF(cap.left(), cap.top(), cap.width(), 12), 6, 6);

    if (dragging_) {
        p.setPen(QPen(kDeckB, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(cap.adjusted(-1.5, -1.5, 1.5, 1.5), 7, 7);
    }
}

void CrossfaderWidget::paintGraph(QPainter& p) {
    const QRectF& g = graphRect_;
    p.setPen(QPen(kGraphBorder, 1));
    p.setBrush(QColor(7, 15, 30));
    p.drawRoundedRect(g, 6, 6);

    QPen grid(QColor(16, 30, 53), 1, Qt::DotLine);
    p.setPen(grid);
    for (qreal f : {0.25, 0.5, 0.75}) {
        const qreal y = g.top() + g.height() * f;
        p.drawLine(QPointF(g.left() + 1, y), QPointF(g.right() - 1, y));
    }
    p.drawLine(QPointF(g.center().x(), g.top() + 1), QPointF(g.center().x(), g.bottom() - 1));

    p.setFont(pixelFont(font(), 8));
    p.setPen(QColor(42, 69, 112));
    // The vertical scale is linear in gain, not in dB: full gain is the top edge, and half gain,
    // about -6 dB, is the middle line. Each inner label ends 5 pixels above its line (16 up, 11
    // high).
    p.drawText(QRectF(g.left() + 3, g.top() + 2, 34, 11), Qt::AlignLeft | Qt::AlignVCenter, "0 dB");
    p.drawText(QRectF(g.left() + 3, g.top() + g.height() * 0.25 - 16, 34, 11), Qt::AlignLeft | Qt::AlignVCenter, "-3");
    p.drawText(QRectF(g.left() + 3, g.top() + g.height() * 0.5 - 16, 34, 11), Qt::AlignLeft | Qt::AlignVCenter, "-6");
    p.drawText(QRectF(g.left() + 3, g.bottom() - 12, 40, 11), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("-\xE2\x88\x9E"));

    p.save();
    // The clip keeps the curve strokes off the frame where a gain of 1 or 0 runs along the edge.
    p.setClipRect(g.adjusted(1, 1, -1, -1));
    // The two numbers after each colour are the alpha of the shading at the top and at the bottom
    // of the graph. B is laid over A, so its shading is the fainter.
    const std::pair<const std::array<float, 256>*, std::pair<QColor, std::pair<int, int>>> curves[] = {
        {&gainA, {kDeckA, {48, 5}}}, {&gainB, {kDeckB, {38, 4}}}};
    for (const auto& [gains, look] : curves) {
        QPainterPath line;
        for (int i = 0; i < 256; ++i) {
            // Dividing by 255 puts the first sample on the left edge and the last on the right.
            // Height counts up from the bottom: in a graph 100 pixels high, a gain of 0.7071 lies
            // 70.7 pixels above it.
            const QPointF pt(g.left() + g.width() * i / 255, g.bottom() - g.height() * (*gains)[size_t(i)]);
            if (i == 0)
                line.moveTo(pt);
            else
                line.lineTo(pt);
        }
        // The shaded area is a copy closed along the bottom edge. The line itself stays open;
        // stroking the closed path would also draw the sides and the base.
        QPainterPath area = line;
        area.lineTo(g.right(), g.bottom());
        area.lineTo(g.left(), g.bottom());
        area.closeSubpath();
        QColor top = look.first, bottom = look.first;
        top.setAlpha(look.second.first);
        bottom.setAlpha(look.second.second);
        QLinearGradient fill(0, g.top(), 0, g.bottom());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(Qt::NoPen);
        p.fillPath(area, fill);
        p.strokePath(line, QPen(look.first, 1.5));
    }
    // The clip has to go before the operating point is drawn, or a dot at full or zero gain would
    // lose the half that lies beyond the frame.
    p.restore();

    const float q = shownPosition();
    // The dots use the exact position instead of the nearest of the 256 samples, so they move
    // smoothly. In reverse mode a position of 0.3 gives q = 0.7, and the linear curve then puts A
    // at 0.3 and B at 0.7.
    const auto [gA, gB] = curveGains(q, curve_);
    const qreal x = g.left() + g.width() * q;
    p.setPen(QPen(QColor(255, 255, 255, 100), 1, Qt::DashLine));
    p.drawLine(QPointF(x, g.top()), QPointF(x, g.bottom()));
    p.setPen(Qt::NoPen);
    p.setBrush(kDeckA);
    p.drawEllipse(QPointF(x, g.bottom() - g.height() * gA), 4.5, 4.5);
    p.setBrush(kDeckB);
    p.drawEllipse(QPointF(x, g.bottom() - g.height() * gB), 4.5, 4.5);

    p.setFont(pixelFont(font(), 9, false, 1.5));
    p.setPen(kMuted);
    // The longer names with their letter spacing overrun the box: let them.
    p.drawText(QRectF(g.right() - 140, g.top() + 3, 136, 14), Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
               QString::fromUtf8(curveName(curve_)).toUpper() + " CURVE");
}

void CrossfaderWidget::paintSelector(QPainter& p) {
    // Indexed by curve number, so the order must match the Curve enum and the names in curveName.
    // If kCurveCount grows without a new label here, the last entry is a null pointer.
    static const char* const labels[kCurveCount] = {"LIN", "CP", "SCR", "EXP", "LOG", "BBC", "TFM", "HCT", "PIO"};
    const QRectF& s = selectorRect_;
    const QColor selected(33, 113, 200);
    p.setFont(pixelFont(font(), 9, true, 0.8));
    for (int i = 0; i < kCurveCount; ++i) {
        // Each button takes an equal share of the row, less 1.5 pixels on either side. A row 360
        // wide has slots of 40, so the buttons are 37 wide with 3 between them.
        const QRectF button(s.left() + i * s.width() / kCurveCount + 1.5, s.top(), s.width() / kCurveCount - 3,
                            s.height());
        if (i == curve_) {
            QLinearGradient fill(0, button.top(), 0, button.bottom());
            fill.setColorAt(0, selected.lighter(125));
            fill.setColorAt(1, selected);
            p.setBrush(fill);
            p.setPen(QPen(selected.lighter(150), 1));
        } else {
            p.setBrush(QColor(18, 33, 64));
            p.setPen(QPen(QColor(37, 64, 104), 1));
        }
        p.drawRoundedRect(button, 4, 4);
        p.setPen(i == curve_ ? QColor(Qt::white) : kMuted);
        p.drawText(button, Qt::AlignCenter, labels[i]);
    }
}

void CrossfaderWidget::paintLevelBars(QPainter& p) {
    // The shown position is used, so the bars agree with the cap and the graph in reverse mode
    // too.
    const auto [gA, gB] = curveGains(shownPosition(), curve_);
    const std::pair<const QRectF*, std::pair<QColor, std::pair<const char*, float>>> bars[] = {
        {&levelRectA_, {kDeckA, {"A", gA}}}, {&levelRectB_, {kDeckB, {"B", gB}}}};
    for (const auto& [rect, bar] : bars) {
        const QRectF& r = *rect;
        const QColor deck = bar.first;
        const double db = toDb(bar.second.second);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(8, 18, 36));
        p.drawRoundedRect(r, 4, 4);

        // Maps -60 to 0 dB onto an empty to a full bar. A gain of 0.5 is -6.02 dB, so f = 53.98 /
        // 60, about 0.9; silence at -96 dB clamps to 0. Below 1% the fill is skipped, as it would
        // be too narrow for its rounded corners.
        const double f = std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
        if (f > 0.01) {
            const QRectF fillRect(r.left() + 1, r.top() + 1, (r.width() - 2) * f, r.height() - 2);
            // The gradient spans the filled part, not the whole bar, so the tip has the full deck
            // colour at any level.
            QLinearGradient fill(fillRect.left(), 0, fillRect.right(), 0);
            fill.setColorAt(0, deck.darker(180));
            fill.setColorAt(0.7, deck.darker(120));
            fill.setColorAt(1, deck);
            p.setBrush(fill);
            p.drawRoundedRect(fillRect, 3, 3);
        }
        // The outline is a second pass without a brush, so the fill cannot cover it.
        p.setPen(QPen(deck.darker(200), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 4, 4);

        const QRectF inner = r.adjusted(5, 0, -5, 0);
        p.setFont(pixelFont(font(), 9, true));
        p.setPen(deck);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, bar.second.first);
        p.setFont(pixelFont(font(), 10, true));
        p.setPen(Qt::white);
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, levelText(bar.second.second));
    }
}

QString CrossfaderWidget::levelText(float gain) {
    const double db = toDb(gain);
    // The limit lies just above toDb's -96, so silence is caught without comparing doubles for
    // equality. A gain of 0.7071 becomes "-3.0 dB".
    if (db <= -95.0) return QString::fromUtf8("-\xE2\x88\x9E dB");
    return QString("%1 dB").arg(db, 0, 'f', 1);
}

}  // namespace qn7xf
