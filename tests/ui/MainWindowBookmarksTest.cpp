// The window's stream favourites without the web engine: the Bookmarks list
// and its menu, bookmarking the stream that plays (Debian's icecast2 on
// loopback), Open Stream URL, the favourites dialogs' and the media
// browser's play requests, the web-player conversion and the media browser's
// dock and entries. The media browser is never shown here, so no page loads;
// its directory points at a closed loopback port all the same.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTest>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/OpenUrlDialog.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "platform/AppPaths.h"
#include "support/Fixtures.h"
#include "support/IcecastServer.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/TransportBar.h"

using namespace qln;
using namespace qln::test;

// Drives the window's stream favourites through the signals, menus and dialogs a user would set
// off, then reads the outcome from the engine's stream URL, the library, the status bar and the
// list's rows. Qt Test runs init() and cleanup() around each test and each data row, so a test
// starts with its own home directory, engine and window. Two tests replace the window midway
// through makeWindow() to see what a second window picks up from the same home. Most stream
// addresses lead to closed loopback ports: the tests check which address the engine was given, not
// sound, except where an icecast server is started.
class MainWindowBookmarksTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void listFollowsTheFavourites();
    void menuPlaysOpensAndRemoves();
    void stationSites_data();
    void stationSites();
    void badBookmarksDoNothing();
    void bookmarkThisStream();
    void openStreamUrl();
    void playRequests();
    void queueRequests();
    void webPlayerToStreamUrl_data();
    void webPlayerToStreamUrl();
    void badStreamAddresses();
    void mediaBrowserDockAndEntry();
    void storedLayoutWins();

private:
    void makeWindow();
    // Looked up on each call, so it stays right after a test has replaced the window. The dock and
    // its list must exist: the result is used without a null check.
    QListWidget* list() const { return qobject_cast<QListWidget*>(dock(*window_, "BookmarksDock")->widget()); }
    QStringList rows() const;
    QString message() const { return window_->statusBar()->currentMessage(); }

    // Set by init() before makeWindow(), which builds the directory address from it.
    quint16 closed_ = 0;
    // Declared before window_ so that it is destroyed after it: the window is built on this raw
    // pointer.
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // Borrowed from window_, which owns it as a child. It dangles after window_.reset() until
    // makeWindow() looks it up again.
    MediaLibrary* library_ = nullptr;
};

// The home directory comes first, since the window opens its library and settings there; a window
// built earlier would see what another test stored.
void MainWindowBookmarksTest::init() {
    freshHome(currentTestName());
    closed_ = closedPort();
    engine_ = std::make_unique<PlayerEngine>();
    makeWindow();
}

// Also called by tests that need a second window on the same engine and home; they must reset
// window_ first so that two windows never share them. A failing QVERIFY here leaves only this
// helper: a calling test runs on with the failure recorded.
void MainWindowBookmarksTest::makeWindow() {
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    QVERIFY(library_ && browser);
    browser->setDirectoryAddress(QString("http://127.0.0.1:%1/yp.xml").arg(closed_));
}

// Runs after a failed test too, so a stream may still be playing here. The window goes first
// because it holds a plain pointer to the engine.
void MainWindowBookmarksTest::cleanup() {
    window_.reset();
    if (engine_) engine_->stop();
    engine_.reset();
}

// An index in the result is also the row in the list, which lets the tests find an item by its
// text.
QStringList MainWindowBookmarksTest::rows() const {
    QStringList texts;
    for (int i = 0; i < list()->count(); ++i) texts << list()->item(i)->text();
    return texts;
}

