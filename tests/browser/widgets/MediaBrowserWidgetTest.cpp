// The media browser's navigation tree and directory loading, without the web
// engine: the widget is never shown, so its pages are built but not loaded.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>

#include "BrowserTestSupport.h"
#include "browser/PodcastPlugin.h"
#include "browser/RadioDirectoryPlugin.h"
#include "browser/YpDatabase.h"
#include "browser/YpParser.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "platform/AppPaths.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The address is built from the name, so stations with different names get different addresses and
// none can pass for a repeat of another.
YpStation station(const QString& name, const QString& genre, const QString& codec, int bitrate) {
    YpStation s;
    s.name = name;
    s.url = "http://stream.test/" + name;
    s.genre = genre;
    s.codec = codec;
    s.bitrate = bitrate;
    return s;
}

// SQLite can keep recent writes in the -wal file, with -shm as its index. All three go together,
// so nothing from an earlier database is left beside a new one. A file that does not exist is no
// error here, since the result of remove is ignored.
void removeCache() {
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(YpDatabase::defaultPath() + suffix);
}

// The directory cache as a download ageSeconds ago left it.
void writeCache(const QList<YpStation>& stations, qint64 ageSeconds = 60) {
    removeCache();
    YpDatabase db;
    // QVERIFY returns only from the function it stands in. If the open fails, the failure is
    // recorded and the calling test still runs on, without the cache it asked for.
    QVERIFY(db.open(YpDatabase::defaultPath()));
    const qint64 when = QDateTime::currentSecsSinceEpoch() - ageSeconds;
    // The clock is pinned before replaceStations so that the rows are stored as of that moment.
    // With the default of 60 the cache is a minute old.
    db.setClock([when] { return when; });
    QVERIFY(db.replaceStations(stations, "xiph"));
}

// The match is on the whole label and respects letter case, so "Rock (2)" and "rock (2)" are
// different nodes. A count is part of the label: once a directory is loaded, "All Stations" has to
// be asked for as "All Stations (5)". Returns null when nothing matches.
QTreeWidgetItem* node(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Direct children only, in tree order. The item must not be null, so a node lookup passed straight
// in has to succeed.
QStringList childTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

QStringList namesOf(const QList<YpStation>& list) {
    QStringList names;
    for (const YpStation& s : list) names << s.name;
    return names;
}

// A widget whose directory lives at `address` (every test points it at
// loopback), with handles on what the tests look at.
struct Browser {
    // The address is set before anything can be clicked, so no test reaches the real directory.
    // The widgets are found by object name, and a renamed one would leave a null pointer here.
    // They belong to w and live exactly as long as it does.
    explicit Browser(const QString& address, MediaLibrary* library = nullptr) : w(library) {
        w.setDirectoryAddress(address);
        tree = w.findChild<QTreeWidget*>("navTree");
        title = w.findChild<QLabel*>("titleLabel");
        message = w.findChild<QLabel*>("messageLabel");
        progress = w.findChild<QProgressBar*>("progressBar");
        stack = w.findChild<QStackedWidget*>("contentStack");
    }
    // Calls the click handler directly, as there is no shown window to send a mouse event to. An
    // unknown label fails the test with that label as the message and returns before the handler
    // could get a null item.
    void click(const QString& text) {
        QTreeWidgetItem* item = node(tree, text);
        QVERIFY2(item, qPrintable(text));
        w.onNavItemClicked(item, 0);
    }
    // Looks at the first directory entry only; the cast gives null if its plugin is of another
    // type.
    RadioDirectoryPlugin* directory() const {
        return qobject_cast<RadioDirectoryPlugin*>(w.directoryEntries().first().plugin);
    }
    // Asks the stack for its current widget instead of asking about visibility, which is false for
    // everything inside a window that is never shown.
    bool showsPage() const { return stack->currentWidget() != message; }

    MediaBrowserWidget w;
    QTreeWidget* tree;
    QLabel* title;
    QLabel* message;
    QProgressBar* progress;
    QStackedWidget* stack;
};

// Chosen for the edge cases of the genre and codec counts: Rock in two letter cases, Rockabilly as
// a word that merely contains it, a double and a trailing space in Jazzy's genre, "?" as a codec
// and a bitrate of 0.
const QList<YpStation> kGenerated{
    station("Classic One", "Classic Rock", "MP3", 128), station("Lower", "rock", "AAC", 64),
    station("Billy", "Rockabilly", "MP3", 320),         station("Prog", "Progressive rock", "?", 0),
    station("Jazzy", "Jazz  Rock ", "OGG", 96),
};

}  // namespace

