#include "intel/StationPageScraper.h"

#include <QStringList>
#include <QUrl>

namespace qln {

namespace {

constexpr int kMaxTitle = 80;
constexpr int kMaxDescription = 280;
constexpr int kMaxSchedule = 200;
constexpr int kMinDescriptionLine = 60;
constexpr int kDescriptionLines = 3;

bool startsWithAt(const QString& text, qsizetype at, QLatin1String word) {
    return QStringView(text).mid(at).startsWith(word, Qt::CaseInsensitive);
}

// The next place at or after `from` where `word` starts, found once and then
// reused while it still lies ahead, so that many searches of one text cost
// one pass. -1 when there is none.
class NextMatch {
public:
    NextMatch(const QString& text, QLatin1String word) : text_(text), word_(word) {}
    qsizetype from(qsizetype position) {
        if (!exhausted_ && found_ < position) {
            found_ = text_.indexOf(word_, position, Qt::CaseInsensitive);
            exhausted_ = found_ < 0;
        }
        return exhausted_ ? -1 : found_;
    }

private:
    const QString& text_;
    QLatin1String word_;
    qsizetype found_ = -1;
    bool exhausted_ = false;
};

// Drops each script or style block: an opening tag, then everything up to the
// first closing script or style tag. Once an opening tag has no closing tag
// after it, none further on can have one either.
QString withoutScripts(const QString& html) {
    QString out;
    out.reserve(html.size());
    NextMatch scriptClose(html, QLatin1String("</script>"));
    NextMatch styleClose(html, QLatin1String("</style>"));
    NextMatch closeAngle(html, QLatin1String(">"));
    qsizetype copied = 0;
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        qsizetype nameEnd;
        if (startsWithAt(html, i + 1, QLatin1String("script")))
            nameEnd = i + 7;
        else if (startsWithAt(html, i + 1, QLatin1String("style")))
            nameEnd = i + 6;
        else
            continue;
        const qsizetype openEnd = closeAngle.from(nameEnd);
        if (openEnd < 0) break;
        const qsizetype a = scriptClose.from(openEnd + 1);
        const qsizetype b = styleClose.from(openEnd + 1);
        if (a < 0 && b < 0) break;
        const qsizetype blockEnd = (b < 0 || (a >= 0 && a < b)) ? a + 9 : b + 8;
        out += QStringView(html).mid(copied, i - copied);
        copied = blockEnd;
        i = blockEnd - 1;
    }
    out += QStringView(html).mid(copied);
    return out;
}

// Drops every tag: a '<', at least one character other than '>', then '>'.
QString withoutTags(const QString& html) {
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0;
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        if (i + 1 < html.size() && html.at(i + 1) == u'>') continue;
        const qsizetype end = html.indexOf(u'>', i + 1);
        if (end < 0) break;
        out += QStringView(html).mid(copied, i - copied);
        copied = end + 1;
        i = end;
    }
    out += QStringView(html).mid(copied);
    return out;
}

// Runs of blanks and tabs become one blank; runs of three or more line feeds
// become two.
QString folded(const QString& text) {
    QString blanks;
    blanks.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        const bool blank = c == u' ' || c == u'\t';
        if (!blank || !inRun) blanks += blank ? QChar(u' ') : c;
        inRun = blank;
    }
    QString out;
    out.reserve(blanks.size());
    qsizetype run = 0;
    for (const QChar c : blanks) {
        run = c == u'\n' ? run + 1 : 0;
        if (run <= 2) out += c;
    }
    return out;
}

// An element found by plain search: where its start tag begins, where the
// tag ends (the first '>' after its name) and where its text ends (the next
// '<', where the closing tag must stand).
struct Element {
    qsizetype start = -1;
    qsizetype tagEnd = -1;
    qsizetype textEnd = -1;
};

// Walks the start tags of one element kind in page order. The '>' after a
// tag and the '<' after that only move forward, so a whole walk reads the
// page about once whatever its markup. Tags that share their '>' (the name
// repeated inside one tag) give the same element, so only the first of them
// is handed out: the elements handed out never overlap.
class ElementWalk {
public:
    // `name` is the start of the tag ("<a"); `accepts` checks what follows it.
    ElementWalk(const QString& html, QLatin1String name, bool (*accepts)(const QString&, qsizetype start))
        : html_(html),
          name_(name),
          accepts_(accepts),
          closeAngle_(html, QLatin1String(">")),
          openAngle_(html, QLatin1String("<")) {}

    bool next(Element& element) {
        for (qsizetype start; (start = html_.indexOf(name_, from_, Qt::CaseInsensitive)) >= 0;) {
            from_ = start + 1;
            if (!accepts_(html_, start)) continue;
            const qsizetype tagEnd = closeAngle_.from(start + name_.size());
            if (tagEnd < 0) return false;
            if (tagEnd == lastTagEnd_) continue;
            lastTagEnd_ = tagEnd;
            const qsizetype textEnd = openAngle_.from(tagEnd + 1);
            element = {start, tagEnd, textEnd < 0 ? html_.size() : textEnd};
            return true;
        }
        return false;
    }

private:
    const QString& html_;
    QLatin1String name_;
    bool (*accepts_)(const QString&, qsizetype);
    NextMatch closeAngle_;
    NextMatch openAngle_;
    qsizetype from_ = 0;
    qsizetype lastTagEnd_ = -1;
};