void MainWindowBookmarksTest::listFollowsTheFavourites() {
    const QString markup = "<b>Bold</b> & <i>FM</i>";
    // 65536 characters: the row must carry the whole name, neither cut nor elided.
    const std::string huge(64 * 1024, 'n');
    StreamFavorite site;
    site.url = "http://127.0.0.1:1/site";
    site.name = "A Site";
    site.website_url = "https://station.example/";
    library_->addStreamFavorite(site);
    // An empty name makes the row fall back to the URL. Bitrate and genre are added only when set:
    // 128 and "Jazz" give " — 128 kbps [Jazz]", while 64 without a genre gives " — 64 kbps" and 0
    // adds nothing.
    library_->addStreamFavorite("http://127.0.0.1:1/plain", "", "Jazz", 128);
    library_->addStreamFavorite("http://127.0.0.1:1/named", "B Named", "", 64);
    library_->addStreamFavorite("http://127.0.0.1:1/markup", markup.toStdString(), "", 0);
    library_->addStreamFavorite("http://127.0.0.1:1/huge", huge, "", 0);
    // Every change of the favourites rebuilds the list, ordered by name.
    const QStringList expected = {"http://127.0.0.1:1/plain — 128 kbps [Jazz]", markup, "A Site", "B Named — 64 kbps",
                                  QString::fromStdString(huge)};
    // The expected texts all differ, so equal size plus membership proves the same rows in
    // whatever order they stand.
    QCOMPARE(rows().size(), expected.size());
    for (const QString& text : expected) QVERIFY2(rows().contains(text), qPrintable(text.left(60)));
    // The item carries what its actions need: the favourite's id in UserRole, the stream URL in
    // UserRole + 1 and the website in UserRole + 2. stationSites() and badBookmarksDoNothing()
    // build loose items with these same roles, so a change of roles has to reach them as well.
    QListWidgetItem* item = list()->item(rows().indexOf("A Site"));
    QCOMPARE(item->data(Qt::UserRole).toLongLong(), library_->streamFavoriteByUrl(site.url).id);
    QCOMPARE(item->data(Qt::UserRole + 1).toString(), QString("http://127.0.0.1:1/site"));
    QCOMPARE(item->data(Qt::UserRole + 2).toString(), QString("https://station.example/"));
    QCOMPARE(item->toolTip(), QString("http://127.0.0.1:1/site"));

    // A new window fills its list at construction.
    window_.reset();
    // Nothing is added after this, so the rows can only come from the favourites stored in the
    // home directory. It also renews library_, which went with the old window.
    makeWindow();
    QCOMPARE(rows().size(), expected.size());
}

void MainWindowBookmarksTest::menuPlaysOpensAndRemoves() {
    RecordingLauncher launcher;
    // Shaped like a web-player page on purpose: a conversion would turn it into
    // /stream?id=5&buf=small, and the comparisons below would fail.
    const QString stream = QString("http://127.0.0.1:%1/webplayer.php?id=5").arg(closed_);
    StreamFavorite withSite;
    withSite.url = "http://127.0.0.1:1/a";
    withSite.name = "A";
    withSite.website_url = "https://a.example/";
    library_->addStreamFavorite(withSite);
    library_->addStreamFavorite(stream.toStdString(), "B", "", 0);
    QCOMPARE(rows(), QStringList({"A", "B"}));
    QVERIFY(showActive(*window_));
    // The driver has to be in place before the signal, because the menu runs inside the emit and
    // done() is checked as soon as that returns. The window must be shown already, so that the row
    // has a laid-out rectangle whose centre falls on the wanted item.
    auto menuOn = [&](int row, const QString& choice) {
        ModalDriver driver(choice);
        const QPoint pos = list()->visualItemRect(list()->item(row)).center();
        emit list()->customContextMenuRequested(pos);
        QVERIFY(driver.done());
        QCOMPARE(driver.offered(), QStringList({"Play Stream", "Show Station Info", "Remove Bookmark"}));
    };

    // Played as stored: a bookmark gets no web-player conversion.
    dock(*window_, "QueueDock")->hide();
    menuOn(1, "Play Stream");
    QCOMPARE(engine_->streamUrl(), stream);
    QVERIFY(!window_->findChild<TransportBar*>()->seekSlider->isEnabled());  // live
    // The dock was hidden just before the menu ran, so playing the bookmark is what brought it
    // back.
    QVERIFY(!dock(*window_, "QueueDock")->isHidden());
    engine_->stop();
    emit list()->itemDoubleClicked(list()->item(1));
    QCOMPARE(engine_->streamUrl(), stream);

    // The website, else the stream URL.
    menuOn(0, "Show Station Info");
    menuOn(1, "Show Station Info");
    QCOMPARE(launcher.opened, QList<QUrl>({QUrl("https://a.example/"), QUrl(stream)}));

    menuOn(0, "Remove Bookmark");
    QCOMPARE(rows(), QStringList({"B"}));
    QCOMPARE(message(), QString("Bookmark removed"));
    // A lookup that finds nothing returns a favourite with id 0; stored ones have an id above 0.
    QCOMPARE(library_->streamFavoriteByUrl(withSite.url).id, 0);
}

