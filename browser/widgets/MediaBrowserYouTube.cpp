// Saved YouTube entries (stream favourites whose genre names their kind),
// their navigation nodes, the saved-videos page, and the My Favorites pane.
#include <QLabel>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTreeWidget>

#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/PageText.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"

namespace qln {

const char* const MediaBrowserWidget::kVideoKind = "YouTube";
// These texts are stored with each entry and compared exactly, case included; changing one would
// leave entries saved under the old text without a kind.
const char* const MediaBrowserWidget::kPlaylistKind = "YouTube-Playlist";
const char* const MediaBrowserWidget::kChannelKind = "YouTube-Channel";

namespace {

// The placeholder takes the id found by videoIdOf.
const char kThumbnailAddress[] = "https://i.ytimg.com/vi/%1/mqdefault.jpg";

// The rules rely on the ids and class names written by buildYouTubePage, so both change together.
// The min-width of 0 on .info lets it shrink within the flex row; without it a long title would
// push the buttons out instead of ending in an ellipsis.
const char kSavedVideosStyle[] = R"CSS(
:root{--bg:#0f172a;--surface:#1e293b;--surface2:#263245;--accent:#ff0000;--accent2:#cc0000;--text:#e2e8f0;
--muted:#94a3b8;--border:#334155}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:13px system-ui,-apple-system,"Segoe UI",sans-serif}
#hdr{display:flex;align-items:center;gap:8px;padding:12px 14px;background:var(--surface);
border-bottom:1px solid var(--border)}
#hdr-title{font-weight:700;font-size:15px}
#hdr-count{color:var(--muted);margin-left:auto}
#list{display:flex;flex-direction:column;gap:10px;padding:10px}
.card{display:flex;gap:12px;align-items:center;padding:10px 12px;border-radius:8px;background:var(--surface);
border:1px solid var(--border)}
.card:hover{border-color:var(--accent)}
.thumb,.no-thumb{width:120px;height:68px;border-radius:5px;object-fit:cover;flex:none}
.no-thumb{display:flex;align-items:center;justify-content:center;background:var(--surface2);color:var(--muted);
font-size:24px}
.info{flex:1;min-width:0}
.title{font-weight:600;font-size:13px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.url{font-size:11px;color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.actions{display:flex;flex-direction:column;gap:5px}
.btn{font-size:11px;font-weight:600;padding:3px 10px;border-radius:5px;text-decoration:none;color:var(--text);
background:var(--surface2);border:1px solid var(--border);text-align:center}
.btn-play{background:var(--accent);border-color:var(--accent);color:#fff}
.btn-play:hover{background:var(--accent2)}
.empty{text-align:center;color:var(--muted);padding:50px 20px}
.empty .glyph{font-size:48px}
.empty .hint{color:#64748b;font-size:12px}
)CSS";

const char kLogo[] =
    "<svg width='20' height='20' viewBox='0 0 20 20'><rect x='1' y='4' width='18' height='12' rx='4' fill='none' "
    "stroke='#ff0000' stroke-width='1.6'/><path d='M8 7.5v5l4.5-2.5z' fill='#ff0000'/></svg>";

// Compares string contents, since the left side is a std::string.
bool isYouTubeKind(const std::string& genre) {
    return genre == MediaBrowserWidget::kVideoKind || genre == MediaBrowserWidget::kPlaylistKind ||
           genre == MediaBrowserWidget::kChannelKind;
}

// One kind node's children: the entries of that kind, in the list's order.
void fillKindNode(QTreeWidgetItem* node, const std::string& kind, const std::vector<StreamFavorite>& favorites) {
    if (!node) return;
    // The old children are detached and freed, so no caller may keep a pointer to one across a
    // refill.
    qDeleteAll(node->takeChildren());
    QList<QTreeWidgetItem*> children;
    for (const StreamFavorite& favorite : favorites) {
        if (favorite.genre != kind) continue;
        auto* child = new QTreeWidgetItem(QStringList{MediaBrowserWidget::entryText(favorite)});
        const QString url = QString::fromStdString(favorite.url);
        // The URL is the entry's key: clicks open it and the remove methods look the favourite up
        // by it.
        child->setData(0, Qt::UserRole, url);
        child->setToolTip(0, url);
        children.append(child);
    }
    node->addChildren(children);
    // Each refill opens the node again, even if the user had folded it.
    node->setExpanded(true);
}

// Counts all three kinds together: two videos, a playlist, a channel and a radio station give 4.
// Each test adds 0 or 1.
int countSaved(const std::vector<StreamFavorite>& favorites) {
    int count = 0;
    for (const StreamFavorite& favorite : favorites) count += isYouTubeKind(favorite.genre);
    return count;
}

}  // namespace

// An entry saved without a name is shown by its URL.
QString MediaBrowserWidget::entryText(const StreamFavorite& favorite) {
    return QString::fromStdString(favorite.name.empty() ? favorite.url : favorite.name);
}

// Returns the 11-character id, or an empty string when the address has none of the known forms.
// The page then draws a play glyph instead of a thumbnail.
QString MediaBrowserWidget::videoIdOf(const QString& url) {
    // Addresses of other services name neither host: no pattern for them.
    if (!url.contains(QLatin1String("youtu"))) return QString();
    // Compiled once and reused for every card. The optional group skips parameters ahead of v and
    // must end in "&", so "watch?list=PL1&v=abcdefghijk" gives abcdefghijk, while a parameter that
    // merely ends in v, such as "xv=", is not taken.
    static const QRegularExpression pattern(QStringLiteral(
        R"((?:youtube\.com/watch\?(?:[^#\s]*?&)?v=|youtube\.com/embed/|youtu\.be/)([A-Za-z0-9_-]{11}))"));
    const QRegularExpressionMatch match = pattern.match(url);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Call after any change to saved entries. Without a library the count becomes 0 and the kind nodes
// are left as they are.
void MediaBrowserWidget::refreshYouTubeEntries() {
    if (!library) {
        updateSavedVideosCount();
        return;
    }
    // One read serves the count and the three kind nodes.
    const std::vector<StreamFavorite> favorites = library->streamFavorites();
    // Set from the list already at hand; updateSavedVideosCount would read the library a second
    // time.
    if (savedVideosItem) savedVideosItem->setText(0, tr("Saved Videos (%1)").arg(countSaved(favorites)));
    fillKindNode(addVideoItem, kVideoKind, favorites);
    fillKindNode(addPlaylistItem, kPlaylistKind, favorites);
    fillKindNode(addChannelItem, kChannelKind, favorites);
}

// Updates the label alone and leaves the kind nodes untouched. It does nothing before buildNavTree
// has created the node.
void MediaBrowserWidget::updateSavedVideosCount() {
    if (!savedVideosItem) return;
    const int count = library ? countSaved(library->streamFavorites()) : 0;
    savedVideosItem->setText(0, tr("Saved Videos (%1)").arg(count));
}

// Refills a single node. Without a library it is given an empty list and so ends up empty, unlike
// in refillYouTubeNodes, which then leaves the nodes alone.
void MediaBrowserWidget::fillYouTubeNode(QTreeWidgetItem* node, const QString& kind) {
    if (!node) return;
    fillKindNode(node, kind.toStdString(), library ? library->streamFavorites() : std::vector<StreamFavorite>());
}

// Does the same as refreshYouTubeEntries for the three kind nodes but leaves the count label
// unchanged. Nodes not yet created are skipped by fillKindNode.
void MediaBrowserWidget::refillYouTubeNodes() {
    if (!library) return;
    const std::vector<StreamFavorite> favorites = library->streamFavorites();
    fillKindNode(addVideoItem, kVideoKind, favorites);
    fillKindNode(addPlaylistItem, kPlaylistKind, favorites);
    fillKindNode(addChannelItem, kChannelKind, favorites);
}

// Input of blanks alone comes back empty, just as a cancelled prompt may; callers that accept an
// empty answer have to look at ok.
QString MediaBrowserWidget::promptLine(const QString& title, const QString& label, bool* ok) {
    return Prompts::current().text(this, title, label, QString(), ok).trimmed();
}

// Stores nothing itself: the URL goes out with the signal, so the tree does not change here.
void MediaBrowserWidget::promptChannel(const QString& title) {
    bool ok = false;
    const QString url = promptLine(
        title, tr("Paste a YouTube channel or artist URL:\n(e.g. %1)").arg("https://www.youtube.com/@ArtistName"), &ok);
    if (!ok || url.isEmpty()) return;
    emit youtubeChannelRequested(url);
    emit statusMessage(tr("Resolving channel..."), 0);
}

void MediaBrowserWidget::promptAddYouTubeArtist() {
    promptChannel(tr("Add YouTube Artist / Podcaster"));
}

void MediaBrowserWidget::promptAddYouTubePlaylist() {
    bool ok = false;
    const QString url = promptLine(tr("Add YouTube Playlist"),
                                   tr("Paste a YouTube Music or YouTube playlist URL:\n(e.g. %1)")
                                       .arg("https://music.youtube.com/watch?v=...&list=PLxxx"),
                                   &ok);
    if (!ok || url.isEmpty()) return;
    emit youtubePlaylistRequested(url);
    emit statusMessage(tr("Resolving YouTube playlist..."), 0);
}

// Returns true only once the entry has been stored, which its two callers use to decide on their
// follow-up. Cancelling either prompt stores nothing.
bool MediaBrowserWidget::promptAndSaveVideo() {
    bool ok = false;
    const QString url = promptLine(tr("Add YouTube Video"), tr("Paste a YouTube, Vimeo, or direct video URL:"), &ok);
    if (!ok || url.isEmpty()) return false;
    // The same flag is reused, so from here it speaks for the second prompt. A blank name is
    // accepted and stored empty; entryText then falls back to the URL.
    const QString name = promptLine(tr("Display Name"), tr("Display name (leave blank to use URL):"), &ok);
    if (!ok || !library) return false;
    // Saved as typed: a local path or an rtmp address is the user's own.
    library->addStreamFavorite(url.toStdString(), name.toStdString(), kVideoKind, 0);
    refreshYouTubeEntries();
    return true;
}

void MediaBrowserWidget::promptAddYouTubeVideo() {
    if (promptAndSaveVideo()) emit statusMessage(tr("Saved YouTube video"), 2000);
}

// An id of 0 or less means that no favourite has this URL. The nodes are refreshed either way,
// which also drops a node that no longer matches the library.
void MediaBrowserWidget::deleteYouTubeFavorite(const QString& url) {
    if (!library) return;
    const StreamFavorite favorite = library->streamFavoriteByUrl(url.toStdString());
    if (favorite.id > 0) library->deleteStreamFavorite(favorite.id);
    refreshYouTubeEntries();
}

void MediaBrowserWidget::removeYouTubeEntry(const QString& url, const QString& status) {
    if (!library || url.isEmpty()) return;
    deleteYouTubeFavorite(url);
    emit statusMessage(status, 2000);
}

// The URL is copied out of the node before the deletion starts, because the refresh that follows
// frees the node itself. The caller must not use node after this call; the same holds for the two
// methods below.
void MediaBrowserWidget::removeYouTubeChannelNode(QTreeWidgetItem* node) {
    if (node) removeYouTubeEntry(node->data(0, Qt::UserRole).toString(), tr("Channel removed"));
}

void MediaBrowserWidget::removeYouTubeVideoNode(QTreeWidgetItem* node) {
    if (node) removeYouTubeEntry(node->data(0, Qt::UserRole).toString(), tr("Video removed"));
}

void MediaBrowserWidget::removeYouTubePlaylistNode(QTreeWidgetItem* node) {
    if (node) removeYouTubeEntry(node->data(0, Qt::UserRole).toString(), tr("Playlist removed"));
}

void MediaBrowserWidget::showSavedVideos() {
    titleLabel->setText(tr("YouTube — Saved Videos"));
    if (!library) {
        showMessage(tr("No media library available").toHtmlEscaped());
        return;
    }
    showPage(buildYouTubePage());
}

// Builds the whole document as one string. Only entries of the video kind get a card, although the
// tree's count covers playlists and channels too. Names and URLs pass through html() where they
// are text and through urlValue() where they are link parameters.
QString MediaBrowserWidget::buildYouTubePage() const {
    using PageText::html;
    const std::vector<StreamFavorite> favorites = library ? library->streamFavorites() : std::vector<StreamFavorite>();
    QString cards;
    // An estimate of the size of one card, which saves repeated reallocation; longer cards still
    // fit, as the string grows by itself.
    cards.reserve(int(favorites.size()) * 700);
    int videos = 0;
    for (const StreamFavorite& favorite : favorites) {
        if (favorite.genre != kVideoKind) continue;
        ++videos;
        const QString url = QString::fromStdString(favorite.url);
        // Encoded once for the card's four links. handleActionUrl decodes it again, so the
        // favourite is looked up by the same URL that is stored.
        const QString encoded = PageText::urlValue(url);
        const QString id = videoIdOf(url);
        cards += QLatin1String("<div class=\"card\"><a class=\"thumb-wrap\" href=\"quillon://youtube-play?url=");
        cards += encoded;
        cards += QLatin1String("\">");
        if (id.isEmpty()) {
            cards += QLatin1String("<div class=\"no-thumb\">&#9654;</div>");
        } else {
            cards += QLatin1String("<img class=\"thumb\" alt=\"thumbnail\" src=\"");
            // The id consists only of letters, digits, "_" and "-", so it can stand in the
            // attribute without escaping.
            cards += QString::fromLatin1(kThumbnailAddress).arg(id);
            cards += QLatin1String("\">");
        }
        cards += QLatin1String("</a><div class=\"info\"><div class=\"title\">");
        cards += html(MediaBrowserWidget::entryText(favorite));
        cards += QLatin1String("</div><div class=\"url\">");
        cards += html(url);
        cards += QLatin1String(
            "</div></div><div class=\"actions\"><a class=\"btn btn-play\" href=\"quillon://youtube-play?url=");
        cards += encoded;
        cards += QLatin1String("\">&#9654; Play</a><a class=\"btn btn-copy\" href=\"quillon://youtube-copy?url=");
        cards += encoded;
        cards += QLatin1String("\">&#10697; Copy</a><a class=\"btn btn-rm\" href=\"quillon://youtube-remove?url=");
        cards += encoded;
        cards += QLatin1String("\">&#128465; Remove</a></div></div>");
    }
    // Gives "1 saved video" or "3 saved videos", and nothing at all for an empty page, which
    // carries its own hint.
    const QString count =
        videos == 0 ? QString() : QStringLiteral("%1 saved video%2").arg(videos).arg(videos == 1 ? "" : "s");
    QString page;
    page.reserve(cards.size() + 4096);
    page += QLatin1String("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
    page += PageText::securityPolicy();
    page += QLatin1String("<title>YouTube</title><style>");
    page += QLatin1String(kSavedVideosStyle);
    page += QLatin1String("</style></head><body><div id=\"hdr\">");
    page += QLatin1String(kLogo);
    // Read as UTF-8 because of the dash; as Latin-1 its bytes would show up as separate
    // characters.
    page += QString::fromUtf8("<span id=\"hdr-title\">YouTube — Saved Videos</span><span id=\"hdr-count\">");
    page += count + QLatin1String("</span></div><div id=\"list\">");
    if (videos == 0) {
        page += QLatin1String(
            "<div class=\"empty\"><div class=\"glyph\">&#9654;</div><p>No YouTube videos saved yet.</p>"
            "<p class=\"hint\">Click <b>+ Add Video URL...</b> in the navigation tree to save a video.</p></div>");
    } else {
        page += cards;
    }
    page += QLatin1String("</div></body></html>\n");
    return page;
}

// Lists every favourite, YouTube entries included, by copying each into a YpStation so that the
// ordinary station list can show it.
void MediaBrowserWidget::showFavorites() {
    if (!library) {
        showStationList({}, tr("My Favorites (no library)"));
        return;
    }
    QList<YpStation> list;
    for (const StreamFavorite& favorite : library->streamFavorites()) {
        YpStation s;
        s.name = QString::fromStdString(favorite.name);
        s.url = QString::fromStdString(favorite.url);
        s.genre = QString::fromStdString(favorite.genre);
        // A favourite without a codec shows a question mark instead of an empty cell.
        s.codec = favorite.codec.empty() ? QStringLiteral("?") : QString::fromStdString(favorite.codec);
        s.bitrate = favorite.bitrate_kbps;
        list.append(s);
    }
    showStationList(list, tr("My Favorites (%1)").arg(list.size()));
}

}  // namespace qln
