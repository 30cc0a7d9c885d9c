#include "intel/widgets/StreamedTextLabel.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qln {

namespace {

// The open paragraph keeps at most this many lines in its growing layout;
// beyond that all but its last line are finished and never laid out again
// (once what decides their directions is there, see heldFrom).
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
// How far a piece looks back and ahead for the text that decides the
// direction of its own (see layOut); past it, a stretch that holds no letter
// and no digit may be ordered as if the paragraph began or ended there.
constexpr qsizetype kContext = 4096;
// Wide enough for kContext characters of any font on one line.
constexpr qreal kContextWidth = 4e6;
// No such position (yet).
constexpr qsizetype kNone = std::numeric_limits<qsizetype>::max();

// A letter of a fixed direction: the bidirectional algorithm looks back no
// further than the last one to resolve what follows it.
bool isStrong(QChar::Direction d) {
    return d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL;
}

// A character that ends a run of punctuation and spaces for the algorithm:
// such a run takes its direction from the letters or numbers either side.
bool endsNeutralRun(QChar::Direction d) {
    return isStrong(d) || d == QChar::DirEN || d == QChar::DirAN;
}

bool isDirectionControl(QChar::Direction d) {
    switch (d) {
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            return false;
    }
}

QChar::Direction directionAt(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    // The text is searched often and far: ASCII from a table of its own.
    if (c.unicode() < 0x80) {
        static const std::array<QChar::Direction, 0x80> ascii = [] {
            std::array<QChar::Direction, 0x80> directions{};
            for (char16_t u = 0; u < 0x80; ++u) directions[u] = QChar(u).direction();
            return directions;
        }();
        return ascii[c.unicode()];
    }
    // A surrogate pair's direction is its code point's.
    if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
        return QChar::direction(QChar::surrogateToUcs4(text.at(i - 1), c));
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::direction(QChar::surrogateToUcs4(c, text.at(i + 1)));
    return c.direction();
}

// Whether a character can give the text around it other directions than the
// paragraph's own: before the first one, every character of a paragraph is
// laid out in the paragraph's direction whatever follows, and a piece laid
// out alone is drawn as in the whole paragraph. In a left-to-right paragraph
// that is right-to-left text and Arabic numbers; in a right-to-left one,
// left-to-right text and any number, whose separators join it only in
// context; where the paragraph takes its direction from its text, anything.
bool changesDirections(QChar::Direction d, Qt::LayoutDirection paragraph) {
    if (isDirectionControl(d)) return true;
    switch (paragraph) {
        case Qt::LeftToRight:
            return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
        case Qt::RightToLeft:
            return d == QChar::DirL || d == QChar::DirAL || d == QChar::DirEN || d == QChar::DirAN;
        default:
            return true;
    }
}

// The bracket pairs of text[from, to) as the bidirectional algorithm finds
// them (a closing bracket pairs with the nearest open one of its kind, and
// the ones opened inside that pair stay unpaired); a pair takes its
// direction from the text inside it and before it.
struct Brackets {
    std::vector<std::pair<qsizetype, qsizetype>> pairs;  // (open, close)
    std::vector<qsizetype> open;                         // still waiting for their pair, outermost first
};

// Brackets that are the same character in another form pair alike.
char16_t bracketKey(char16_t c) {
    return c == 0x2329 ? 0x3008 : c == 0x232A ? 0x3009 : c;
}

// Whether `c` opens (1) or closes (2) a bracket pair, or neither (0).
int bracketSide(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return u == '(' || u == '[' || u == '{' ? 1 : u == ')' || u == ']' || u == '}' ? 2 : 0;
    if (!c.hasMirrored() || c.direction() != QChar::DirON) return 0;
    return c.category() == QChar::Punctuation_Open ? 1 : c.category() == QChar::Punctuation_Close ? 2 : 0;
}

// Whether text[from, to) is a run of punctuation and spaces (no letter, no
// number, no bracket, no direction control) longer than is worth leaving
// out of a layout: the algorithm resolves such a run from its ends alone.
bool onlyNeutral(const QString& text, qsizetype from, qsizetype to) {
    if (to - from < 64) return false;
    for (qsizetype i = from; i < to; ++i)
        if (const QChar::Direction d = directionAt(text, i);
            endsNeutralRun(d) || isDirectionControl(d) || bracketSide(text.at(i)))
            return false;
    return true;
}

Brackets pairBrackets(const QString& text, qsizetype from, qsizetype to) {
    constexpr size_t kDepth = 63;  // the algorithm's own limit
    Brackets brackets;
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text.at(i);
        const int side = bracketSide(c);
        if (side == 1) {
            if (brackets.open.size() == kDepth) break;
            brackets.open.push_back(i);
        } else if (side == 2) {
            const char16_t key = bracketKey(c.unicode());
            for (size_t k = brackets.open.size(); k-- > 0;) {
                if (bracketKey(text.at(brackets.open[k]).mirroredChar().unicode()) != key) continue;
                brackets.pairs.emplace_back(brackets.open[k], i);
                brackets.open.resize(k);
                break;
            }
        }
    }
    return brackets;
}

}  // namespace