void MainWindowBookmarksTest::stationSites_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("opened");  // empty: nothing reaches the desktop
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no scheme") << "example.org"
                               << "http://example.org";
    QTest::newRow("upper-case scheme") << "HTTP://x.example/"
                                       << "http://x.example/";
    QTest::newRow("https") << "https://s.example/a?b=1"
                           << "https://s.example/a?b=1";
    QTest::newRow("script") << "javascript:alert(1)"
                            << "";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("no host") << "http://"
                             << "";
}

void MainWindowBookmarksTest::stationSites() {
    // Only web addresses with a host reach the desktop, whatever the case of
    // their scheme.
    QFETCH(QString, site);
    QFETCH(QString, opened);
    RecordingLauncher launcher;
    QListWidgetItem item;
    item.setData(Qt::UserRole + 1, "http://127.0.0.1:1/stream");
    item.setData(Qt::UserRole + 2, site);
    if (site.isEmpty()) item.setData(Qt::UserRole + 1, QString());
    window_->openBookmarkStationPage(&item);
    // The whole list is compared, so an address opened twice fails as well as a wrong one.
    QCOMPARE(launcher.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
}

void MainWindowBookmarksTest::badBookmarksDoNothing() {
    // A row without a URL neither plays nor stops what plays; a row whose id
    // is not a favourite's removes nothing.
    library_->addStreamFavorite("http://127.0.0.1:1/keep", "Keep", "", 0);
    QListWidgetItem empty;
    empty.setData(Qt::UserRole, qint64(0));
    window_->onBookmarkDoubleClick(&empty);
    // The slot has to accept null as well as an item without data.
    window_->onBookmarkDoubleClick(nullptr);
    QVERIFY(!engine_->isStream());
    QVERIFY(engine_->streamUrl().isEmpty());
    QCOMPARE(rows(), QStringList({"Keep"}));
}

void MainWindowBookmarksTest::bookmarkThisStream() {
    ScriptedPrompts prompts;
    window_->onBookmarkCurrentStream();
    QCOMPARE(prompts.kinds(), QStringList({"information"}));
    QCOMPARE(prompts.calls().last().title, QString("Bookmark"));
    QCOMPARE(prompts.calls().last().text, QString("No stream is currently playing."));

    // Only the part above works without the server program, so it is checked before the skip.
    if (!IcecastServer::available()) QSKIP("the icecast2 program is not installed");
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.error()));
    QVERIFY2(icecast.addSource({"/jazz", IcecastServer::Codec::Mp3, 440, 128, "Jazz"}), qPrintable(icecast.error()));
    const QString url = icecast.url("/jazz");
    // Declared after the server, so it runs first on the way out, also when a check below returns
    // early: the engine lets go of the stream before the server is destroyed.
    auto stop = qScopeGuard([this] { engine_->stop(); });
    // The bookmark takes its name, genre and bitrate from the stream's headers, which arrive some
    // time after loadStream() returns. Bookmarking without this wait could store them empty. The
    // spy is connected before loading so that no signal is missed.
    QSignalSpy headersIn(engine_.get(), &PlayerEngine::streamHeadersReceived);
    engine_->loadStream(url);
    QVERIFY(waitUntil([&] { return headersIn.count() > 0; }, 15000));

    // Also from the queue's menu while the stream plays.
    {
        ModalDriver driver(QString::fromUtf8("⭐  Add to Stream Favorites"));
        window_->showQueueContextMenu(QPoint(1, 1));
        QVERIFY(driver.done());
    }
    const StreamFavorite stored = library_->streamFavoriteByUrl(url.toStdString());
    QVERIFY(stored.id > 0);
    const IcyHeaders* headers = engine_->currentStreamHeaders();
    QCOMPARE(stored.name, headers->name);
    QCOMPARE(stored.genre, headers->genre);
    QVERIFY2(stored.genre == "Jazz",
             (stored.genre + "/" + std::to_string(stored.bitrate_kbps) + "/" + stored.name).c_str());
    QCOMPARE(stored.bitrate_kbps, 128);
    QCOMPARE(message(), QString("Stream bookmarked"));
    // Only the end is fixed here, because the name in front of it is whatever the server
    // announced.
    QVERIFY(rows().value(0).endsWith(" — 128 kbps [Jazz]"));

    window_->onBookmarkCurrentStream();
    QCOMPARE(prompts.calls().last().text, QString("This stream is already bookmarked."));
    QCOMPARE(library_->streamFavorites().size(), size_t(1));
}

