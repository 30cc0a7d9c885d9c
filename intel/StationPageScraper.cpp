#include "intel/StationPageScraper.h"

#include <QRegularExpression>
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
    static const QRegularExpression titlePattern(QStringLiteral("<title[^>]*>([^<]+)</title>"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression schedulePattern(
        QStringLiteral(
            "<h[1-4][^>]*>[^<]*(show|schedule|programme|program|on air|lineup)[^<]*</h[1-4]>([\\s\\S]{0,400})"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression donatePattern(
        QStringLiteral("<a[^>]+href=['\"]([^'\"]+)['\"][^>]*>([^<]*(?:donat|support|contribut|give|sponsor)[^<]*)</a>"),
        QRegularExpression::CaseInsensitiveOption);

    StationWebInfo info;
    const QRegularExpressionMatch title = titlePattern.match(html);
    if (title.hasMatch()) info.title = title.captured(1).trimmed().left(kMaxTitle);
    info.description = description(pageText(html));
    const QRegularExpressionMatch schedule = schedulePattern.match(html);
    if (schedule.hasMatch()) info.schedule = pageText(schedule.captured(2)).left(kMaxSchedule);
    const QRegularExpressionMatch donate = donatePattern.match(html);
    if (donate.hasMatch()) info.donateUrl = absoluteLink(donate.captured(1).trimmed(), finalUrl);
    return info;
}

}  // namespace qln