// The text laid out at one width. Lines are positioned as a QLabel would
// place them (whole-pixel tops, the font's leading between lines), in
// coordinates of the whole text, so blocks stack without adjustment.
struct StreamedTextLabel::WidthLayout {
    struct Block {
        std::unique_ptr<QTextLayout> layout;
        int first = 0;            // the first line of `layout` that is the block's own
        int lines = 0;            // lines of `layout` that belong to this block
        qsizetype ownStart = 0;   // where the block's own text starts in `layout`
        qsizetype textStart = 0;  // and in the whole text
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
    // The paragraph being laid out: where it starts, and, as far as
    // `scannedTo`, where the first character that changes directions (see
    // changesDirections) and the first direction control (embedding,
    // override, isolate) are in it.
    qsizetype paragraphStart = 0;
    qsizetype scannedTo = 0;
    qsizetype firstChanger = kNone;
    qsizetype firstControl = kNone;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    // Lines of the open paragraph frozen before what decides their
    // directions was there (the letter or number after a run of
    // punctuation, the closing bracket of a pair): where each such stretch
    // starts, to lay it out again from there should the text that comes
    // decide otherwise, while it is within kContext of the text's end.
    struct Tentative {
        qsizetype pos = 0;
        qreal y = 0;        // frozenY at `pos`
        size_t blocks = 0;  // and the blocks before it
    };
    std::vector<Tentative> tentative;
    qsizetype tentativeTextEnd = 0;  // the text they were laid out with
    // The context last found for a piece (the open paragraph's last lines
    // are laid out again from the same start for every token): where it
    // starts, and whether the text from `runFrom` to the piece is a run of
    // punctuation (see layOut).
    struct Context {
        qsizetype start = -1;
        qsizetype from = 0;
        qsizetype runFrom = -1;
        bool neutral = false;
    } contextOf;

    qreal height() const { return tail.layout ? tail.bottom : frozenY; }

    void reset(qreal leading) {
        frozenEnd = 0;
        frozenY = -leading;
        blocks.clear();
        tail = Block();
        laidOutSize = -1;
        tentative.clear();
        contextOf = Context();
        startParagraph(0);
    }

    void startParagraph(qsizetype at) {
        paragraphStart = scannedTo = at;
        firstChanger = firstControl = kNone;
    }

    // Whether text[paragraphStart, end) is all laid out in the paragraph's
    // direction whatever comes after it: then a piece of it needs no
    // context, and its lines are final once they are full.
    bool keepsDirection(const QString& text, qsizetype end) {
        for (; scannedTo < end && firstControl == kNone; ++scannedTo) {
            const QChar::Direction d = directionAt(text, scannedTo);
            if (firstChanger == kNone && changesDirections(d, direction)) firstChanger = scannedTo;
            if (isDirectionControl(d)) firstControl = scannedTo;
        }
        return firstChanger >= end;
    }

    // Where the text that decides the direction of text[start...] begins,
    // from `floor` on: the last letter of a fixed direction before it in its
    // paragraph (the algorithm looks no further back), or `floor` when the
    // paragraph holds a direction control before `start`.
    qsizetype contextStart(const QString& text, qsizetype start, qsizetype floor) const {
        if (firstControl < start) return floor;
        for (qsizetype i = start - 1; i >= floor; --i)
            if (isStrong(directionAt(text, i))) return i > floor && text.at(i).isLowSurrogate() ? i - 1 : i;
        return floor;
    }