void MainWindowBookmarksTest::openStreamUrl() {
    // The typed web-player page is stored and played as its stream.
    const QString page = QString("http://127.0.0.1:%1/radio/webplayer.php?id=7&x=1").arg(closed_);
    // The conversion replaces the whole path, /radio included, keeps id=7 and drops x=1.
    const QString stream = QString("http://127.0.0.1:%1/stream?id=7&buf=small").arg(closed_);
    // The blanks around the address must be trimmed before it is converted, as
    // webPlayerToStreamUrl() leaves them in. The driver is created before the trigger, which does
    // not return until the dialog has closed.
    ModalDriver fill([&](QDialog* d) {
        d->findChild<QLineEdit*>()->setText("  " + page + " ");
        QTest::keyClick(d, Qt::Key_Return);
    });
    QAction* open = entry(menuTitled(*window_, "&File"), "Open Stream &URL...");
    QVERIFY(open);
    open->trigger();
    QVERIFY(fill.done());
    QCOMPARE(engine_->streamUrl(), stream);
    const StreamFavorite stored = library_->streamFavoriteByUrl(stream.toStdString());
    QVERIFY(stored.id > 0);
    // The dialog stores no name, which is why the row shows the stream URL itself.
    QCOMPARE(stored.name, std::string());
    QCOMPARE(rows(), QStringList({stream}));

    // A cancel plays and stores nothing.
    engine_->stop();
    ModalDriver cancel([](QDialog* d) { d->reject(); });
    open->trigger();
    QVERIFY(cancel.done());
    QCOMPARE(library_->streamFavorites().size(), size_t(1));
    QVERIFY(!engine_->isStream());
}

void MainWindowBookmarksTest::playRequests() {
    const QString page = QString("http://127.0.0.1:%1/webplayer.php?id=3").arg(closed_);
    const QString stream = QString("http://127.0.0.1:%1/stream?id=3&buf=small").arg(closed_);
    library_->addStreamFavorite(page.toStdString(), "Page", "", 0);
    // Both dialogs' play requests convert a web-player page.
    for (const QString& title : {QString("Stream &Favorites..."), QString("Stream &Bookmark Manager...")}) {
        // Stopping and hiding on each pass keeps the second dialog's checks from being met by what
        // the first one left behind.
        engine_->stop();
        dock(*window_, "QueueDock")->hide();
        ModalDriver play([&](QDialog* d) {
            // Called by name, so one driver serves both dialog classes. The call is direct within
            // one thread: the window has handled the request before reject() closes the dialog.
            QMetaObject::invokeMethod(d, "playStream", Q_ARG(QString, page));
            d->reject();
        });
        entry(menuTitled(*window_, "&File"), title)->trigger();
        QVERIFY2(play.done(), qPrintable(title));
        QCOMPARE(engine_->streamUrl(), stream);
        QVERIFY(!dock(*window_, "QueueDock")->isHidden());
    }

    // The browser's tune-in converts too and leaves no library track current.
    engine_->stop();
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    emit browser->tuneInRequested(page);
    QCOMPARE(engine_->streamUrl(), stream);
    QCOMPARE(message(), QString("Buffering stream..."));
    QVERIFY(!dock(*window_, "QueueDock")->isHidden());
    // An empty request is ignored: the stream asked for before stays the engine's.
    emit browser->tuneInRequested(QString());
    QCOMPARE(engine_->streamUrl(), stream);

    // The browser's favourite link stores once; the list follows.
    emit browser->addFavoriteRequested("http://127.0.0.1:1/new", "New FM", "Talk");
    QCOMPARE(message(), QString("Added to favorites: New FM"));
    emit browser->addFavoriteRequested("http://127.0.0.1:1/new", "New FM", "Talk");
    // The second request for the same URL added no row. The link passes no bitrate, so only the
    // genre follows the name, and "New FM" sorts ahead of "Page".
    QCOMPARE(rows(), QStringList({"New FM [Talk]", "Page"}));
    emit browser->statusMessage("From the browser", 0);
    QCOMPARE(message(), QString("From the browser"));
}

