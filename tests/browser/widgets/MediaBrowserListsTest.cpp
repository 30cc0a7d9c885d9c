// The media browser's list page for saved YouTube entries: the kind views,
// the downloaded audio of a saved playlist, their menus and dialogs, and the
// list of every saved entry, on a real library file and without the web
// engine (the widget is never shown).
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTreeWidget>

#include "BrowserTestSupport.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Rows begin with one of these icons and two spaces, and the tests look rows up by their whole
// text, so the prefix has to match exactly. The note marks saved playlists as well as downloaded
// tracks.
const QString kVideo = QStringLiteral("\U0001F3AC  ");
const QString kAudio = QStringLiteral("\U0001F3B5  ");
const QString kPage = QStringLiteral("\U0001F464  ");

// Fills a new library with two videos, a playlist and a channel, plus a radio station that must
// stay out of each YouTube list. The second video has no name, which makes the views fall back to
// its address. Give each test its own name, since the name becomes the folder of the library file.
std::unique_ptr<MediaLibrary> savedLibrary(const QString& name) {
    auto library = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    library->open();
    library->addStreamFavorite("https://youtu.be/aaaaaaaaaaa", "Video A", "YouTube", 0);
    library->addStreamFavorite("https://youtu.be/bbbbbbbbbbb", "", "YouTube", 0);
    library->addStreamFavorite("https://example.test/pl?a=1&b=2", "Mix (12 tracks)", "YouTube-Playlist", 0);
    library->addStreamFavorite("https://example.test/@chan", "A Channel", "YouTube-Channel", 0);
    library->addStreamFavorite("http://radio.test/", "Radio", "Rock", 128);
    return library;
}

// A never-shown widget, laid out so that list positions mean something.
struct Browser {
    explicit Browser(MediaLibrary* library) : w(library) {
        // Points the station directory at this machine, so that no test depends on the network. It
        // is set before anything else is asked of the widget.
        w.setDirectoryAddress(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        w.resize(900, 600);
        tree = w.findChild<QTreeWidget*>("navTree");
        title = w.findChild<QLabel*>("titleLabel");
        stack = w.findChild<QStackedWidget*>("contentStack");
        // Fills the navigation tree from the library. Without it click() would find no nodes for
        // the saved entries.
        w.refreshYouTubeEntries();
    }
    // Finds a node by its whole text at any depth and calls the widget's handler directly, as no
    // real mouse click can reach a hidden widget. QVERIFY2 leaves only this helper when the node
    // is missing: the test is marked as failed but runs on.
    void click(const QString& text) {
        const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY2(!found.isEmpty(), qPrintable(text));
        w.onNavItemClicked(found.first(), 0);
        // A widget that is never shown gets no layout pass by itself. The outer layout comes first
        // because it sets the space that the stack then shares out; without both, the list would
        // keep its starting size.
        w.layout()->activate();
        stack->layout()->activate();
    }
    QListWidget* list() const { return w.listPage(); }
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i) out << list()->item(i)->text();
        return out;
    }
    // Returns null when no row has exactly this text. With equal rows the first one is taken.
    QListWidgetItem* row(const QString& text) const {
        const auto found = list()->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Opens the list's menu over the row (or below the rows for "") and
    // chooses `entry` ("" closes it); returns what it offered.
    QStringList menu(const QString& rowText, const QString& entry = QString()) {
        // Item positions are worked out late, normally when the list is painted. Forcing it here
        // gives visualItemRect() real rectangles.
        list()->doItemsLayout();
        // Far below the last row, so that the list finds no item under the pointer and offers only
        // the entries that need none.
        QPoint pos(5, 5000);
        if (!rowText.isEmpty()) {
            QListWidgetItem* item = row(rowText);
            // The texts in brackets are no real menu entries. They make a failed comparison say
            // what was missing, and one test expects "(no menu)" as its result.
            if (!item) return {"(no row)"};
            pos = list()->visualItemRect(item).center();
        }
        // Must exist before the signal is sent. The menu blocks inside the emit until something is
        // chosen, so a driver created afterwards would never get its turn.
        ModalDriver driver(entry);
        emit list()->customContextMenuRequested(pos);
        return driver.done() ? driver.offered() : QStringList{"(no menu)"};
    }
    void doubleClick(const QString& rowText) {
        // The signal is sent straight from the list, without any mouse events. A missing row fails
        // here, so the signal is not sent with a null item.
        QListWidgetItem* item = row(rowText);
        QVERIFY2(item, qPrintable(rowText));
        emit list()->itemDoubleClicked(item);
    }

    MediaBrowserWidget w;
    QTreeWidget* tree;
    QLabel* title;
    QStackedWidget* stack;
};

}  // namespace

