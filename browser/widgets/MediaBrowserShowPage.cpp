// The podcast side of the media browser: the page of one show with its
// episode table and action links, and the status lines of podcast activity.
#include "browser/PodcastPlugin.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/PageText.h"

#include <QLabel>

namespace qln {

namespace {

// The class names here are the ones buildShowPage writes, so both must change together. The sheet
// is appended through QLatin1String, so it must stay plain ASCII: a UTF-8 character in it would
// turn into several wrong ones.
const char kShowStyle[] = R"CSS(
:root{--bg:#0f172a;--surface:#1e293b;--surface2:#263245;--accent:#14b8a6;--text:#e2e8f0;--muted:#94a3b8;
--border:#334155;--sep:#1a2238;--badge:#16a34a}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:13px system-ui,-apple-system,"Segoe UI",sans-serif}
#show-hdr{padding:14px 16px;background:var(--surface);border-bottom:1px solid var(--border)}
.show-title{font-size:16px;font-weight:700}
.show-author,.show-desc{font-size:12px;color:var(--muted);line-height:1.5}
table{width:100%;border-collapse:collapse}
th{position:sticky;top:0;background:var(--surface2);color:var(--muted);font-size:11px;font-weight:600;
text-align:left;padding:8px 10px}
tr{border-bottom:1px solid var(--sep)}
tbody tr:hover{background:var(--surface)}
td{padding:8px 10px;vertical-align:top}
.ep-date,.ep-dur{color:var(--muted);font-size:11px;white-space:nowrap}
.ep-date{min-width:80px}
.ep-dur{text-align:right}
.ep-name{font-weight:600}
.ep-desc{color:var(--muted);font-size:11px;max-width:460px}
.ep-act{white-space:nowrap}
.btn{display:inline-block;font-size:11px;font-weight:600;border-radius:5px;padding:3px 8px;margin:0 2px;
text-decoration:none}
.btn-stream{background:var(--accent);color:#fff}
.btn-queue{background:var(--surface2);color:var(--text);border:1px solid var(--border)}
.btn-dl{background:transparent;color:var(--muted);border:1px solid var(--border)}
.dl-badge{background:var(--badge);color:#fff;font-size:10px;font-weight:700;border-radius:4px;padding:1px 5px;
margin-right:4px}
)CSS";

// A long page arrives in many small pieces, and each piece would lay the
// growing table out again; the table is laid out once, when the document is
// complete (without scripts it is shown as it arrives).
const char kLayOutOnceStyle[] = "<style>.parsing table{display:none}</style>";
// Runs in the head, where there is no body yet, so the class goes on the root element.
// DOMContentLoaded takes it off again once the whole table has been parsed; without that step the
// table would stay hidden.
const char kLayOutOnceScript[] =
    "document.documentElement.classList.add('parsing');"
    "document.addEventListener('DOMContentLoaded',()=>document.documentElement.classList.remove('parsing'));";

}  // namespace

// The leading unit is not padded, the ones after it are padded to two digits: 65 gives "1:05" and
// 3725 gives "1:02:05". Zero and negative values give an empty string, so an unknown length leaves
// its table cell blank.
QString MediaBrowserWidget::durationText(qint32 seconds) {
    if (seconds < 1) return QString();
    const QChar zero('0');
    if (seconds < 3600) return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

// Builds the page by appending to one string. The show's texts go through html() where they are
// displayed and through urlValue() where they become a query value in a link; the two are not
// interchangeable. The title is prepared once, as it appears both in the document title and in the
// header.
QString MediaBrowserWidget::buildShowPage(const PodcastShow& show) const {
    using PageText::html;
    using PageText::urlValue;
    QString page;
    // An estimate that spares repeated reallocation, not a limit: 100 episodes reserve 64096
    // characters.
    page.reserve(4096 + show.episodes.size() * 600);
    const QString title = html(show.title);
    const QString nonce = PageText::newNonce();
    page += QLatin1String("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
    // A policy given in the document governs only what follows it, so it comes before the styles
    // and the script. The script tag below must carry this same nonce.
    page += PageText::securityPolicy(nonce);
    page += QLatin1String("<title>");
    page += title;
    page += QLatin1String("</title><style>");
    page += QLatin1String(kShowStyle);
    page += QLatin1String("</style>");
    page += QLatin1String(kLayOutOnceStyle);
    page += QLatin1String("<script nonce=\"") + nonce + QLatin1String("\">");
    page += QLatin1String(kLayOutOnceScript);
    page += QLatin1String("</script>");
    page += QLatin1String("</head><body><div id=\"show-hdr\"><div class='show-title'>");
    page += title;
    page += QLatin1String("</div>");
    if (!show.author.isEmpty()) page += QStringLiteral("<div class='show-author'>by %1</div>").arg(html(show.author));
    if (!show.description.isEmpty()) {
        // The text is cut before it is escaped. Cutting afterwards could split an entity such as
        // "&amp;" and show its remains; the episode descriptions below keep the same order.
        page += QStringLiteral("<div class='show-desc'>%1</div>").arg(html(show.description.left(300)));
    }
    page += QLatin1String(
        "</div><table><thead><tr><th>Date</th><th>Episode</th><th>Duration</th><th>Actions</th></tr></thead><tbody>");
    for (const PodcastEpisode& ep : show.episodes) {
        // Encoded once per episode, because the stream, queue and download links all carry the
        // address, and the last two the title as well.
        const QString url = urlValue(ep.enclosureUrl);
        const QString epTitle = urlValue(ep.title);
        page += QLatin1String("<tr><td class='ep-date'>");
        page += html(ep.pubDate.left(12));
        page += QLatin1String("</td><td class='ep-title'><div class='ep-name'>");
        page += html(ep.title);
        page += QLatin1String("</div><div class='ep-desc'>");
        page += html(ep.description.left(180));
        page += QLatin1String("</div></td><td class='ep-dur'>");
        page += durationText(ep.durationSecs);
        page += QLatin1String("</td><td class='ep-act'>");
        // Pieces with symbols outside Latin-1 go through fromUtf8; QLatin1String would read each
        // of their bytes as a character.
        if (ep.downloaded) page += QString::fromUtf8("<span class='dl-badge'>✓ Downloaded</span>");
        page += QLatin1String("<a class=\"btn btn-stream\" href='quillon://podcast-stream?url=");
        page += url;
        page += QString::fromUtf8("'>▶ Stream</a><a class=\"btn btn-queue\" href='quillon://podcast-addqueue?url=");
        page += url + QLatin1String("&title=") + epTitle;
        page += QLatin1String("'>+ Queue</a><a class=\"btn btn-dl\" href='quillon://podcast-download?url=");
        // Only the download link carries the guid besides the address and the title.
        page += url + QLatin1String("&guid=") + urlValue(ep.guid) + QLatin1String("&title=") + epTitle;
        page += QString::fromUtf8("'>⬇ DL</a></td></tr>");
    }
    page += QLatin1String("</tbody></table></body></html>\n");
    return page;
}

// A show without a title is headed by its feed address in the label, while the page itself keeps
// the empty title.
void MediaBrowserWidget::showPodcastShow(const PodcastShow& show) {
    titleLabel->setText(show.title.isEmpty() ? show.feedUrl : show.title);
    showPage(buildShowPage(show));
}

}  // namespace qln