// The browser's queue links append to the queue: a podcast episode's
// address under its title, and a cached file of a saved playlist's view.
void MainWindowBookmarksTest::queueRequests() {
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    auto* playlist = window_->findChild<PlaylistModel*>();
    // The query must be split before its values are decoded. In the title, %26 and %3D stand for &
    // and =; decoded first, "Q&A = fun" would break at the & and leave just "Q".
    browser->handleActionUrl(
        QUrl("quillon://podcast-addqueue?url=http%3A%2F%2F127.0.0.1%3A1%2Fep%201.mp3&title=Q%26A%20%3D%20fun"));
    QCOMPARE(playlist->rowCount(), 1);
    QCOMPARE(playlist->filePathAt(0), QString("http://127.0.0.1:1/ep 1.mp3"));
    QCOMPARE(playlist->trackAt(0).title, std::string("Q&A = fun"));
    QCOMPARE(message(), QString("Added 1 track(s) to queue"));
    QVERIFY(!dock(*window_, "QueueDock")->isHidden());

    const QString folder = AppPaths::file("YouTubeCache") + "/Mix";
    QVERIFY(QDir().mkpath(folder));
    // Not real audio, so the file has no tags to supply a title; the queue's title is compared
    // with the row's text instead.
    Fixtures::writeBytes(folder, "a.mp3", "not audio");
    // The folder is called "Mix" while the label reads "Mix (1 tracks)", so the count has to be
    // dropped from the label for the file to be found.
    browser->showYouTubeCachePane("Mix (1 tracks)", "https://example.test/pl");
    QListWidget* view = browser->listPage();
    QVERIFY(view && view->count() == 1);
    emit view->itemDoubleClicked(view->item(0));
    QCOMPARE(playlist->rowCount(), 2);
    QCOMPARE(playlist->filePathAt(1), folder + "/a.mp3");
    QCOMPARE(QString::fromStdString(playlist->trackAt(1).title), view->item(0)->text());
}

// A page whose last path part is webplayer or webplayer.php and whose id is not empty becomes
// /stream on the same scheme, host and port, with that id and buf=small. Any other input in the
// table comes back unchanged, character for character.
void MainWindowBookmarksTest::webPlayerToStreamUrl_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("port") << "http://radio.example:8000/webplayer.php?id=5&x=1"
                          << "http://radio.example:8000/stream?id=5&buf=small";
    QTest::newRow("no port") << "http://radio.example/player/webplayer?id=abc"
                             << "http://radio.example/stream?id=abc&buf=small";
    QTest::newRow("https kept") << "https://radio.example/webplayer.php?id=9"
                                << "https://radio.example/stream?id=9&buf=small";
    QTest::newRow("no id") << "http://radio.example/webplayer.php?x=1"
                           << "http://radio.example/webplayer.php?x=1";
    QTest::newRow("empty id") << "http://radio.example/webplayer.php?id="
                              << "http://radio.example/webplayer.php?id=";
    QTest::newRow("other page") << "http://radio.example/live?id=5"
                                << "http://radio.example/live?id=5";
    QTest::newRow("invalid") << "http://[::1"
                             << "http://[::1";
    // Even the outer blanks survive, so trimming is left to the caller.
    QTest::newRow("text") << " not a url "
                          << " not a url ";
}

void MainWindowBookmarksTest::webPlayerToStreamUrl() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(MainWindow::webPlayerToStreamUrl(in), out);
}