class MediaBrowserListsTest : public QObject {
    Q_OBJECT

private slots:
    void kindViews_data() {
        // Each row names a tree node, the title and rows its view should show, and the tooltip of
        // the first row, whose second line is that entry's address. The video without a name comes
        // first because the order follows the saved names and an empty one sorts before "Video A".
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("signal");  // what a double-click on the first row emits
        QTest::newRow("videos") << "+ Add Video URL…"
                                << "YouTube — Saved Videos"
                                << QStringList{kVideo + "https://youtu.be/bbbbbbbbbbb", kVideo + "Video A"}
                                << "Double-click to play video\nhttps://youtu.be/bbbbbbbbbbb"
                                << "openVideoRequested";
        QTest::newRow("playlists") << "+ Add Playlist URL…"
                                   << "YouTube — Saved Playlists" << QStringList{kAudio + "Mix (12 tracks)"}
                                   << "Double-click to cache && play via AutoDJ\nhttps://example.test/pl?a=1&b=2"
                                   << "youtubePlaylistCacheRequested";
        QTest::newRow("pages") << "+ Add Artist / Podcaster Page…"
                               << "YouTube — Artist / Podcaster Pages" << QStringList{kPage + "A Channel"}
                               << "Double-click to cache & play via AutoDJ\nhttps://example.test/@chan"
                               << "youtubePlaylistCacheRequested";
    }
    void kindViews() {
        QFETCH(QString, node);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        QFETCH(QString, tooltip);
        QFETCH(QString, signal);
        auto library = savedLibrary("kinds");
        Browser b(library.get());
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        QSignalSpy cache(&b.w, &MediaBrowserWidget::youtubePlaylistCacheRequested);
        b.click(node);
        QCOMPARE(b.title->text(), title);
        QVERIFY(b.stack->currentWidget() == b.list());
        QCOMPARE(b.rows(), rows);
        QCOMPARE(b.list()->item(0)->toolTip(), tooltip);
        // Everything after the first line break, which is the address. The same value is then
        // expected in the row's data and in the signal.
        const QString url = tooltip.section('\n', 1);
        QCOMPARE(b.list()->item(0)->data(Qt::UserRole).toString(), url);
        b.doubleClick(rows.first());
        // A playlist and a page share the cache signal. Only a video opens directly.
        QSignalSpy& fired = signal == "openVideoRequested" ? video : cache;
        QCOMPARE(fired.size(), 1);
        QCOMPARE(fired.first().first().toString(), url);
        // The sum covers the other signal as well: one double-click must not open and cache at the
        // same time.
        QCOMPARE(video.size() + cache.size(), 1);

        // Emptied: the hint line, which opens and offers nothing of its own.
        for (const std::string& u :
             {std::string("https://youtu.be/aaaaaaaaaaa"), std::string("https://youtu.be/bbbbbbbbbbb"),
              std::string("https://example.test/pl?a=1&b=2"), std::string("https://example.test/@chan")})
            library->deleteStreamFavorite(library->streamFavoriteByUrl(u).id);
        // Clicking the node again rebuilds the view from the library. Deleting entries behind the
        // widget's back does not change the rows by itself.
        b.click(node);
        QCOMPARE(b.list()->count(), 1);
        // Without flags the hint can be neither selected nor used, which tells it apart from an
        // entry.
        QCOMPARE(b.list()->item(0)->flags(), Qt::NoItemFlags);
        QVERIFY(b.list()->item(0)->text().startsWith("No "));
        // The signal is sent by hand although a user could hardly cause it, to check that the
        // handler itself passes over a row without an address.
        emit b.list()->itemDoubleClicked(b.list()->item(0));
        QCOMPARE(video.size() + cache.size(), 1);
        QCOMPARE(b.menu(b.list()->item(0)->text()).size(), 1);  // only the add entry
    }