    // Lays out text[start, end) of the paragraph that ends at `paragraphEnd`
    // (or goes on past the text's end) from the running position `y`.
    //
    // The piece is laid out as one layout of the whole paragraph would lay
    // it out, right-to-left text and numbers too: the directions of its
    // characters depend on the text before it and, for a run of
    // punctuation and spaces, on what follows; a bracket pair takes its
    // direction from the text inside it and before it. So, unless the
    // paragraph keeps its direction up to the piece's end, the layout holds
    // before the piece the context from contextStart() on a line of its own,
    // ended by a line separator (which, as the space a line starts after,
    // changes no direction), and after it the text up to the next letter or
    // number; both reach on to take in whole every bracket pair they hold an
    // end of, and the letter before its opening bracket. Only the piece's
    // own lines are kept. All of it within kContext.
    Block layOut(const QString& text, qsizetype start, qsizetype end, qsizetype paragraphEnd, const QFont& font,
                 const QTextOption& option, qreal leading, qreal y) {
        qsizetype from = start;
        qsizetype to = end;
        if (!keepsDirection(text, end)) {
            qsizetype floor = std::max(paragraphStart, start - kContext);
            if (floor > paragraphStart && text.at(floor).isLowSurrogate()) --floor;
            const qsizetype limit = std::min(paragraphEnd, end + kContext);
            if (contextOf.start != start) contextOf = {start, contextStart(text, start, floor), -1, false};
            from = contextOf.from;
            if (end < paragraphEnd) {
                while (to < limit && !endsNeutralRun(directionAt(text, to))) ++to;
                if (to < limit) to += text.at(to).isHighSurrogate() ? 2 : 1;
                to = std::min(to, paragraphEnd);
            }
            const Brackets brackets = pairBrackets(text, floor, limit);
            for (bool moved = true; moved;) {
                moved = false;
                for (const auto& [open, close] : brackets.pairs) {
                    if (open < from && close >= from && close < to) {
                        from = contextStart(text, open, floor);
                        moved = true;
                    } else if (open >= from && open < to && close >= to) {
                        to = close + 1;
                        moved = true;
                    }
                }
            }
        }
        // A run of punctuation and spaces between the context's letter and
        // the piece, or between the piece and the letter or number after it,
        // takes its direction from those alone: the layout holds the letter
        // without the run (or nothing, where no letter was found).
        const QChar separator(QChar::LineSeparator);
        const QStringView view(text);
        QString laid;
        if (from < start) {
            const bool letter = isStrong(directionAt(text, from));
            const qsizetype after = letter ? from + (text.at(from).isHighSurrogate() ? 2 : 1) : from;
            if (contextOf.runFrom != after) {
                contextOf.runFrom = after;
                contextOf.neutral = onlyNeutral(text, after, start);
            }
            if (firstControl < start || !contextOf.neutral)
                laid.append(view.mid(from, start - from)).append(separator);
            else if (letter)
                laid.append(view.mid(from, after - from)).append(separator);
        }
        const qsizetype own = laid.size();
        laid.append(view.mid(start, end - start));
        if (to > end) {
            const qsizetype last = to - 1 - (text.at(to - 1).isLowSurrogate() ? 1 : 0);
            const bool letter = endsNeutralRun(directionAt(text, last));
            if (!onlyNeutral(text, end, letter ? last : to))
                laid.append(view.mid(end, to - end));
            else if (letter)
                laid.append(separator).append(view.mid(last, to - last));
        }
        Block block;
        block.layout = std::make_unique<QTextLayout>(laid, font);
        block.layout->setTextOption(option);
        block.layout->setCacheEnabled(true);
        block.layout->beginLayout();
        // The context's lines end at its separator: a line never runs past one.
        qsizetype next = 0;
        while (next < own) {
            QTextLine context = block.layout->createLine();
            if (!context.isValid()) break;
            context.setLineWidth(kContextWidth);
            next = context.textStart() + context.textLength();
            ++block.first;
        }
        const qsizetype stop = own + (end - start);
        do {
            QTextLine line = block.layout->createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            y = std::ceil(y + leading);
            line.setPosition(QPointF(0, y));
            y += line.height();
            next = line.textStart() + line.textLength();
        } while (next < stop);
        block.layout->endLayout();
        block.ownStart = own;
        block.textStart = start;
        block.lines = block.layout->lineCount() - block.first;
        block.top = block.lines > 0 ? block.layout->lineAt(block.first).y() : y;
        block.bottom = y;
        return block;
    }

    // Where the block's line `i` (of its own, from 0) starts in the text.
    static qsizetype lineStart(const Block& block, int i) {
        return block.textStart + block.layout->lineAt(block.first + i).textStart() - block.ownStart;
    }

    void freeze(Block&& block, qsizetype end) {
        frozenEnd = end;
        frozenY = block.bottom;
        if (keepBlocks && block.lines > 0) blocks.push_back(std::move(block));
    }

    // Where the lines of the open paragraph text[pos, end) stop being final:
    // the line that holds this position and those below it may change as
    // text is added. A run of punctuation and spaces at the end takes its
    // direction from the letter or number that comes next, and a bracket
    // still open from its pair; both no further than kContext back.
    qsizetype heldFrom(const QString& text, qsizetype pos, qsizetype end) {
        if (keepsDirection(text, end)) return end;
        const qsizetype floor = std::max(paragraphStart, end - kContext);
        qsizetype last = end - 1;
        while (last >= floor && !endsNeutralRun(directionAt(text, last))) --last;
        qsizetype held = last >= floor || floor == paragraphStart ? last : end;
        const Brackets brackets = pairBrackets(text, std::max(pos, floor), end);
        if (!brackets.open.empty()) held = std::min(held, brackets.open.front());
        return held;
    }