void MainWindowBookmarksTest::badStreamAddresses() {
    // Addresses the engine cannot play: the window stays usable, nothing
    // crashes, and the next good request still plays.
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    for (const QString& bad :
         {QString("http://127.0.0.1/nothing"), QString("http://"), QString(":::"), QString(64 * 1024, 'u')}) {
        // The engine keeps the address exactly as given even when it cannot be played, which shows
        // that the request got through unaltered.
        emit browser->tuneInRequested(bad);
        QCOMPARE(engine_->streamUrl(), bad);
        // Lets errors that are already queued reach the window before the next address is tried.
        QCoreApplication::processEvents();
    }
    const QString ok = QString("http://127.0.0.1:%1/ok").arg(closed_);
    emit browser->tuneInRequested(ok);
    QCOMPARE(engine_->streamUrl(), ok);
}

void MainWindowBookmarksTest::mediaBrowserDockAndEntry() {
    QDockWidget* browserDock = dock(*window_, "MediaBrowserDock");
    QVERIFY(browserDock);
    QCOMPARE(browserDock->windowTitle(), QString("Media Browser"));
    QCOMPARE(window_->dockWidgetArea(browserDock), Qt::RightDockWidgetArea);
    QVERIFY(browserDock->isHidden());

    QAction* view = entry(menuTitled(*window_, "&View"), "&Media Browser (Internet Radio)");
    QVERIFY(view);
    QCOMPARE(view->toolTip(), QString("Open the Internet Radio browser (dir.xiph.org station directory)"));
    QVERIFY(showActive(*window_));
    view->trigger();
    QVERIFY(!browserDock->isHidden());
    QVERIFY(view->isChecked());
    // First run: grouped with Stream Info, the browser in front.
    QDockWidget* info = dock(*window_, "StreamInfoDock");
    info->show();
    QVERIFY(window_->tabifiedDockWidgets(browserDock).contains(info));
    QApplication::processEvents();
    // Tabbed docks both count as not hidden, so isHidden() cannot tell which is in front; the
    // visible region can. It needs a shown window and the layout events processed above.
    QVERIFY(!browserDock->visibleRegion().isEmpty());
    QVERIFY(info->visibleRegion().isEmpty());
    info->hide();
    // Nothing was shown in it yet: no web engine.
    QVERIFY(!window_->findChild<MediaBrowserWidget*>()->pageView());
    view->trigger();
    QVERIFY(browserDock->isHidden());
    // The mark may follow the dock's visibility only once events have run, so it is waited for
    // rather than read at once.
    QVERIFY(waitUntil([&] { return !view->isChecked(); }, 2000));
    // The browser's pop-out request shows the dock as well.
    emit window_->findChild<MediaBrowserWidget*>()->popoutToggleRequested();
    QVERIFY(!browserDock->isHidden());
    QVERIFY(waitUntil([&] { return view->isChecked(); }, 2000));
}

void MainWindowBookmarksTest::storedLayoutWins() {
    // A stored layout in which the browser stands on its own: opening it
    // keeps that arrangement. (Stored as the window's close stores it; a
    // close here would end the process's worker pool.)
    QSettings("Vardex", "Quillon").setValue("mainwindow/state", window_->saveState(0));
    // The temporary QSettings has written the state by the end of its statement, so the next
    // window finds it on construction. In that state the browser and Stream Info are not tabbed
    // together.
    window_.reset();
    makeWindow();
    QVERIFY(showActive(*window_));
    QDockWidget* browserDock = dock(*window_, "MediaBrowserDock");
    QDockWidget* info = dock(*window_, "StreamInfoDock");
    emit window_->findChild<MediaBrowserWidget*>()->popoutToggleRequested();
    info->show();
    QVERIFY(!browserDock->isHidden());
    // On a first run the same two docks end up as tabs, as mediaBrowserDockAndEntry() checks. The
    // difference here comes from the stored state alone, so grouping must be skipped whenever a
    // layout was restored.
    QVERIFY(!window_->tabifiedDockWidgets(browserDock).contains(info));
}

// The class is declared in this source file, so moc's code for it has to be included below, after
// the full declaration.
QLN_TEST_MAIN(MainWindowBookmarksTest)
#include "MainWindowBookmarksTest.moc"
