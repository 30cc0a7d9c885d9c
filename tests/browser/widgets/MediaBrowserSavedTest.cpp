// The media browser's podcast show page, saved YouTube entries, the
// navigation menu and the favourites pane, on a real library file and
// without the web engine (the widget is never shown).
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "BrowserTestSupport.h"
#include "browser/PodcastPlugin.h"
#include "browser/YpDatabase.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Searches column 0 at every depth and gives the first exact match. Null is a normal answer here:
// tests call this directly, instead of Browser::item, to assert that a node is gone without
// printing a warning.
QTreeWidgetItem* node(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Reads the direct children only, in display order, so a comparison also checks the sorting. The
// item must not be null.
QStringList childTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

// The guid is derived from the title, so two episodes built with the same title would share one.
// The default of 0 seconds stands for an unknown length, which durationText turns into empty text.
PodcastEpisode episode(const QString& title, const QString& url, qint32 seconds = 0) {
    PodcastEpisode e;
    e.guid = "guid-" + title;
    e.title = title;
    e.enclosureUrl = url;
    e.durationSecs = seconds;
    return e;
}

// The name picks the directory, so each test, and each data row that needs its own entries, passes
// a different one. The result of open() is not checked. The caller owns the library and declares
// it before the widget, which gets a bare pointer, so the widget is destroyed first.
std::unique_ptr<MediaLibrary> openLibrary(const QString& name) {
    auto library = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    library->open();
    return library;
}

// A never-shown widget, laid out so that tree positions mean something.
struct Browser {
    explicit Browser(MediaLibrary* library) : w(library) {
        // A loopback address keeps a directory reload on this machine. It has to be set before a
        // test triggers the reload.
        w.setDirectoryAddress(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        w.resize(900, 600);
        // A widget that is never shown does not get its layout applied by itself. Forcing it here
        // gives the tree real geometry from the 900 by 600 size; without that, visualItemRect
        // would return rectangles that do not match any usable position.
        w.layout()->activate();
        // The children are looked up by object name and stay owned by w. Renaming one of them in
        // the widget leaves a null pointer here, which shows up as a crash in the first test that
        // uses it.
        tree = w.findChild<QTreeWidget*>("navTree");
        title = w.findChild<QLabel*>("titleLabel");
        message = w.findChild<QLabel*>("messageLabel");
        stack = w.findChild<QStackedWidget*>("contentStack");
    }
    // Warns and returns null instead of failing, because a helper cannot end the test for its
    // caller. Wrap the call in QVERIFY before relying on the node.
    QTreeWidgetItem* item(const QString& text) {
        QTreeWidgetItem* found = node(tree, text);
        if (!found) qWarning("no node %s", qPrintable(text));
        return found;
    }
    // Calls the handler directly with column 0, so no mouse event, selection or current item
    // change comes with it.
    void click(const QString& text) { w.onNavItemClicked(item(text), 0); }
    // Opens the menu of the node and chooses `entry` ("" closes it).
    QStringList menu(const QString& text, const QString& entry = QString(), QStringList* disabled = nullptr) {
        QTreeWidgetItem* target = item(text);
        // A text that cannot be an entry marks a node that was not found. An empty list would be
        // mistaken for a node without a menu, which several rows of navigationMenus expect.
        if (!target) return {"(no node)"};
        // Scrolling also expands collapsed parents. An item inside a collapsed branch or outside
        // the viewport has no usable rectangle, and the handler finds its node again from the
        // position alone.
        tree->scrollToItem(target);
        // The driver must exist before the handler is called: the menu runs its own event loop,
        // and the call returns only once the menu has been closed. What was offered and disabled
        // is therefore read afterwards.
        ModalDriver driver(entry);
        w.onNavContextMenu(tree->visualItemRect(target).center());
        if (disabled) *disabled = driver.disabled();
        // If no menu came up the driver is not done, and the empty list says so.
        return driver.done() ? driver.offered() : QStringList();
    }

    // The widget owns everything the pointers below refer to, so they are valid exactly as long as
    // this struct.
    MediaBrowserWidget w;
    QTreeWidget* tree;
    QLabel* title;
    QLabel* message;
    QStackedWidget* stack;
};

}  // namespace

// Every test builds its own widget and, where it needs one, its own library directory. What the
// tests do share is on disk: the list of podcast feeds and the station database, both at fixed
// paths. Tests that need these write them before constructing the widget, since it picks the
// subscriptions up at construction.
class MediaBrowserSavedTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so feeds or stations written
    // by one row never reach the next.
    void init() {
        QFile::remove(AppPaths::file("podcast_feeds.json"));
        // SQLite keeps its write-ahead log and shared memory in files beside the database. All
        // three go together, as a log left behind could be taken for part of the next database.
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(YpDatabase::defaultPath() + suffix);
    }

    // The rows sit on the borders of the format. Zero and negative lengths give no text. Below an
    // hour the minutes are unpadded, so 307 = 5 * 60 + 7 gives 5:07. From 3600 on, hours lead and
    // minutes get two digits: 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
    void durations_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("-5") << -5 << "";
        QTest::newRow("59") << 59 << "0:59";
        QTest::newRow("307") << 307 << "5:07";
        QTest::newRow("3599") << 3599 << "59:59";
        QTest::newRow("3600") << 3600 << "1:00:00";
        QTest::newRow("3723") << 3723 << "1:02:03";
        QTest::newRow("36000") << 36000 << "10:00:00";
    }
    void durations() {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(MediaBrowserWidget::durationText(seconds), text);
    }

    void showPage() {
        // Building a show page takes everything from the PodcastShow, so no library is needed.
        MediaBrowserWidget w(nullptr);
        PodcastShow show;
        show.feedUrl = "http://f.test/feed";
        show.title = "Talk <&> \"Show\"";
        show.author = "O'Brien & Co";
        // 301 characters, one more than the page keeps: the X at position 300 must appear and the
        // Y must not.
        show.description = QString(299, 'd') + "XY";
        PodcastEpisode first = episode("Q&A = fun", "http://e.test/ep 1.mp3?a=1&b=é", 3723);
        first.pubDate = "Mon, 02 Jan 2024 10:00:00 GMT";
        // The limit for an episode is 180 characters, and the last one kept is the angle bracket.
        // It must come out as a whole entity, which shows that the text is cut first and escaped
        // after; the other way round the cut would leave half an entity in the page.
        first.description = QString(179, 'e') + "<Z";
        first.downloaded = true;
        // Replaces the guid made by episode() with one full of characters that have a meaning in a
        // query.
        first.guid = "id/1?x=y";
        show.episodes = {first, episode("second", "http://e.test/2.mp3")};
        const QString page = w.buildShowPage(show);
        QVERIFY(page.startsWith("<!DOCTYPE html>\n<html lang=\"en\">"));
        QVERIFY(page.contains("<title>Talk &lt;&amp;&gt; &quot;Show&quot;</title>"));
        QVERIFY(page.contains("<div class='show-title'>Talk &lt;&amp;&gt; &quot;Show&quot;</div>"));
        QVERIFY(page.contains("<div class='show-author'>by O&#39;Brien &amp; Co</div>"));
        QVERIFY(page.contains("<div class='show-desc'>" + QString(299, 'd') + "X</div>"));
        QVERIFY(page.contains("<th>Date</th><th>Episode</th><th>Duration</th><th>Actions</th>"));
        // The date column holds the first 12 characters of the feed's date text as they are,
        // trailing space included; the year and time are dropped.
        QVERIFY(page.contains("<td class='ep-date'>Mon, 02 Jan </td>"));
        QVERIFY(page.contains("<div class='ep-desc'>" + QString(179, 'e') + "&lt;</div>"));
        QVERIFY(page.contains("<td class='ep-dur'>1:02:03</td>"));
        QCOMPARE(page.count("<span class='dl-badge'>✓ Downloaded</span>"), 1);
        // The whole address becomes one query value, so its own ?, & and = must be encoded or they
        // would split the outer query. A space turns into %20, not a plus, and é into its two
        // UTF-8 bytes, C3 and A9.
        const QString url = "http%3A%2F%2Fe.test%2Fep%201.mp3%3Fa%3D1%26b%3D%C3%A9";
        QVERIFY(page.contains("href='quillon://podcast-stream?url=" + url + "'>▶ Stream</a>"));
        QVERIFY(page.contains("href='quillon://podcast-addqueue?url=" + url + "&title=Q%26A%20%3D%20fun'>+ Queue</a>"));
        QVERIFY(page.contains("href='quillon://podcast-download?url=" + url +
                              "&guid=id%2F1%3Fx%3Dy&title=Q%26A%20%3D%20fun'>⬇ DL</a>"));
        // Counting row openings proves one row per episode, and the next check that they keep the
        // order of the feed.
        QCOMPARE(page.count("<tr><td class='ep-date'>"), 2);
        QVERIFY(page.indexOf("Q&amp;A = fun") < page.indexOf(">second<"));
    }

    // A show never parsed, and episodes with empty, huge and odd fields.
    void showPageOfPoorFeeds() {
        MediaBrowserWidget w(nullptr);
        PodcastShow unparsed;
        // Until a feed has been read its address doubles as the title, and the page still has to
        // escape it. Author, description and episodes are empty, and each of these parts must be
        // left out altogether instead of giving an empty element.
        unparsed.feedUrl = unparsed.title = "http://f.test/feed?a=1&b=2";
        const QString empty = w.buildShowPage(unparsed);
        QVERIFY(empty.contains("<div class='show-title'>http://f.test/feed?a=1&amp;b=2</div>"));
        QVERIFY(!empty.contains("<div class='show-author'>"));
        QVERIFY(!empty.contains("<div class='show-desc'>"));
        QVERIFY(!empty.contains("<tr><td"));
        w.showPodcastShow(unparsed);
        QCOMPARE(w.findChild<QLabel*>("titleLabel")->text(), unparsed.feedUrl);

        PodcastShow poor;
        poor.feedUrl = "http://f.test/poor";
        // All fields keep their defaults, with no title, address or guid. Such an episode still
        // gets its row, which is why two are counted below.
        PodcastEpisode blank;
        PodcastEpisode huge = episode("huge", "http://e.test/h.mp3", -5);
        huge.description = QString(1024 * 1024, 'x');
        poor.episodes = {blank, huge};
        const QString page = w.buildShowPage(poor);
        QCOMPARE(page.count("<tr><td class='ep-date'>"), 2);
        QVERIFY(page.contains("<div class='ep-desc'>" + QString(180, 'x') + "</div>"));
        // The description alone has 1048576 characters. A page below 20000 shows that the full
        // text is not carried along somewhere else, such as in an attribute.
        QVERIFY(page.size() < 20000);
        w.showPodcastShow(poor);
        // This show has no title at all, so the label falls back to the feed address.
        QCOMPARE(w.findChild<QLabel*>("titleLabel")->text(), poor.feedUrl);
    }

    // The ids in these rows have 11 characters. The id is found when other parameters come before
    // v, and a query behind an embed path is not taken into it. Anything that yields no id gives
    // an empty string, such as a path that is too short, a different site or a local file.
    void videoIds_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::newRow("watch") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
                               << "dQw4w9WgXcQ";
        QTest::newRow("watch, v after others") << "https://youtube.com/watch?list=PL1&t=3&v=abc_DEF-123"
                                               << "abc_DEF-123";
        QTest::newRow("embed") << "https://www.youtube.com/embed/AAAAAAAAAAA?x=1"
                               << "AAAAAAAAAAA";
        QTest::newRow("short link") << "https://youtu.be/Zz9_-Zz9_-Z"
                                    << "Zz9_-Zz9_-Z";
        QTest::newRow("too short") << "https://youtu.be/abc"
                                   << "";
        QTest::newRow("other site") << "https://vimeo.com/123456789012"
                                    << "";
        QTest::newRow("typed path") << "/home/me/video.mp4"
                                    << "";
    }
    void videoIds() {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QCOMPARE(MediaBrowserWidget::videoIdOf(url), id);
    }

    void savedVideosPage() {
        auto library = openLibrary("page");
        MediaBrowserWidget w(library.get());
        // The genre decides what an entry is: "YouTube" marks a video, while "YouTube-Playlist"
        // and "YouTube-Channel" mark the other two kinds. This page shows videos only, although
        // all kinds are stream favourites in the same library.
        library->addStreamFavorite("https://example.test/list?list=1", "A playlist", "YouTube-Playlist", 0);
        // Only playlists: the empty state, no count.
        QString page = w.buildYouTubePage();
        QVERIFY(page.contains("<span id=\"hdr-count\"></span>"));
        QVERIFY(page.contains("No YouTube videos saved yet."));
        QVERIFY(!page.contains("class=\"card\""));
        QVERIFY(!page.contains("<script"));

        library->addStreamFavorite("https://youtu.be/dQw4w9WgXcQ", "", "YouTube", 0);
        // The page is a snapshot built from the library at the time of the call, so it has to be
        // built again after each change.
        page = w.buildYouTubePage();
        QVERIFY(page.contains(">1 saved video<"));
        QVERIFY(page.contains("src=\"https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg\""));
        // Without a name the address is the display text.
        QVERIFY(page.contains("<div class=\"title\">https://youtu.be/dQw4w9WgXcQ</div>"));

        // No video id can be taken from a file address, so this card gets the placeholder instead
        // of a thumbnail. The card before it keeps its image, hence exactly one placeholder.
        library->addStreamFavorite("file:///v/a b&c.mp4", "Clip <1> & 'two'", "YouTube", 0);
        page = w.buildYouTubePage();
        QVERIFY(page.contains(">2 saved videos<"));
        QCOMPARE(page.count("class=\"no-thumb\""), 1);
        QVERIFY(page.contains("<div class=\"title\">Clip &lt;1&gt; &amp; &#39;two&#39;</div>"));
        QVERIFY(page.contains("<div class=\"url\">file:///v/a b&amp;c.mp4</div>"));
        // The same address appears in two forms: HTML-escaped where it is shown, percent-encoded
        // inside the action links. Mixing them up would make the link name a different entry than
        // the one on the card.
        const QString encoded = "file%3A%2F%2F%2Fv%2Fa%20b%26c.mp4";
        for (const char* action : {"youtube-play", "youtube-copy", "youtube-remove"}) {
            QVERIFY2(page.contains(QString("href=\"quillon://%1?url=%2\"").arg(action, encoded)), action);
        }
    }

    // Two videos, a playlist and a channel: each under its kind, 4 in all.
    void savedEntriesInTheTree() {
        auto library = openLibrary("tree");
        library->addStreamFavorite("https://youtu.be/aaaaaaaaaaa", "Video A", "YouTube", 0);
        library->addStreamFavorite("https://youtu.be/bbbbbbbbbbb", "", "YouTube", 0);
        library->addStreamFavorite("https://example.test/pl", "Mix (12 tracks)", "YouTube-Playlist", 0);
        library->addStreamFavorite("https://example.test/@chan", "A Channel", "YouTube-Channel", 0);
        // An ordinary station in the same library. It must not be counted: five favourites are
        // stored and the node says 4.
        library->addStreamFavorite("http://radio.test/", "Radio", "Rock", 128);
        Browser b(library.get());
        QVERIFY(b.item("Saved Videos (4)"));
        QCOMPARE(childTexts(b.item("+ Add Video URL…")), QStringList{});  // filled by the window's call
        b.w.refreshYouTubeEntries();
        // Video A was added first but comes second, so the nodes do not follow the order of
        // adding. The entry without a name shows its address.
        QCOMPARE(childTexts(b.item("+ Add Video URL…")), (QStringList{"https://youtu.be/bbbbbbbbbbb", "Video A"}));
        QCOMPARE(childTexts(b.item("+ Add Playlist URL…")), QStringList{"Mix (12 tracks)"});
        QCOMPARE(childTexts(b.item("+ Add Artist / Podcaster Page…")), QStringList{"A Channel"});
        QTreeWidgetItem* blank = b.item("https://youtu.be/bbbbbbbbbbb");
        QCOMPARE(blank->toolTip(0), "https://youtu.be/bbbbbbbbbbb");
        // The address is kept in the user role, apart from the text, because the text may be a
        // display name.
        QCOMPARE(blank->data(0, Qt::UserRole).toString(), "https://youtu.be/bbbbbbbbbbb");

        // Clicks: a video plays, a playlist names its cache view, kind nodes name theirs.
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        b.click("Video A");
        QCOMPARE(video.first().first().toString(), "https://youtu.be/aaaaaaaaaaa");
        b.click("Mix (12 tracks)");
        QCOMPARE(b.title->text(), "YouTube — Mix (12 tracks)");
        for (const auto& [nodeText, title] :
             {std::pair<QString, QString>{"+ Add Video URL…", "YouTube — Saved Videos"},
              {"+ Add Playlist URL…", "YouTube — Saved Playlists"},
              {"+ Add Artist / Podcaster Page…", "YouTube — Artist / Podcaster Pages"}}) {
            b.click(nodeText);
            QCOMPARE(b.title->text(), title);
            QVERIFY(b.item(nodeText)->isExpanded());
        }
        // The kind nodes show their entries in the list page; the Saved Videos node below switches
        // to the HTML page.
        QVERIFY(b.stack->currentWidget() == b.w.listPage());
        b.click("Saved Videos (4)");
        QVERIFY(b.stack->currentWidget() != b.message);
        // The page counts the two videos, while the node that opens it counts all four saved
        // entries.
        QVERIFY(b.w.currentPageHtml().contains(">2 saved videos<"));
    }

    void addingAndRemovingThroughDialogs() {
        auto library = openLibrary("dialogs");
        Browser b(library.get());
        ScriptedPrompts prompts;
        QSignalSpy status(&b.w, &MediaBrowserWidget::statusMessage);
        QSignalSpy playlist(&b.w, &MediaBrowserWidget::youtubePlaylistRequested);
        QSignalSpy channel(&b.w, &MediaBrowserWidget::youtubeChannelRequested);

        // Answers are used up in the order they are queued: first the address, then the display
        // name. Both are trimmed, so the blank name is stored as an empty one and the node shows
        // the address.
        prompts.answer(QString("  rtmp://cam.test/live  "));
        prompts.answer(QString("  "));
        b.w.promptAddYouTubeVideo();
        QCOMPARE(prompts.calls().at(0).title, "Add YouTube Video");
        QCOMPARE(prompts.calls().at(1).title, "Display Name");
        QCOMPARE(library->streamFavoriteByUrl("rtmp://cam.test/live").genre, "YouTube");
        QCOMPARE(status.last().at(0).toString(), "Saved YouTube video");
        QVERIFY(b.item("Saved Videos (1)"));
        QVERIFY(b.item("rtmp://cam.test/live"));
        // Cancelling the display name saves nothing; the same address again changes nothing.
        prompts.answer(QString("https://youtu.be/ccccccccccc"));
        prompts.cancel();
        b.w.promptAddYouTubeVideo();
        prompts.answer(QString("rtmp://cam.test/live"));
        prompts.answer(QString("Renamed"));
        b.w.promptAddYouTubeVideo();
        QVERIFY(b.item("Saved Videos (1)"));
        // The name is still empty: saving an address that is already there keeps the stored entry
        // and does not rename it.
        QCOMPARE(library->streamFavoriteByUrl("rtmp://cam.test/live").name, "");

        // A single answer is queued, as playlists and channels are not asked for a display name
        // here. The trimmed address goes out as a signal for someone else to resolve.
        prompts.answer(QString(" https://music.example/watch?v=1&list=PLx "));
        b.w.promptAddYouTubePlaylist();
        QCOMPARE(playlist.first().first().toString(), "https://music.example/watch?v=1&list=PLx");
        QCOMPARE(status.last(), (QVariantList{"Resolving YouTube playlist...", 0}));
        prompts.answer(QString("https://example.test/@artist"));
        b.w.promptAddYouTubeArtist();
        QCOMPARE(channel.first().first().toString(), "https://example.test/@artist");
        QCOMPARE(status.last(), (QVariantList{"Resolving channel...", 0}));
        QVERIFY(prompts.calls().last().text.startsWith("Paste a YouTube channel or artist URL:\n(e.g. "));
        prompts.answer(QString("   "));
        b.w.promptAddYouTubeArtist();
        // A blank answer is treated like none: the count stays at the one request made before.
        QCOMPARE(channel.size(), 1);

        // A removal reports even when the entry is already gone.
        QTreeWidgetItem* saved = b.item("rtmp://cam.test/live");
        // Deletes behind the widget's back. The tree is not told, so the node fetched above is
        // still valid when it is passed on for removal.
        library->deleteStreamFavorite(library->streamFavoriteByUrl("rtmp://cam.test/live").id);
        b.w.removeYouTubeChannelNode(saved);
        QCOMPARE(status.last(), (QVariantList{"Channel removed", 2000}));
        QVERIFY(b.item("Saved Videos (0)"));
    }

    // An empty list means that no menu opens at all. An entry ending in * stands for a line with a
    // time in it, which the test checks by pattern. The doubled && is how Qt writes a literal
    // ampersand in a menu text.
    void navigationMenus_data() {
        QTest::addColumn<QString>("nodeText");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("YouTube") << "YouTube" << QStringList{};
        QTest::newRow("Internet Radio") << "Internet Radio" << QStringList{};
        QTest::newRow("My Favorites") << "My Favorites" << QStringList{};
        // The count comes from the single "pop" station stored by the test. A genre offers the
        // menu of the directory it belongs to.
        QTest::newRow("genre leaf") << "pop (1)" << QStringList{"Reload Xiph Directory", "Last updated: *"};
        QTest::newRow("directory") << "Xiph Directory" << QStringList{"Reload Xiph Directory", "Last updated: *"};
        QTest::newRow("add video") << "+ Add Video URL…" << QStringList{"Add Video Stream URL…"};
        QTest::newRow("video") << "Video A"
                               << QStringList{"Add Video Stream URL…", "Play Video", "Remove Video", "Copy URL"};
        QTest::newRow("playlist") << "Mix"
                                  << QStringList{"Add Playlist Stream URL…", "Cache && Play (AutoDJ)",
                                                 "Remove Playlist", "Copy URL"};
        QTest::newRow("channel") << "A Channel"
                                 << QStringList{"Add Artist / Podcaster URL…", "Cache && Play (AutoDJ)",
                                                "Remove Channel", "Copy URL"};
        QTest::newRow("saved videos") << "Saved Videos (4)" << QStringList{"Refresh List"};
        QTest::newRow("podcasts") << "Podcasts" << QStringList{"Add Podcast Feed…"};
        QTest::newRow("add feed") << "+ Add Feed…" << QStringList{"Add Podcast Feed…"};
        // A placeholder: the real node text is the feed address, whose port is known only when the
        // test runs.
        QTest::newRow("show") << "show-feed" << QStringList{"Refresh Feed", "Unsubscribe"};
    }
    void navigationMenus() {
        QFETCH(QString, nodeText);
        QFETCH(QStringList, entries);
        auto library = openLibrary("menus");
        library->addStreamFavorite("https://youtu.be/aaaaaaaaaaa", "Video A", "YouTube", 0);
        library->addStreamFavorite("https://youtu.be/bbbbbbbbbbb", "Video B", "YouTube", 0);
        library->addStreamFavorite("https://example.test/pl", "Mix", "YouTube-Playlist", 0);
        library->addStreamFavorite("https://example.test/@chan", "A Channel", "YouTube-Channel", 0);
        {
            // The inner block ends this database object before the widget is built, so the station
            // is already stored when the widget looks for it.
            YpDatabase db;
            QVERIFY(db.open(YpDatabase::defaultPath()));
            YpStation s;
            s.name = "Pop Radio";
            s.url = "http://pop.test/";
            s.genre = "pop";
            s.codec = "MP3";
            QVERIFY(db.replaceStations({s}, "xiph"));
        }
        QFile feeds(AppPaths::file("podcast_feeds.json"));
        QVERIFY(feeds.open(QIODevice::WriteOnly));
        feeds.write(QString("[\"http://127.0.0.1:%1/show-feed\"]").arg(refusedPort()).toUtf8());
        // Closing flushes the list to disk. It must happen before the widget is constructed, which
        // reads the file.
        feeds.close();
        Browser b(library.get());
        b.w.refreshYouTubeEntries();
        b.w.rebuildShowNodes();
        b.click("All Stations");
        const QString text = nodeText == "show-feed" ? b.w.podcasts()->shows().first().feedUrl : nodeText;
        QStringList disabled;
        QStringList offered = b.menu(text, QString(), &disabled);
        if (!entries.isEmpty() && entries.last().endsWith('*')) {
            // Comparing the sizes first guarantees that offered is not empty before its last entry
            // is used.
            QCOMPARE(offered.size(), entries.size());
            QVERIFY(QRegularExpression("^Last updated: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                        .match(offered.last())
                        .hasMatch());
            // The time line is there to be read, not chosen, so it must be the one disabled entry.
            QCOMPARE(disabled, QStringList{offered.last()});
            // Once the time has been checked, the pattern takes its place and the common
            // comparison below works for every row.
            offered.last() = entries.last();
        }
        QCOMPARE(offered, entries);
    }

    void navigationMenuActions() {
        auto library = openLibrary("actions");
        library->addStreamFavorite("https://youtu.be/aaaaaaaaaaa", "Video A", "YouTube", 0);
        // An entry without an address still gets a node and a menu, but playing it must do
        // nothing: the count of requested videos stays at 1.
        library->addStreamFavorite("", "Nowhere", "YouTube", 0);
        library->addStreamFavorite("https://example.test/pl?a=1&b=2", "Mix", "YouTube-Playlist", 0);
        // This server accepts the connection but leaves the request open, so the feed is still
        // loading when it is unsubscribed.
        LoopbackServer silent(silentServer());
        QFile feeds(AppPaths::file("podcast_feeds.json"));
        QVERIFY(feeds.open(QIODevice::WriteOnly));
        feeds.write(("[\"" + silent.url("/feed.xml") + "\"]").toUtf8());
        feeds.close();
        Browser b(library.get());
        b.w.refreshYouTubeEntries();
        b.w.rebuildShowNodes();
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        QSignalSpy cache(&b.w, &MediaBrowserWidget::youtubePlaylistCacheRequested);
        QSignalSpy status(&b.w, &MediaBrowserWidget::statusMessage);

        b.menu("Video A", "Play Video");
        QCOMPARE(video.size(), 1);
        b.menu("Nowhere", "Play Video");
        QCOMPARE(video.size(), 1);
        b.menu("Mix", "Cache && Play (AutoDJ)");
        QCOMPARE(cache.first().first().toString(), "https://example.test/pl?a=1&b=2");
        b.menu("Mix", "Copy URL");
        QCOMPARE(QGuiApplication::clipboard()->text(), "https://example.test/pl?a=1&b=2");
        b.menu("Video A", "Remove Video");
        QCOMPARE(status.last(), (QVariantList{"Video removed", 2000}));
        QVERIFY(!node(b.tree, "Video A"));
        // Three entries were saved, two videos and a playlist, and one video has just been
        // removed.
        QVERIFY(b.item("Saved Videos (2)"));

        // A directory never cached: only Reload, which starts a download.
        QStringList offered = b.menu("Xiph Directory", "Reload Xiph Directory");
        // init() deleted the station database, so there is no time of a last update to offer.
        QCOMPARE(offered, QStringList{"Reload Xiph Directory"});
        QCOMPARE(b.message->text(), "Downloading Xiph Directory…");

        // Refresh, then Unsubscribe while the feed still loads.
        const QString feed = silent.url("/feed.xml");
        b.menu(feed, "Refresh Feed");
        QCOMPARE(status.last(), (QVariantList{"Refreshing: " + feed, 3000}));
        // Waits for the request to reach the server. Otherwise Unsubscribe could run before any
        // download was under way, and the abort would not be tested.
        QVERIFY(waitUntil([&] { return silent.connectionCount() > 0; }));
        // Drops the earlier messages so that the checks below see only what Unsubscribe causes.
        status.clear();
        b.menu(feed, "Unsubscribe");
        QVERIFY(b.w.podcasts()->shows().isEmpty());
        QVERIFY(!node(b.tree, feed));
        QStringList texts;
        for (const auto& call : status) texts << call.first().toString();
        // Aborting the running download must be reported exactly once, as an ordinary fetch
        // failure.
        QVERIFY2(texts.filter("Podcast fetch failed: ").size() == 1, qPrintable(texts.join(" | ")));
        QVERIFY(texts.contains("Podcasts: 0 subscribed shows"));

        // A click beside the items opens nothing.
        ModalDriver none("");
        // Far below the last item of a tree in a 600 pixel high widget, so there is no item at
        // this position.
        b.w.onNavContextMenu(QPoint(5, 5000));
        QVERIFY(!none.done());
    }

    // Offline at start: the stored subscriptions are listed all the same,
    // marked as not loaded, until one is unsubscribed.
    void unreadFeedsAreListed() {
        const QString feed = QString("http://127.0.0.1:%1/feed.xml").arg(refusedPort());
        QFile feeds(AppPaths::file("podcast_feeds.json"));
        QVERIFY(feeds.open(QIODevice::WriteOnly));
        feeds.write(("[\"" + feed + "\"]").toUtf8());
        feeds.close();
        Browser b(nullptr);
        QSignalSpy status(&b.w, &MediaBrowserWidget::statusMessage);
        QTreeWidgetItem* show = b.item(feed);
        QVERIFY(show);
        QCOMPARE(show->parent(), b.item("Podcasts"));
        QVERIFY(show->toolTip(0).contains("Not loaded"));
        // The download can only fail once the event loop runs, so a spy attached after the
        // constructor still catches the first message.
        QVERIFY(waitUntil([&] { return !status.isEmpty(); }));
        QVERIFY(status.first().first().toString().startsWith("Podcast fetch failed: "));
        // A failed fetch leaves the subscription and its node in place; only Unsubscribe removes
        // them.
        QVERIFY(node(b.tree, feed));

        b.menu(feed, "Unsubscribe");
        QVERIFY(!node(b.tree, feed));
        QVERIFY(feeds.open(QIODevice::ReadOnly));
        // Unsubscribing writes the list back at once, as an empty JSON array, so the show does not
        // return at the next start.
        QCOMPARE(feeds.readAll(), QByteArray("[]"));
    }

    // A listing or a caching run that ends while the menu is open rebuilds
    // the saved nodes under it: Remove still removes the entry it was opened on.
    void removeAfterTheNodesWereRebuilt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("status");
        QTest::newRow("video") << "Video B"
                               << "Remove Video"
                               << "Video removed";
        QTest::newRow("playlist") << "Mix"
                                  << "Remove Playlist"
                                  << "Playlist removed";
        QTest::newRow("channel") << "Chan"
                                 << "Remove Channel"
                                 << "Channel removed";
    }
    void removeAfterTheNodesWereRebuilt() {
        QFETCH(QString, text);
        QFETCH(QString, entry);
        QFETCH(QString, status);
        auto library = openLibrary("rebuilt-" + text);
        library->addStreamFavorite("https://youtu.be/aaaaaaaaaaa", "Video A", "YouTube", 0);
        library->addStreamFavorite("https://youtu.be/bbbbbbbbbbb", "Video B", "YouTube", 0);
        library->addStreamFavorite("https://example.test/mix", "Mix", "YouTube-Playlist", 0);
        library->addStreamFavorite("https://example.test/@chan", "Chan", "YouTube-Channel", 0);
        Browser b(library.get());
        b.w.refreshYouTubeEntries();
        QSignalSpy said(&b.w, &MediaBrowserWidget::statusMessage);
        QTreeWidgetItem* target = b.item(text);
        QVERIFY(target);
        // From here on only the position is used. The rebuild deletes the node behind target, so
        // the pointer must not be touched after the menu opens.
        const QPoint at = b.tree->visualItemRect(target).center();

        // Once the menu is up, new entries come in and every node is made anew.
        std::unique_ptr<ModalDriver> choose;
        QTimer whileOpen;
        // An interval of 0 fires on each pass of the event loop, including the one the menu runs.
        // Passes before the popup is up return without doing anything.
        whileOpen.setInterval(0);
        connect(&whileOpen, &QTimer::timeout, [&] {
            if (!qobject_cast<QMenu*>(QApplication::activePopupWidget())) return;
            // Stopped before the work starts, so the entries are added only once even if the event
            // loop runs again.
            whileOpen.stop();
            // Each new name sorts ahead of the entry under test within its kind, so after the
            // rebuild the position clicked no longer belongs to that entry. Looking the node up
            // again by position would remove the wrong one.
            library->addStreamFavorite("https://youtu.be/0aaaaaaaaaa", "A first video", "YouTube", 0);
            library->addStreamFavorite("https://example.test/0", "A first mix", "YouTube-Playlist", 0);
            library->addStreamFavorite("https://example.test/@0", "A first channel", "YouTube-Channel", 0);
            b.w.refreshYouTubeEntries();
            choose = std::make_unique<ModalDriver>(entry);
        });
        whileOpen.start();
        b.w.onNavContextMenu(at);
        // If no menu had opened, the timer would never have created the driver, so its existence
        // is checked first.
        QVERIFY(choose && choose->done());

        QVERIFY(!node(b.tree, text));
        QCOMPARE(said.last(), (QVariantList{status, 2000}));
        QStringList left;
        for (const StreamFavorite& f : library->streamFavorites()) left << QString::fromStdString(f.name);
        // Four entries at the start and three added under the menu, less the one removed, leave 6.
        // The count catches a second entry being removed along with the right one.
        QCOMPARE(left.size(), 6);
        QVERIFY(!left.contains(text));
    }

    void favouritesPane() {
        auto library = openLibrary("favourites");
        for (int i = 0; i < 12; ++i) {
            StreamFavorite f;
            f.url = "http://fav" + std::to_string(i) + ".test/";
            f.name = "Fav " + std::to_string(i);
            // One favourite without a codec, to see the pane show a question mark instead of an
            // empty cell.
            f.codec = i == 3 ? "" : "MP3";
            f.bitrate_kbps = 100 + i;
            library->addStreamFavorite(f);
        }
        Browser b(library.get());
        b.click("My Favorites");
        QCOMPARE(b.title->text(), "My Favorites (12)");
        QCOMPARE(b.w.shownStations().size(), 12);
        // Ordered by name: Fav 0, Fav 1, Fav 10, Fav 11, Fav 2, Fav 3, ...
        QCOMPARE(b.w.shownStations().at(5).name, "Fav 3");
        QCOMPARE(b.w.shownStations().at(5).codec, "?");
        // 100 + 3, which ties the row to Fav 3 by more than its name. The row before it is Fav 2
        // and has its codec unchanged.
        QCOMPARE(b.w.shownStations().at(5).bitrate, 103);
        QCOMPARE(b.w.shownStations().at(4).codec, "MP3");
    }

    // Without a library, or with a library file that is not a database.
    void withoutAUsableLibrary_data() {
        QTest::addColumn<bool>("brokenFile");
        QTest::newRow("no library") << false;
        QTest::newRow("not a database") << true;
    }
    void withoutAUsableLibrary() {
        QFETCH(bool, brokenFile);
        StderrCapture quiet;
        std::unique_ptr<MediaLibrary> library;
        if (brokenFile) {
            const QString path = TestEnvironment::makeDir("broken") + "/library.db";
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'q'));
            file.close();
            library = std::make_unique<MediaLibrary>(path.toStdString());
            // The result is ignored on purpose: the widget is handed a library object that exists
            // but holds no usable database, a different case from a null pointer.
            library->open();
        }
        Browser b(library.get());
        ScriptedPrompts prompts;
        QVERIFY(b.item("Saved Videos (0)"));
        // The dialogs are answered in full, so what keeps the count at 0 below is the library and
        // not a cancelled prompt.
        prompts.answer(QString("https://youtu.be/aaaaaaaaaaa"));
        prompts.answer(QString("A"));
        b.w.promptAddYouTubeVideo();
        b.w.refreshYouTubeEntries();
        QVERIFY(b.item("Saved Videos (0)"));
        QCOMPARE(b.item("+ Add Video URL…")->childCount(), 0);
        b.click("My Favorites");
        // The two cases differ for the user: a library that yields nothing counts as empty, while
        // a null one is named as absent. The Saved Videos page below makes the same distinction.
        QCOMPARE(b.title->text(), brokenFile ? "My Favorites (0)" : "My Favorites (no library)");
        QVERIFY(b.w.shownStations().isEmpty());
        b.click("Saved Videos (0)");
        if (brokenFile) {
            QVERIFY(b.w.currentPageHtml().contains("No YouTube videos saved yet."));
        } else {
            QCOMPARE(b.message->text(), "No media library available");
            QVERIFY(b.stack->currentWidget() == b.message);
        }
        // Nothing is checked afterwards: the point is that removing an unknown address returns
        // normally in both cases.
        b.w.handleActionUrl(QUrl("quillon://youtube-remove?url=x"));
    }

    void podcastStatusLines() {
        LoopbackServer server(httpReply(nullptr, 404, "no"));
        MediaBrowserWidget w(nullptr);
        QSignalSpy status(&w, &MediaBrowserWidget::statusMessage);
        w.podcasts()->subscribe(server.url("/feed.xml"));
        QVERIFY(waitUntil(
            [&] {
                for (const auto& call : status) {
                    // The first failure message decides, and it must carry a display time of 5000.
                    // With any other time the wait runs out after 10000 ms and the test fails.
                    if (call.first().toString().startsWith("Podcast fetch failed: ")) return call.at(1).toInt() == 5000;
                }
                return false;
            },
            10000));
        // Subscribing is announced before the download has had a result, so the count comes first
        // and already includes the show that then fails to load.
        QCOMPARE(status.first(), (QVariantList{"Podcasts: 1 subscribed shows", 3000}));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after the class is defined.
QLN_TEST_MAIN(MediaBrowserSavedTest)
#include "MediaBrowserSavedTest.moc"