QStringView textOf(const QString& html, const Element& e) {
    return QStringView(html).mid(e.tagEnd + 1, e.textEnd - e.tagEnd - 1);
}

bool containsAny(QStringView text, std::initializer_list<QLatin1String> words) {
    for (const QLatin1String word : words)
        if (text.contains(word, Qt::CaseInsensitive)) return true;
    return false;
}

bool isHeadingLevel(QChar c) {
    return c >= u'1' && c <= u'4';
}

// The text of the first title element with at least one character.
QString findTitle(const QString& html) {
    ElementWalk walk(html, QLatin1String("<title"), [](const QString&, qsizetype) { return true; });
    for (Element e; walk.next(e);) {
        if (e.textEnd > e.tagEnd + 1 && startsWithAt(html, e.textEnd, QLatin1String("</title>")))
            return textOf(html, e).toString();
    }
    return QString();
}

// Up to 400 characters after the first heading of level 1 to 4 (closed by a
// heading tag of any of those levels) whose text names a show or schedule.
QString findSchedule(const QString& html) {
    ElementWalk walk(html, QLatin1String("<h"), [](const QString& page, qsizetype start) {
        return start + 2 < page.size() && isHeadingLevel(page.at(start + 2));
    });
    for (Element e; walk.next(e);) {
        const QStringView close = QStringView(html).mid(e.textEnd, 5);
        if (close.size() < 5 || !close.startsWith(QLatin1String("</h"), Qt::CaseInsensitive) ||
            !isHeadingLevel(close[3]) || close[4] != u'>')
            continue;
        if (containsAny(textOf(html, e), {QLatin1String("show"), QLatin1String("schedule"), QLatin1String("programme"),
                                          QLatin1String("program"), QLatin1String("on air"), QLatin1String("lineup")}))
            return html.mid(e.textEnd + 5, 400);
    }
    return QString();
}

// The quoted href value of the first link whose text names a donation or
// support: of several href attributes in its tag, the last one with a
// quoted, non-empty value (quotes of either kind).
QString findDonateLink(const QString& html) {
    // At least one character between the name and the '>'.
    ElementWalk walk(html, QLatin1String("<a"), [](const QString& page, qsizetype start) {
        return start + 2 < page.size() && page.at(start + 2) != u'>';
    });
    for (Element e; walk.next(e);) {
        if (!startsWithAt(html, e.textEnd, QLatin1String("</a>"))) continue;
        if (!containsAny(textOf(html, e), {QLatin1String("donat"), QLatin1String("support"), QLatin1String("contribut"),
                                           QLatin1String("give"), QLatin1String("sponsor")}))
            continue;
        const QStringView tag = QStringView(html).mid(e.start, e.tagEnd - e.start);
        for (qsizetype from = tag.size() - 1;;) {
            const qsizetype at = tag.lastIndexOf(QLatin1String("href="), from, Qt::CaseInsensitive);
            if (at < 3) break;  // "href=" right after "<a" is not an attribute
            from = at - 1;
            const qsizetype open = at + 5;
            if (open >= tag.size() || (tag[open] != u'"' && tag[open] != u'\'')) continue;
            qsizetype close = open + 1;
            while (close < tag.size() && tag[close] != u'"' && tag[close] != u'\'') ++close;
            if (close < tag.size() && close > open + 1) return tag.mid(open + 1, close - open - 1).toString();
        }
    }
    return QString();
}

QString absoluteLink(const QString& link, const QString& finalUrl) {
    if (link.startsWith(QLatin1String("//"))) return QStringLiteral("https:") + link;
    if (link.startsWith(u'/')) {
        const QUrl base(finalUrl);
        return base.scheme() + QStringLiteral("://") + base.host(QUrl::FullyDecoded) + link;
    }
    if (!link.startsWith(QLatin1String("http"))) return finalUrl + link;
    return link;
}

QString description(const QString& text) {
    QStringList taken;
    for (const QString& part : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = part.trimmed();
        if (line.size() >= kMinDescriptionLine && line.count(u'|') <= 2 && line.count(u'/') <= 4) {
            taken << line;
            if (taken.size() == kDescriptionLines) break;
        }
    }
    QString joined = taken.join(u' ');
    if (joined.size() > kMaxDescription) joined = joined.left(kMaxDescription - 3) + QLatin1String("...");
    return joined;
}

}  // namespace

QString StationPageScraper::pageText(const QString& html) {
    QString text = withoutTags(withoutScripts(html));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&mdash;"), QString(QChar(0x2014)));
    return folded(text).trimmed();
}

StationWebInfo StationPageScraper::scrape(const QString& html, const QString& finalUrl) {
    StationWebInfo info;
    info.title = findTitle(html).trimmed().left(kMaxTitle);
    info.description = description(pageText(html));
    info.schedule = pageText(findSchedule(html)).left(kMaxSchedule);
    const QString donate = findDonateLink(html);
    if (!donate.isEmpty()) info.donateUrl = absoluteLink(donate.trimmed(), finalUrl);
    return info;
}

}  // namespace qln