    void listMenus_data() {
        // An empty row text means a click beside the rows. There only the add entry is left,
        // because the others need an entry to work on. The doubled "&" is Qt's way of showing one
        // "&" in a menu, so it belongs in the expected text.
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("videos, on a row") << "+ Add Video URL…" << kVideo + "Video A"
                                          << QStringList{"Add Video Stream URL…", "Play Video", "Remove", "Copy URL"};
        QTest::newRow("videos, beside the rows") << "+ Add Video URL…"
                                                 << "" << QStringList{"Add Video Stream URL…"};
        QTest::newRow("playlists, on a row")
            << "+ Add Playlist URL…" << kAudio + "Mix (12 tracks)"
            << QStringList{"Add Playlist Stream URL…", "Cache && Play (AutoDJ)", "Remove Playlist"};
        QTest::newRow("playlists, beside the rows") << "+ Add Playlist URL…"
                                                    << "" << QStringList{"Add Playlist Stream URL…"};
        QTest::newRow("pages, on a row") << "+ Add Artist / Podcaster Page…" << kPage + "A Channel"
                                         << QStringList{"Add Artist / Podcaster URL…", "Cache && Play (AutoDJ)",
                                                        "Remove", "Copy URL"};
        QTest::newRow("pages, beside the rows") << "+ Add Artist / Podcaster Page…"
                                                << "" << QStringList{"Add Artist / Podcaster URL…"};
    }
    void listMenus() {
        QFETCH(QString, node);
        QFETCH(QString, row);
        QFETCH(QStringList, entries);
        auto library = savedLibrary("menus");
        Browser b(library.get());
        b.click(node);
        QCOMPARE(b.menu(row), entries);
    }