    // Whether the text added since the tentative lines were laid out
    // changes their directions: a letter or number that ends a run of
    // punctuation reaching into them, or the closing bracket of a pair
    // opened in them. If so they are laid out again from the stretch that
    // holds the first change; they become final once their paragraph ends
    // or they are out of reach.
    void reconsider(const QString& text) {
        const qsizetype newline = text.indexOf(u'\n', tentativeTextEnd);
        const qsizetype end = newline < 0 ? text.size() : newline;
        const qsizetype first = tentative.front().pos;
        bool ends = false, closes = false;
        for (qsizetype i = tentativeTextEnd; i < end && !(ends && closes); ++i) {
            ends = ends || endsNeutralRun(directionAt(text, i));
            closes = closes || bracketSide(text.at(i)) == 2;
        }
        qsizetype changed = kNone;
        if (ends) {
            qsizetype last = tentativeTextEnd - 1;
            while (last >= first && !endsNeutralRun(directionAt(text, last))) --last;
            if (last + 1 < frozenEnd) changed = last + 1;
        }
        if (closes)
            for (const auto& [open, close] : pairBrackets(text, first, end).pairs)
                if (open < frozenEnd && close >= tentativeTextEnd) changed = std::min(changed, open);
        if (changed != kNone) {
            auto from = std::upper_bound(tentative.begin(), tentative.end(), changed,
                                         [](qsizetype at, const Tentative& t) { return at < t.pos; });
            if (from != tentative.begin()) --from;
            frozenEnd = from->pos;
            frozenY = from->y;
            blocks.erase(blocks.begin() + qsizetype(std::min(from->blocks, blocks.size())), blocks.end());
            tentative.erase(from, tentative.end());
        }
        if (newline >= 0) tentative.clear();
        while (!tentative.empty() && end - tentative.front().pos > kContext) tentative.erase(tentative.begin());
        tentativeTextEnd = end;
    }

    // Brings the layout up to `text`, which begins with what was laid out.
    void extend(const QString& text, const QFont& font, const QTextOption& option, qreal leading) {
        if (laidOutSize == text.size()) return;
        laidOutSize = text.size();
        direction = option.textDirection();
        if (!tentative.empty()) reconsider(text);
        qsizetype pos = frozenEnd;
        for (;;) {
            const qsizetype newline = text.indexOf(u'\n', pos);
            const qsizetype end = newline < 0 ? text.size() : newline;
            const qsizetype held = newline < 0 ? heldFrom(text, pos, end) : end;
            // A long paragraph a piece at a time (doubled while it makes
            // fewer than three lines). Where a line breaks depends on the
            // text up to the end of the word that follows it, and a cut word
            // only ever looks shorter: so every line but the piece's last two
            // is where the whole paragraph would put it.
            qsizetype cut = end;
            Block block;
            for (qsizetype piece = kPiece;; piece *= 2) {
                cut = end - pos > piece ? pos + piece : end;
                block = layOut(text, pos, cut, end, font, option, leading, frozenY);
                if (cut == end || block.lines >= 3) break;
            }
            // Freezes the block's first `keep` lines; the rest is laid out again.
            const auto freezeFirst = [&](int keep) {
                const QTextLine lastKept = block.layout->lineAt(block.first + keep - 1);
                const qsizetype nextStart = lineStart(block, keep);
                block.bottom = lastKept.y() + lastKept.height();
                block.lines = keep;
                freeze(std::move(block), nextStart);
                pos = nextStart;
            };
            // Freezes as many, those from the one that holds `held` on
            // tentatively: a stretch of them starts with that line (the
            // final ones before it frozen on their own), unless it lies in
            // one already.
            const auto freezeLines = [&](int keep) {
                int final = keep;
                while (final > 0 && lineStart(block, final) > held) --final;
                if (final < keep) {
                    if (final > 0) return freezeFirst(final);
                    if (tentative.empty() || (held >= pos && tentative.back().pos < pos)) {
                        tentative.push_back({pos, frozenY, blocks.size()});
                        tentativeTextEnd = end;
                    }
                }
                freezeFirst(keep);
            };
            if (cut < end) {
                freezeLines(block.lines - 2);
                continue;
            }
            if (newline >= 0) {  // a finished paragraph
                freeze(std::move(block), newline + 1);
                pos = newline + 1;
                startParagraph(pos);
                continue;
            }
            if (block.lines > kOpenLines) {
                // All but the last line are final once what decides their
                // directions is there: text added later joins the last line
                // or goes below it.
                freezeLines(block.lines - 1);
                continue;
            }
            tail = std::move(block);
            tailStart = pos;
            return;
        }
    }

    void draw(QPainter& painter, const QPointF& origin, qreal fromY, qreal toY) const {
        const auto drawBlock = [&](const Block& block) {
            for (int i = block.first; i < block.first + block.lines; ++i) {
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
