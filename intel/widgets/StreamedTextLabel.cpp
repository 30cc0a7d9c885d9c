#include "intel/widgets/StreamedTextLabel.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qln {

namespace {

// The open paragraph keeps at most this many lines in its growing layout;
// beyond that all but its last line are finished and never laid out again.
constexpr int kOpenLines = 4;
// Widths remembered at once: a scroll area asks for a dozen or so around the
// one it settles on, again on every change of the text.
constexpr size_t kMaxWidths = 24;
// Narrower than this, a wrapped text would become one letter per line.
constexpr int kMinTextWidth = 16;
// A paragraph is laid out this many characters at a time. Qt measures a word
// whole before it breaks it anywhere, once for every line the word fills, so
// one unbroken run of 64 KB took seconds in a single layout; in pieces of
// this size it takes milliseconds.
constexpr qsizetype kPiece = 1024;

}  // namespace

// The text laid out at one width. Lines are positioned as a QLabel would
// place them (whole-pixel tops, the font's leading between lines), in
// coordinates of the whole text, so blocks stack without adjustment.
struct StreamedTextLabel::WidthLayout {
    struct Block {
        std::unique_ptr<QTextLayout> layout;
        int lines = 0;  // lines of `layout` that belong to this block
        qreal top = 0;
        qreal bottom = 0;
    };

    int width = 0;
    bool keepBlocks = false;
    quint64 lastUse = 0;
    // Text before `frozenEnd` is laid out for good; `frozenY` is the running
    // position after its last line.
    qsizetype frozenEnd = 0;
    qreal frozenY = 0;
    std::vector<Block> blocks;  // finished lines, kept only for painting
    Block tail;                 // the open paragraph's last lines
    qsizetype tailStart = 0;
    qsizetype laidOutSize = -1;

    qreal height() const { return tail.layout ? tail.bottom : frozenY; }

    void reset(qreal leading) {
        frozenEnd = 0;
        frozenY = -leading;
        blocks.clear();
        tail = Block();
        laidOutSize = -1;
    }