    void listMenuActions() {
        auto library = savedLibrary("actions");
        Browser b(library.get());
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        QSignalSpy cache(&b.w, &MediaBrowserWidget::youtubePlaylistCacheRequested);
        QSignalSpy status(&b.w, &MediaBrowserWidget::statusMessage);

        b.click("+ Add Video URL…");
        // menu() returns only after the menu has closed, so whatever the chosen entry did can be
        // checked on the next line without waiting.
        b.menu(kVideo + "Video A", "Play Video");
        QCOMPARE(video.first().first().toString(), "https://youtu.be/aaaaaaaaaaa");
        b.menu(kVideo + "Video A", "Copy URL");
        QCOMPARE(QGuiApplication::clipboard()->text(), "https://youtu.be/aaaaaaaaaaa");
        b.menu(kVideo + "Video A", "Remove");
        QCOMPARE(b.rows(), QStringList{kVideo + "https://youtu.be/bbbbbbbbbbb"});
        // An id of 0 stands for an entry that was not found.
        QCOMPARE(library->streamFavoriteByUrl("https://youtu.be/aaaaaaaaaaa").id, 0);
        // The library began with two videos, a playlist and a channel, 4 in all, so one removal
        // leaves 3. The radio station is not part of this number.
        QVERIFY(!b.tree->findItems("Saved Videos (3)", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());

        b.click("+ Add Playlist URL…");
        b.menu(kAudio + "Mix (12 tracks)", "Cache && Play (AutoDJ)");
        QCOMPARE(cache.first().first().toString(), "https://example.test/pl?a=1&b=2");
        b.menu(kAudio + "Mix (12 tracks)", "Remove Playlist");
        // The only playlist is gone, so the single row left is the hint.
        QCOMPARE(b.list()->count(), 1);
        QCOMPARE(b.list()->item(0)->flags(), Qt::NoItemFlags);

        b.click("+ Add Artist / Podcaster Page…");
        b.menu(kPage + "A Channel", "Copy URL");
        QCOMPARE(QGuiApplication::clipboard()->text(), "https://example.test/@chan");
        b.menu(kPage + "A Channel", "Cache && Play (AutoDJ)");
        QCOMPARE(cache.last().first().toString(), "https://example.test/@chan");
        b.menu(kPage + "A Channel", "Remove");
        QCOMPARE(b.list()->item(0)->flags(), Qt::NoItemFlags);
        // The list's removals say nothing.
        QVERIFY(status.isEmpty());
    }

    void listMenuDialogs() {
        auto library = savedLibrary("dialogs");
        Browser b(library.get());
        // Answers are queued before the menu is opened and used up in that order, because the
        // dialogs appear while the chosen entry is still being carried out.
        ScriptedPrompts prompts;
        QSignalSpy status(&b.w, &MediaBrowserWidget::statusMessage);
        QSignalSpy playlist(&b.w, &MediaBrowserWidget::youtubePlaylistRequested);
        QSignalSpy channel(&b.w, &MediaBrowserWidget::youtubeChannelRequested);

        b.click("+ Add Video URL…");
        // The blanks around the address must be cut before it is saved: the lookup below uses it
        // without them. The second answer is the name.
        prompts.answer(QString(" rtmp://cam.test/live "));
        prompts.answer(QString("Cam"));
        b.menu("", "Add Video Stream URL…");
        QCOMPARE(prompts.calls().at(0).title, "Add YouTube Video");
        QCOMPARE(library->streamFavoriteByUrl("rtmp://cam.test/live").name, "Cam");
        QVERIFY(b.rows().contains(kVideo + "Cam"));  // the view rebuilt
        QVERIFY(status.isEmpty());

        b.click("+ Add Playlist URL…");
        prompts.answer(QString(" https://music.example/watch?v=1&list=PLx "));
        b.menu("", "Add Playlist Stream URL…");
        QCOMPARE(prompts.calls().last().title, "Add YouTube Playlist");
        QCOMPARE(prompts.calls().last().text, "Paste a YouTube Music or YouTube playlist URL:");
        // A playlist is not saved at this point. The trimmed address goes out as a request
        // together with a status text, while a video is stored at once and says nothing.
        QCOMPARE(playlist.first().first().toString(), "https://music.example/watch?v=1&list=PLx");
        QCOMPARE(status.last(), (QVariantList{"Resolving YouTube playlist...", 0}));

        b.click("+ Add Artist / Podcaster Page…");
        prompts.answer(QString("https://example.test/@artist"));
        b.menu("", "Add Artist / Podcaster URL…");
        QCOMPARE(prompts.calls().last().title, "Add YouTube Channel");
        QVERIFY(prompts.calls().last().text.startsWith("Paste a YouTube channel or artist URL:\n(e.g. "));
        QCOMPARE(channel.first().first().toString(), "https://example.test/@artist");
        QCOMPARE(status.last(), (QVariantList{"Resolving channel...", 0}));
        // A cancelled dialog must send no request, so the count stays at the one from the answer
        // before.
        prompts.cancel();
        b.menu("", "Add Artist / Podcaster URL…");
        QCOMPARE(channel.size(), 1);
    }

    void cacheFolders_data() {
        // The rules in order: the last bracket is cut together with the one space before it,
        // characters that file systems refuse become "_", and an empty name becomes "Playlist". A
        // bracket at the very start stays, as cutting it would leave nothing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");  // under YouTubeCache
        QTest::newRow("track count cut") << "Mix (12 tracks)"
                                         << "Mix";
        QTest::newRow("last bracket only") << "Best (Live) Set (3 tracks)"
                                           << "Best (Live) Set";
        QTest::newRow("bracket first") << "(untitled)"
                                       << "(untitled)";
        // Nine separators stand between the letters a to j, and each turns into its own "_", so
        // none are merged or dropped.
        QTest::newRow("nine characters") << "a<b>c:d\"e/f\\g|h?i*j (1 tracks)"
                                         << "a_b_c_d_e_f_g_h_i_j";
        // Named as Cache && Play names the folder of the title the entry was
        // saved with: trailing dots and spaces kept as "_" too.
        QTest::newRow("dots") << ".. (2 tracks)"
                              << "__";
        QTest::newRow("trailing dot") << "Greatest Hits Vol. (12 tracks)"
                                      << "Greatest Hits Vol_";
        // Two spaces stand before the bracket and only one goes with it. What is left is "Mix."
        // and a space, and both are replaced at the end: "Mix__".
        QTest::newRow("trailing space") << "Mix.  (5 tracks)"
                                        << "Mix__";
        QTest::newRow("untitled") << "Playlist (3 tracks)"
                                  << "Playlist";
        QTest::newRow("empty") << ""
                               << "Playlist";
    }
    void cacheFolders() {
        // The folder is worked out from the name alone, so no library, widget or existing folder
        // is needed.
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCOMPARE(MediaBrowserWidget::youTubeCacheFolder(name), AppPaths::file("YouTubeCache") + "/" + folder);
    }

    void cacheView() {
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is needed to make the audio files");
        // This must be the folder that youTubeCacheFolder() gives for "Mix (12 tracks)", or the
        // view would find nothing.
        const QString dir = AppPaths::file("YouTubeCache") + "/Mix";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec tagged;
        tagged.fileName = "b-tagged.mp3";
        // Longer than two seconds by a fraction, so the row shows that the length is cut to whole
        // seconds: "[0:02]".
        tagged.seconds = 2.2;
        tagged.tags = {{"title", "Song & Co"}, {"artist", "Band"}};
        AudioSpec titleOnly;
        titleOnly.fileName = "c-title.ogg";
        titleOnly.tags = {{"title", "Alone"}};
        AudioSpec plain;
        // Two dots in the name show that only the last ending is removed, leaving "a.plain". There
        // are no tags, so the file name is the whole row.
        plain.fileName = "a.plain.m4a";
        for (const AudioSpec& spec : {tagged, titleOnly, plain}) QVERIFY(!Fixtures::generate(dir, spec).isEmpty());
        // Three things that are not proper tracks: a file with an audio ending that cannot be
        // decoded, which is still listed by its name, then a text file and a folder ending in
        // .mp3, which are both left out.
        Fixtures::writeBytes(dir, "d-broken.opus", QByteArray(300, 'x'));
        Fixtures::writeBytes(dir, "notes.txt", "not audio");
        QVERIFY(QDir().mkpath(dir + "/e-folder.mp3"));

        auto library = savedLibrary("cache");
        Browser b(library.get());
        QSignalSpy queue(&b.w, &MediaBrowserWidget::addToQueueRequested);
        QSignalSpy cache(&b.w, &MediaBrowserWidget::youtubePlaylistCacheRequested);
        StderrCapture quiet;
        b.click("Mix (12 tracks)");
        QCOMPARE(b.title->text(), "YouTube — Mix (12 tracks)");
        // The rows follow the file names, not the texts shown: "Band" comes before "Alone" because
        // b-tagged.mp3 sorts before c-title.ogg.
        QCOMPARE(b.rows(), (QStringList{kAudio + "a.plain", kAudio + "Band — Song & Co  [0:02]",
                                        kAudio + "Alone  [0:01]", kAudio + "d-broken"}));
        QListWidgetItem* song = b.row(kAudio + "Band — Song & Co  [0:02]");
        QCOMPARE(song->data(Qt::UserRole).toString(), QDir(dir).absoluteFilePath("b-tagged.mp3"));
        QCOMPARE(song->toolTip(), song->data(Qt::UserRole).toString());

        b.doubleClick(song->text());
        // The queue gets the path and the row's text just as it is shown, icon and length
        // included.
        QCOMPARE(queue.first(), (QVariantList{song->data(Qt::UserRole), song->text()}));
        QCOMPARE(b.menu(song->text()),
                 (QStringList{"Cache && Play All (AutoDJ)", "Play This Track", "Copy File Path"}));
        b.menu(song->text(), "Copy File Path");
        QCOMPARE(QGuiApplication::clipboard()->text(), song->data(Qt::UserRole).toString());
        b.menu(song->text(), "Play This Track");
        // One from the double-click and one from the menu. Copying the path in between adds
        // nothing.
        QCOMPARE(queue.size(), 2);
        // This entry works on the whole playlist, so it is offered beside the rows too and sends
        // the address of the saved entry, not that of a file.
        b.menu("", "Cache && Play All (AutoDJ)");
        QCOMPARE(cache.first().first().toString(), "https://example.test/pl?a=1&b=2");

        // A saved page without downloads: the hint, and only the cache entry.
        b.click("A Channel");
        QCOMPARE(b.rows(),
                 QStringList{"No cached files yet.\nRight-click and select \"Cache & Play (AutoDJ)\" to download."});
        QCOMPARE(b.menu(b.rows().first()), QStringList{"Cache && Play All (AutoDJ)"});
        // Opens the same folder without an address. The entry is still offered, but choosing it
        // sends nothing, so the count stays at 1 from before.
        b.w.showYouTubeCachePane("Mix (12 tracks)", QString());
        b.menu("", "Cache && Play All (AutoDJ)");
        QCOMPARE(cache.size(), 1);  // no address: nothing to cache
    }

    void savedEntriesList() {
        auto library = savedLibrary("all");
        // An entry with a name but no address is listed all the same. It is there to check that a
        // double-click on it does nothing.
        library->addStreamFavorite("", "Nowhere", "YouTube", 0);
        Browser b(library.get());
        b.w.showSavedEntriesList();
        QCOMPARE(b.title->text(), "YouTube — Saved Videos");
        // All kinds stand in one list, ordered by the saved names with the empty one first. The
        // labels in brackets are added for display and do not affect the order: "A Channel" sorts
        // under A.
        QCOMPARE(b.rows(),
                 (QStringList{kVideo + "https://youtu.be/bbbbbbbbbbb", kPage + "[CHANNEL] A Channel",
                              kAudio + "[PLAYLIST] Mix (12 tracks)", kVideo + "Nowhere", kVideo + "Video A"}));
        // Here a playlist or a channel is requested for resolving. The kind views send the cache
        // signal for the same entries.
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        QSignalSpy playlist(&b.w, &MediaBrowserWidget::youtubePlaylistRequested);
        QSignalSpy channel(&b.w, &MediaBrowserWidget::youtubeChannelRequested);
        b.doubleClick(kPage + "[CHANNEL] A Channel");
        b.doubleClick(kAudio + "[PLAYLIST] Mix (12 tracks)");
        b.doubleClick(kVideo + "Video A");
        b.doubleClick(kVideo + "Nowhere");  // no address: nothing
        QCOMPARE(channel.first().first().toString(), "https://example.test/@chan");
        QCOMPARE(playlist.first().first().toString(), "https://example.test/pl?a=1&b=2");
        // Two video rows were double-clicked but only one has an address, so a single signal is
        // right.
        QCOMPARE(video.size(), 1);
        QCOMPARE(video.first().first().toString(), "https://youtu.be/aaaaaaaaaaa");
        // No menu here.
        QCOMPARE(b.menu(kVideo + "Video A"), QStringList{"(no menu)"});
    }

    void withoutALibrary() {
        // The widget has to work without a library: views open empty, and adding an entry runs
        // through its dialogs without storing anything.
        Browser b(nullptr);
        ScriptedPrompts prompts;
        b.click("+ Add Video URL…");
        QCOMPARE(b.list()->count(), 0);  // no entries, no hint
        // Both answers are queued so that the dialogs can run to the end, which takes the code to
        // the point where it would save the entry.
        prompts.answer(QString("https://youtu.be/aaaaaaaaaaa"));
        prompts.answer(QString("A"));
        b.menu("", "Add Video Stream URL…");
        QCOMPARE(b.list()->count(), 0);
        b.w.showSavedEntriesList();
        // The list of all entries shows a message in place of its rows, while a kind view in the
        // same state just stays empty.
        QCOMPARE(b.w.findChild<QLabel*>("messageLabel")->text(), "No media library available");
    }
};

QLN_TEST_MAIN(MediaBrowserListsTest)
#include "MediaBrowserListsTest.moc"