// The private slots are the tests, and a slot ending in _data supplies the rows for the slot it is
// named after. Since the Q_OBJECT class sits in a .cpp file, the .moc include at the end is needed
// to compile its meta-object code.
class MediaBrowserWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and again before each data row, so no row sees the
    // stations or podcast feeds that another one saved.
    void init() {
        removeCache();
        QFile::remove(AppPaths::file("podcast_feeds.json"));
    }

    void treeOfSources() {
        Browser b(QString("http://127.0.0.1:%1/yp.xml").arg(refusedPort()));
        QStringList tops;
        for (int i = 0; i < b.tree->topLevelItemCount(); ++i) tops << b.tree->topLevelItem(i)->text(0);
        QCOMPARE(tops, (QStringList{"Internet Radio", "Podcasts", "YouTube", "My Favorites"}));
        QTreeWidgetItem* dir = node(b.tree, "Xiph Directory");
        QVERIFY(dir && dir->isExpanded());
        // The directory heading cannot be selected, unlike My Favorites below, which can.
        QVERIFY(!(dir->flags() & Qt::ItemIsSelectable));
        QVERIFY(dir->font(0).bold());
        QCOMPARE(childTexts(dir), (QStringList{"All Stations", "By Genre", "By Codec", "Top 100 by Bitrate"}));
        QCOMPARE(childTexts(node(b.tree, "YouTube")), (QStringList{"+ Add Video URL…", "+ Add Playlist URL…",
                                                                   "+ Add Artist / Podcaster Page…", "Saved Videos (0)"}));
        QCOMPARE(childTexts(node(b.tree, "Podcasts")), QStringList{"+ Add Feed…"});
        QVERIFY(node(b.tree, "My Favorites")->flags() & Qt::ItemIsSelectable);
        // A node inside a directory gives the index of that directory, here 0 for the first one.
        // Nodes of other sources and a null item give -1.
        QCOMPARE(b.w.directoryIndexOf(node(b.tree, "By Codec")), 0);
        QCOMPARE(b.w.directoryIndexOf(node(b.tree, "Podcasts")), -1);
        QCOMPARE(b.w.directoryIndexOf(nullptr), -1);
        QVERIFY(!b.showsPage());
        QVERIFY(b.message->text().startsWith("<b>Media Browser</b>"));
    }

    // A fresh cache: every click is answered from it, without the network.
    void countsAndClicksOnACachedDirectory() {
        writeCache(kGenerated);
        RequestLog requests;
        // Any request would be answered with a 500. The connection count of 0 at the end shows
        // that no click went to the network.
        LoopbackServer server(httpReply(&requests, 500, ""));
        Browser b(server.url("/yp.xml"));
        b.click("All Stations");
        QVERIFY(b.showsPage());
        // isVisible is false under a window that was never shown, whatever the bar does. isHidden
        // follows the bar's own state and is the half that tells something.
        QVERIFY(!b.progress->isVisible() && b.progress->isHidden());
        QCOMPARE(b.title->text(), "Xiph Directory — All Stations (5)");
        QVERIFY(node(b.tree, "All Stations (5)"));
        // Words split at single spaces and trimmed; letter case counts apart;
        // equal counts in text order.
        QCOMPARE(childTexts(node(b.tree, "By Genre")),
                 (QStringList{"Rock (2)", "rock (2)", "Classic (1)", "Jazz (1)", "Progressive (1)", "Rockabilly (1)"}));
        // replaceInStrings turns the lone "?" into "? (1)" and leaves the other three as they are.
        // With one station each, "?" comes before AAC and OGG in text order.
        QCOMPARE(childTexts(node(b.tree, "By Codec")),
                 (QStringList{"MP3 (2)", "?", "AAC (1)", "OGG (1)"}).replaceInStrings("?", "? (1)"));
        QCOMPARE(childTexts(node(b.tree, "By Codec")).at(1), "? (1)");

        // The Rock leaf lists every station whose genre holds rock in any case.
        b.click("Rock (2)");
        // The label counts the exact word, found in Classic One and Jazzy, hence 2. The click
        // searches without regard to case and inside words, which adds Lower, Prog and, through
        // Rockabilly, Billy, hence 5.
        QCOMPARE(b.title->text(), "Xiph Directory — Genre: Rock (5)");
        QCOMPARE(namesOf(b.w.shownStations()), (QStringList{"Billy", "Classic One", "Jazzy", "Lower", "Prog"}));
        b.click("? (1)");
        QCOMPARE(b.title->text(), "Xiph Directory — Codec: ? (1)");
        QCOMPARE(namesOf(b.w.shownStations()), QStringList{"Prog"});
        b.click("Top 100 by Bitrate");
        QCOMPARE(b.title->text(), "Xiph Directory — Top 100 by Bitrate");
        // The bitrates run 320, 128, 96, 64, 0. For these stations that is also the order by name;
        // topHundredKeepsTheHighestBitrates checks the sorting on names that do not follow the
        // bitrate.
        QCOMPARE(namesOf(b.w.shownStations()), (QStringList{"Billy", "Classic One", "Jazzy", "Lower", "Prog"}));
        QCOMPARE(b.w.shownStations().first().bitrate, 320);
        QCOMPARE(b.w.shownStations().last().bitrate, 0);
        // Directory and category nodes only fold.
        QTreeWidgetItem* genres = node(b.tree, "By Genre");
        const bool expanded = genres->isExpanded();
        b.click("By Genre");
        // A click on a category flips its expanded state, and the title still names the list shown
        // before.
        QCOMPARE(genres->isExpanded(), !expanded);
        QCOMPARE(b.title->text(), "Xiph Directory — Top 100 by Bitrate");
        QCOMPARE(server.connectionCount(), 0);
    }

    void topHundredKeepsTheHighestBitrates_data() {
        QTest::addColumn<int>("stations");
        QTest::addColumn<int>("shown");
        QTest::newRow("40 stations") << 40 << 40;
        QTest::newRow("150 stations") << 150 << 100;
    }
    void topHundredKeepsTheHighestBitrates() {
        QFETCH(int, stations);
        QFETCH(int, shown);
        QList<YpStation> list;
        // 37 and 300 share no factor, so up to 300 stations get different bitrates, all from 32 to
        // 331 and not in list order: S0 has 32, S1 69 and S9 65, as 333 % 300 is 33.
        for (int i = 0; i < stations; ++i) list << station(QString("S%1").arg(i), "pop", "MP3", 32 + (i * 37) % 300);
        writeCache(list);
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        b.click("Top 100 by Bitrate");
        const QList<YpStation> top = b.w.shownStations();
        QCOMPARE(top.size(), shown);
        for (int i = 1; i < top.size(); ++i) QVERIFY(top[i - 1].bitrate >= top[i].bitrate);
        // Counts the stations that beat the lowest one shown. For 150 stations with different
        // bitrates the right hundred leave 99 above it; a pick from far down the list would push
        // the count past 100.
        int lowestShown = top.last().bitrate, above = 0;
        for (const YpStation& s : list) above += s.bitrate > lowestShown;
        QVERIFY(above <= shown);
    }

    // Clicks and Refresh against a scripted directory server, from each state
    // of the cache.
    void loadingAndFailing_data() {
        QTest::addColumn<QString>("cache");  // fresh, stale, none
        QTest::addColumn<int>("status");     // the server's answer; 0: nothing listens
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        // Text and timeout in milliseconds of the last status message, joined by a bar. An empty
        // title marks the rows that end in the error text, where this column is not used.
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<int>("requests");
        QTest::newRow("stale cache, download") << "stale" << 200 << "All Stations"
                                               << "Xiph Directory — All Stations (2)"
                                               << "Xiph Directory: loaded 2 stations|4000" << 1;
        // The category clicked is not kept across the download: Top 100 was asked for, and the
        // full list is what appears.
        QTest::newRow("no cache, Top 100 shows all stations") << "none" << 200 << "Top 100 by Bitrate"
                                                              << "Xiph Directory — All Stations (2)"
                                                              << "Xiph Directory: loaded 2 stations|4000" << 1;
        // After a click, a stale cache is not used as a fallback, and the failure is shown
        // instead. Refresh behaves differently, see the last row.
        QTest::newRow("stale cache, failing server") << "stale" << 404 << "All Stations"
                                                     << ""
                                                     << "" << 1;
        QTest::newRow("no cache, refused") << "none" << 0 << "All Stations"
                                           << ""
                                           << "" << 0;
        // Refresh goes to the server although the cache is only a minute old. When that fails, the
        // three cached stations are shown and the title is marked [cached].
        QTest::newRow("fresh cache, Refresh fails")
            << "fresh" << 404 << "Refresh"
            << "Xiph Directory — All Stations (3) [cached]"
            << "Xiph Directory: download failed — showing cached data|5000" << 1;
    }
    void loadingAndFailing() {
        QFETCH(QString, cache);
        QFETCH(int, status);
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(QString, statusText);
        QFETCH(int, requests);
        const QList<YpStation> cached{station("Cached A", "pop", "MP3", 128), station("Cached B", "pop", "MP3", 64),
                                      station("Cached C", "pop", "AAC", 32)};
        // One minute counts as fresh and five hours as stale, so these rows hold as long as the
        // widget's age limit lies between the two.
        if (cache != "none") writeCache(cached, cache == "fresh" ? 60 : 5 * 3600);
        const QByteArray body =
            ypDocument({ypEntry("Alpha Radio", "http://a.test/", 128), ypEntry("Beta Radio", "http://b.test/", 192)});
        RequestLog log;
        // Declared after the log its handler writes to and before the browser that connects to it.
        // Destruction runs in reverse, so each outlives its user.
        std::unique_ptr<LoopbackServer> server;
        if (status) server = std::make_unique<LoopbackServer>(httpReply(&log, status, status == 200 ? body : "gone"));
        Browser b(server ? server->url("/yp.xml") : QString("http://127.0.0.1:%1/yp.xml").arg(refusedPort()));
        // A spy records only what is emitted after it is made, so all three must exist before the
        // action starts the download.
        QSignalSpy statusSpy(&b.w, &MediaBrowserWidget::statusMessage);
        QSignalSpy failed(b.directory(), &MediaBrowserPlugin::error);
        QSignalSpy ready(b.directory(), &MediaBrowserPlugin::stationsReady);
        if (action == "Refresh") {
            // Refresh is taken by position: it has to stay the first action of the toolbar.
            b.w.findChild<QToolBar*>()->actions().first()->trigger();
            QCOMPARE(b.message->text(), "Downloading Xiph Directory from the internet…");
        } else {
            b.click(action);
            QCOMPARE(b.message->text(), "Downloading Xiph Directory…");
        }
        QVERIFY(!b.showsPage());
        QVERIFY(!b.progress->isHidden());
        // Waits for either outcome, so a row that ends the wrong way fails at the checks below
        // instead of running into the timeout.
        QVERIFY(waitUntil([&] { return failed.size() + ready.size() > 0; }, 10000));
        QVERIFY(b.progress->isHidden());
        // One request per action, even when the answer is a 404. With nothing listening there is
        // no server to log one.
        QCOMPARE(log.heads().size(), requests);
        if (title.isEmpty()) {
            QVERIFY(!b.showsPage());
            QVERIFY(b.message->text().startsWith("<span style='color:#f87171;'>Xiph Directory download failed:<br>"));
            QCOMPARE(statusSpy.last().at(1).toInt(), 6000);
            QVERIFY(statusSpy.last().at(0).toString().startsWith("Xiph Directory: "));
            // The entry stays unloaded after a failure, which is what lets the next click start a
            // new download.
            QVERIFY(!b.w.directoryEntries().first().loaded);
            // The next click tries again.
            QSignalSpy again(b.directory(), &MediaBrowserPlugin::error);
            b.click("All Stations");
            QVERIFY(again.wait(10000));
        } else {
            QVERIFY(b.showsPage());
            QCOMPARE(b.title->text(), title);
            const QStringList last{statusSpy.last().at(0).toString(), statusSpy.last().at(1).toString()};
            QCOMPARE(last.join('|'), statusText);
        }
    }

    // Each way a directory download fails ends in the red text, nothing shown;
    // a body that is not XML reads as an empty directory.
    void directoryFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("404") << 0;
        QTest::newRow("cut off") << 1;
        QTest::newRow("not XML") << 2;
        QTest::newRow("over the cap") << 3;
    }
    void directoryFailures() {
        QFETCH(int, kind);
        const QByteArray doc = ypDocument({ypEntry("Alpha Radio", "http://a.test/")});
        LoopbackServer::Handler handler = kind == 0   ? httpReply(nullptr, 404, "no")
                                          : kind == 1 ? cutOffBody(5000, 100)
                                          : kind == 2 ? httpReply(nullptr, 200, "\x01\x02 <<< not xml")
                                                      : httpReply(nullptr, 200, doc);
        LoopbackServer server(handler);
        Browser b(server.url("/yp.xml"));
        // The document served is well formed, and only the 64 byte limit makes it fail. The limit
        // must be set before the click starts the download.
        if (kind == 3) b.directory()->directoryParser()->setMaxBytes(64);
        QSignalSpy statusSpy(&b.w, &MediaBrowserWidget::statusMessage);
        b.click("All Stations");
        // The first status message is taken as the end of the download, so this relies on none
        // being sent when it starts.
        QVERIFY(waitUntil([&] { return !statusSpy.isEmpty(); }, 10000));
        QVERIFY(b.progress->isHidden());
        if (kind == 2) {
            // The parser keeps what it read before the garbage: nothing.
            QCOMPARE(b.title->text(), "Xiph Directory — All Stations (0)");
            return;
        }
        QVERIFY(b.message->text().contains("download failed:"));
        QVERIFY(!b.showsPage());
    }

    void progressReports() {
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        // With a known total the bar shows the percentage: 50 of 200 is 25.
        b.w.onYpProgress(50, 200);
        QCOMPARE(b.progress->value(), 25);
        b.progress->setValue(96);
        // With a total of 0 or -1 there is no percentage, so each report moves the bar on by 2 and
        // starts again at 0 on reaching 100: 96, 98, 0, 2.
        b.w.onYpProgress(10, 0);
        QCOMPARE(b.progress->value(), 98);
        b.w.onYpProgress(10, -1);
        QCOMPARE(b.progress->value(), 0);
        b.w.onYpProgress(10, 0);
        QCOMPARE(b.progress->value(), 2);
    }

    void listViewChosenBeforeAnyList() {
        writeCache(kGenerated);
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        // Index 1 is the list view. With no list shown yet there is nothing to rebuild, so the
        // page stays empty, and the choice takes effect with the first list.
        b.w.findChild<QComboBox*>("viewModeCombo")->setCurrentIndex(1);
        QVERIFY(b.w.currentPageHtml().isEmpty());
        b.click("All Stations");
        QVERIFY(b.w.currentPageHtml().contains("const INIT_VIEW = 'list';"));
        // Back to cards: the list shown is rebuilt under the same title.
        b.w.findChild<QComboBox*>("viewModeCombo")->setCurrentIndex(0);
        QVERIFY(b.w.currentPageHtml().contains("const INIT_VIEW = 'card';"));
        QCOMPARE(b.title->text(), "Xiph Directory — All Stations (5)");
    }

    void oddDirectories() {
        // Empty, 800 genre words, stations without codec, markup in genres.
        QList<YpStation> list;
        // Each genre splits into two words, one unique and one shared by all: w0 to w799 plus
        // <b>x</b> make 801 genre nodes.
        for (int i = 0; i < 800; ++i) list << station(QString("S%1").arg(i), QString("w%1 <b>x</b>").arg(i), "", 64);
        writeCache(list);
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        b.click("All Stations");
        QCOMPARE(node(b.tree, "By Genre")->childCount(), 801);
        // The label is the codec, a space and the count, so an empty codec leaves a label that
        // begins with the space.
        QCOMPARE(childTexts(node(b.tree, "By Codec")), QStringList{" (800)"});
        b.click("<b>x</b> (800)");
        QCOMPARE(b.title->text(), "Xiph Directory — Genre: <b>x</b> (800)");
        // Genre names come from the directory. As plain text the title shows the tags literally
        // instead of drawing bold type.
        QCOMPARE(b.title->textFormat(), Qt::PlainText);

        // An empty download: counts of 0 and an empty page.
        removeCache();
        LoopbackServer server(httpReply(nullptr, 200, ypDocument({})));
        Browser empty(server.url("/yp.xml"));
        QSignalSpy ready(empty.directory(), &MediaBrowserPlugin::stationsReady);
        empty.click("All Stations");
        QVERIFY(ready.wait(10000));
        QCOMPARE(empty.title->text(), "Xiph Directory — All Stations (0)");
        QVERIFY(node(empty.tree, "All Stations (0)"));
        QVERIFY(empty.w.currentPageHtml().contains("const STATIONS = [];"));
    }

    void cacheFileThatIsNotADatabase() {
        QFile file(YpDatabase::defaultPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An SQLite file begins with a fixed header that these bytes lack, so the file exists but
        // cannot be read as a database.
        file.write(QByteArray(4096, '\x5a'));
        file.close();
        StderrCapture stderrCapture;
        LoopbackServer server(httpReply(nullptr, 200, ypDocument({ypEntry("Alpha Radio", "http://a.test/")})));
        Browser b(server.url("/yp.xml"));
        QSignalSpy ready(b.directory(), &MediaBrowserPlugin::stationsReady);
        b.click("All Stations");
        QVERIFY(ready.wait(10000));
        // The station comes from the download: an unusable cache does not keep the directory from
        // being shown.
        QCOMPARE(b.title->text(), "Xiph Directory — All Stations (1)");
        QFile again(YpDatabase::defaultPath());
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The foreign file is still there byte for byte, neither replaced nor added to.
        QCOMPARE(again.readAll(), QByteArray(4096, '\x5a'));
    }

    void destroyedMidDownloadAndMidSave() {
        {
            LoopbackServer silent(silentServer());
            Browser b(silent.url("/yp.xml"));
            b.click("All Stations");
            // Waits until the connection exists, so that the closing brace destroys the browser
            // while its request is under way. The browser goes first, then the server.
            QVERIFY(waitUntil([&] { return silent.connectionCount() > 0; }));
        }
        QList<QByteArray> entries;
        for (int i = 0; i < 3000; ++i)
            entries << ypEntry(QString("Station %1").arg(i), QString("http://s%1.test/").arg(i));
        LoopbackServer server(httpReply(nullptr, 200, ypDocument(entries)));
        {
            Browser b(server.url("/yp.xml"));
            QSignalSpy ready(b.directory(), &MediaBrowserPlugin::stationsReady);
            b.click("All Stations");
            QVERIFY(ready.wait(20000));
        }  // the save job runs now: the widget waits for it
        // A new connection reads what is on disk. All 3000 rows are there only if the save was
        // complete before the browser's destructor returned.
        YpDatabase db;
        QVERIFY(db.open(YpDatabase::defaultPath()));
        QCOMPARE(db.stationCount("xiph"), 3000);
    }

    // Two shows with one feed: every rebuild leaves exactly one node per show.
    void showNodesWithARepeatedFeed() {
        QFile feeds(AppPaths::file("podcast_feeds.json"));
        QVERIFY(feeds.open(QIODevice::WriteOnly));
        const QString feed = QString("http://127.0.0.1:%1/feed.xml").arg(refusedPort());
        // A single arg call fills both places, so the file holds the same address twice. It is
        // written before the browser is built, which already has both shows after construction.
        feeds.write(QString("[\"%1\", \"%1\"]").arg(feed).toUtf8());
        feeds.close();
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        QCOMPARE(b.w.podcasts()->shows().size(), 2);
        // Repeating the rebuild shows that nodes neither pile up nor get lost when two shows
        // cannot be told apart by their address.
        for (int round = 0; round < 3; ++round) {
            b.w.rebuildShowNodes();
            QCOMPARE(childTexts(node(b.tree, "Podcasts")), (QStringList{"+ Add Feed…", feed, feed}));
        }
    }

    void addFeedAsksForTheAddress() {
        Browser b(QString("http://127.0.0.1:%1/").arg(refusedPort()));
        ScriptedPrompts prompts;
        QSignalSpy statusSpy(&b.w, &MediaBrowserWidget::statusMessage);
        const QString feed = QString("  http://127.0.0.1:%1/f.xml ").arg(refusedPort());
        // Answers are queued before the click, because the prompt opens and closes within it.
        prompts.answer(feed);
        b.click("+ Add Feed…");
        QCOMPARE(prompts.calls().first().title, "Add Podcast Feed");
        QCOMPARE(prompts.calls().first().text, "RSS feed URL:");
        QCOMPARE(b.w.podcasts()->shows().size(), 1);
        // The feed is stored without the surrounding spaces, while the status message repeats the
        // text as typed.
        QCOMPARE(b.w.podcasts()->shows().first().feedUrl, feed.trimmed());
        QCOMPARE(statusSpy.last().at(0).toString(), "Subscribing to: " + feed);
        // Blank input and a cancelled prompt both leave the one subscription as it was.
        prompts.answer("   ");
        b.click("+ Add Feed…");
        prompts.cancel();
        b.click("+ Add Feed…");
        QCOMPARE(b.w.podcasts()->shows().size(), 1);
        QCOMPARE(statusSpy.size(), 2);
    }
};

QLN_TEST_MAIN(MediaBrowserWidgetTest)
#include "MediaBrowserWidgetTest.moc"