    // Lays out text[start, end) from the running position `y`.
    static Block layOut(const QString& text, qsizetype start, qsizetype end, const QFont& font,
                        const QTextOption& option, int width, qreal leading, qreal y) {
        Block block;
        block.layout = std::make_unique<QTextLayout>(text.mid(start, end - start), font);
        block.layout->setTextOption(option);
        block.layout->setCacheEnabled(true);
        block.layout->beginLayout();
        for (QTextLine line = block.layout->createLine(); line.isValid(); line = block.layout->createLine()) {
            line.setLineWidth(width);
            y = std::ceil(y + leading);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        block.layout->endLayout();
        block.lines = block.layout->lineCount();
        block.top = block.lines > 0 ? block.layout->lineAt(0).y() : y;
        block.bottom = y;
        return block;
    }

    void freeze(Block&& block, qsizetype end) {
        frozenEnd = end;
        frozenY = block.bottom;
        if (keepBlocks && block.lines > 0) blocks.push_back(std::move(block));
    }

    // Brings the layout up to `text`, which begins with what was laid out.
    void extend(const QString& text, const QFont& font, const QTextOption& option, qreal leading) {
        if (laidOutSize == text.size()) return;
        laidOutSize = text.size();
        qsizetype pos = frozenEnd;
        for (;;) {
            const qsizetype newline = text.indexOf(u'\n', pos);
            const qsizetype end = newline < 0 ? text.size() : newline;
            // A long paragraph a piece at a time (doubled while it makes
            // fewer than three lines). Where a line breaks depends on the
            // text up to the end of the word that follows it, and a cut word
            // only ever looks shorter: so every line but the piece's last two
            // is where the whole paragraph would put it.
            qsizetype cut = end;
            Block block;
            for (qsizetype piece = kPiece;; piece *= 2) {
                cut = end - pos > piece ? pos + piece : end;
                block = layOut(text, pos, cut, font, option, width, leading, frozenY);
                if (cut == end || block.lines >= 3) break;
            }
            // Freezes the block's first `keep` lines; the rest is laid out again.
            const auto freezeFirst = [&](int keep) {
                const QTextLine lastKept = block.layout->lineAt(keep - 1);
                const qsizetype nextStart = pos + block.layout->lineAt(keep).textStart();
                block.bottom = lastKept.y() + lastKept.height();
                block.lines = keep;
                freeze(std::move(block), nextStart);
                pos = nextStart;
            };
            if (cut < end) {
                freezeFirst(block.lines - 2);
                continue;
            }
            if (newline >= 0) {  // a finished paragraph
                freeze(std::move(block), newline + 1);
                pos = newline + 1;
                continue;
            }
            if (block.lines > kOpenLines) {
                // All but the last line are final: text added later joins the
                // last line or goes below it.
                freezeFirst(block.lines - 1);
                continue;
            }
            tail = std::move(block);
            tailStart = pos;
            return;
        }
    }

    void draw(QPainter& painter, const QPointF& origin, qreal fromY, qreal toY) const {
        const auto drawBlock = [&](const Block& block) {
            for (int i = 0; i < block.lines; ++i) {
                const QTextLine line = block.layout->lineAt(i);
                if (line.y() + line.height() < fromY) continue;
                if (line.y() > toY) break;
                line.draw(&painter, origin);
            }
        };
        // Blocks are in order of their tops: start at the last one above the exposed band.
        auto first = std::upper_bound(blocks.begin(), blocks.end(), fromY,
                                      [](qreal y, const Block& block) { return y < block.bottom; });
        for (auto it = first; it != blocks.end() && it->top <= toY; ++it) drawBlock(*it);
        if (tail.layout) drawBlock(tail);
    }
};

StreamedTextLabel::StreamedTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

StreamedTextLabel::~StreamedTextLabel() = default;

void StreamedTextLabel::appendText(const QString& more) {
    if (more.isEmpty()) return;
    setText(text() + more);
}

void StreamedTextLabel::dropLayouts() const {
    layouts.clear();
    laidOutText.clear();
}

// A QLabel with a frame (a style sheet's padding makes one) and no indent of
// its own keeps the width of an "x" free beside the text when it measures,
// and half of it when it paints; the same here, so both look alike.
int StreamedTextLabel::frameIndent(bool forPaint) const {
    if (indent() >= 0) return indent();
    if (frameWidth() == 0) return 0;
    const int x = QFontMetrics(font()).horizontalAdvance(u'x');
    return std::max(forPaint ? x / 2 - margin() : x - 2 * margin(), 0);
}

int StreamedTextLabel::textWidthOf(int widgetWidth) const {
    const QMargins m = contentsMargins();
    const int indentWidth = alignment() & (Qt::AlignLeft | Qt::AlignRight) ? frameIndent(false) : 0;
    return std::max(widgetWidth - m.left() - m.right() - 2 * margin() - indentWidth, kMinTextWidth);
}

StreamedTextLabel::WidthLayout& StreamedTextLabel::layoutFor(int textWidth) const {
    const QString current = text();
    const bool same = current.size() == laidOutText.size() && current.constData() == laidOutText.constData();
    if (!same) {
        // Growth keeps what was laid out; any other change starts over.
        if (!current.startsWith(laidOutText)) layouts.clear();
        laidOutText = current;
    }
    const QFontMetricsF metrics(font());
    const qreal leading = metrics.leading();
    const bool forPaint = paintWidth > 0 && textWidth == textWidthOf(paintWidth);
    auto found =
        std::find_if(layouts.begin(), layouts.end(), [textWidth](const auto& l) { return l->width == textWidth; });
    if (found == layouts.end()) {
        if (layouts.size() >= kMaxWidths) {
            auto oldest = std::min_element(layouts.begin(), layouts.end(), [this](const auto& a, const auto& b) {
                const bool aPaint = a->width == textWidthOf(paintWidth), bPaint = b->width == textWidthOf(paintWidth);
                return aPaint != bPaint ? bPaint : a->lastUse < b->lastUse;
            });
            layouts.erase(oldest);
        }
        auto layout = std::make_unique<WidthLayout>();
        layout->width = textWidth;
        layout->reset(leading);
        layouts.push_back(std::move(layout));
        found = layouts.end() - 1;
    }
    WidthLayout& layout = **found;
    if (forPaint && !layout.keepBlocks) {
        // Measured before, now shown: lay it out again keeping its lines.
        layout.keepBlocks = true;
        layout.reset(leading);
    }
    layout.lastUse = ++useCounter;
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.extend(current, font(), option, leading);
    return layout;
}

int StreamedTextLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int indentHeight = alignment() & (Qt::AlignTop | Qt::AlignBottom) ? frameIndent(false) : 0;
    return int(std::ceil(layoutFor(textWidthOf(width)).height())) + m.top() + m.bottom() + 2 * margin() + indentHeight;
}

QSize StreamedTextLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // A short text asks for its own width, a long one for a column of 80
    // characters, as a QLabel would.
    int width = metrics.averageCharWidth() * 80;
    if (text().size() < 200) {
        int widest = 0;
        for (const QString& paragraph : text().split(u'\n'))
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        width = std::min(width, widest + 1);
    }
    width = std::min(width + m.left() + m.right(), maximumWidth());
    // Laid out at the width it has once shown, so growth stays cheap.
    return QSize(width, heightForWidth(paintWidth > 0 ? paintWidth : width));
}

QSize StreamedTextLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    return QSize(std::min(sizeHint().width(), metrics.averageCharWidth() * 4 + m.left() + m.right()),
                 metrics.height() + m.top() + m.bottom());
}

void StreamedTextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    paintWidth = width();
}

void StreamedTextLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            dropLayouts();
            break;
        default:
            break;
    }
    QLabel::changeEvent(event);
}

void StreamedTextLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int indent = frameIndent(true);
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignLeft) area.setLeft(area.left() + indent);
    if (align & Qt::AlignRight) area.setRight(area.right() - indent);
    if (align & Qt::AlignTop) area.setTop(area.top() + indent);
    if (align & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
    paintWidth = width();
    const WidthLayout& layout = layoutFor(textWidthOf(width()));
    qreal top = area.top();
    const qreal spare = area.height() - std::ceil(layout.height());
    if (align & Qt::AlignVCenter)
        top += std::max<qreal>(0, spare / 2);
    else if (align & Qt::AlignBottom)
        top += std::max<qreal>(0, spare);
    painter.setClipRect(area);
    painter.setPen(palette().color(foregroundRole()));
    const QRect exposed = event->rect();
    layout.draw(painter, QPointF(area.left(), top), exposed.top() - top, exposed.bottom() + 1 - top);
}

}  // namespace qln
