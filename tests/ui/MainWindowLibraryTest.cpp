// The Library tab of the window: the browser's context menu and what its
// entries do, double-click and Play Now, the selection in the intel panel,
// the Intel column, the tag editors (with the tag manager's saved files read
// back and its close guard), a category to the queue or a playlist, adding
// folders and files, the header state, and bad input to all of them.
// Offscreen, on the real engine, test device, library file and dialogs.
#include <QBuffer>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>

#include <sqlite3.h>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "intel/AiService.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryModel.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/TagIO.h"
#include "library/TrackTags.h"
#include "library/widgets/AlbumArtWidget.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/LibraryCategoryPanel.h"
#include "tools/PlaylistLibraryWidget.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"
#include "widgets/PanelTexts.h"

using namespace qln;
using namespace qln::test;

namespace {

// The order is part of the expectation: contextMenu() compares the whole menu with kTop, then the
// row's report entries, then kTail. An entry added to the menu, moved or reworded has to change
// here too.
const QStringList kTop = {"Edit Tags...",    "🏷  Tag Manager...", "▶  Play Now", "⊕  Add to Queue",
                          "Add to Playlist", "AutoDJ Weight",        "Rate",        "Show in File Manager"};
const QStringList kTail = {"📂  Assign to Category", "Remove from Library"};
// Offered in the rows with no report or one, and absent from the row with three.
const QString kGenerate = "🤖  Generate AI Artist Intel and Bio Report...";

// The plural starts at two: view(1) ends in "(1 report)...", view(3) in "(3 reports)...".
QString view(int reports) {
    return QString("⭐  View Artist Intel and Bio (%1 report%2)...").arg(reports).arg(reports >= 2 ? "s" : "");
}

// The track editor's title set and saved.
void saveTitle(QDialog* editor, const QString& title) {
    // The cast's result is used unchecked, so the form must have a line edit under the label
    // "Title:".
    qobject_cast<QLineEdit*>(formField(editor, "Title:"))->setText(title);
    // The button is found by its exact caption. One with another caption would leave the title
    // typed but not saved.
    for (QPushButton* b : editor->findChildren<QPushButton*>())
        if (b->text() == "Save") b->click();
}

// Runs one SQL text on the library file through a connection of its own.
bool execOnFile(const QString& path, const char* sql) {
    // Stays null if no handle comes back, and closing a null handle does nothing in SQLite, so the
    // close below fits every outcome.
    sqlite3* db = nullptr;
    // The SQL runs only if the open succeeded. The change is in the file itself, so the window's
    // own connection meets it too, as the trigger in categoryToQueueAndPlaylist() shows.
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, with init() and cleanup() around
// each test function and each data row. The order matters at the end of the list. All tests share
// this one object, so init() has to renew what a test uses.
class MainWindowLibraryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabAndWiring();
    void contextMenu_data();
    void contextMenu();
    void entriesReachTheLibrary();
    void removeFromLibrary();
    void selectionShowsArtAndIntel();
    void doubleClickReplacesTheQueueAndPlays();
    void escapeInTheSearchKeepsPlaying();
    void addToQueueLeavesStreamAndAutoDj();
    void categoryToQueueAndPlaylist();
    void editTags();
    void tagManager();
    void intelColumn_data();
    void intelColumn();
    void addFilesAndFolders();
    void badInput_data();
    void badInput();
    void closedLibrary();
    // Last: closing the window shuts the process's worker pool down, which
    // the track editor's saves need.
    void tagManagerCloseGuard();
    void headerStateSurvivesRestart();

private:
    // Builds the window and looks up again every pointer below that belongs to it. Called by
    // init(), and by tests that replace the window midway.
    void open();
    // A copy of the generated tone in the library with these tags.
    int64_t addTrack(const QString& title, const QString& artist = "Band", const QString& albumArtist = QString(),
                     QString* path = nullptr);
    // Replaces the selection by track id, not by row, as the sorting decides which row a track is
    // in. An id that the table does not show is passed over without an error.
    void select(const std::vector<int64_t>& ids);
    // The menu as offered: the top level, or the submenu named (nothing
    // chosen); `shown` says whether a menu came at all.
    ModalDriver::Menu menu(const QString& submenu = QString(), bool* shown = nullptr);
    // Chooses the entry along `path` of the browser's menu.
    bool choose(const QStringList& path);
    QString message() const { return window_->statusBar()->currentMessage(); }
    // Ids as text, in queue order, so that one comparison covers both the content and the order.
    QStringList queueIds() const;

    // Made once in initTestCase(). Tests work on copies of it, so deleting or rewriting a track's
    // file leaves it whole.
    QString master_;
    QString files_;
    // Not reset between tests. It keeps file names apart even when two tracks share a title.
    int counter_ = 0;
    // The window is built on a plain pointer to this engine. Members are destroyed in reverse
    // order, so with the engine declared first it outlives the window.
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // This pointer and the ones below belong to the window. They dangle after window_.reset()
    // until open() runs again.
    MediaLibrary* library_ = nullptr;
    LibraryModel* model_ = nullptr;
    // The table's rows are rows of this proxy. They have to be mapped to the source before the
    // model is asked about them.
    QSortFilterProxyModel* proxy_ = nullptr;
    LibraryBrowserWidget* browser_ = nullptr;
    QTableView* table_ = nullptr;
    PlaylistModel* queue_ = nullptr;
};

void MainWindowLibraryTest::initTestCase() {
    // Checked first, so that a missing ffmpeg fails under its own name and not as a missing tone.
    // When this function fails, Qt Test skips the test functions.
    QVERIFY(Fixtures::ffmpegAvailable());
    AudioSpec spec;
    spec.fileName = "master.mp3";
    spec.frequency = 440;
    // Long enough to measure and short enough to play to its end: in stereo at 44,100 Hz it is
    // about 44,100 samples, and the double-click test measures 20,000 of them.
    spec.seconds = 0.5;
    master_ = Fixtures::generate(TestEnvironment::makeDir("master"), spec);
    QVERIFY(!master_.isEmpty());
}

void MainWindowLibraryTest::init() {
    const QString name =
        currentTestName();
    // Comes before open(), because the window finds its library file under the home directory when
    // it is built, as closedLibrary() relies on.
    freshHome(name);
    files_ = TestEnvironment::makeDir("files-" + name);
    engine_ = std::make_unique<PlayerEngine>();
    open();
}

void MainWindowLibraryTest::open() {
    // The new window is built before the assignment destroys an old one. Tests that reopen
    // therefore reset window_ first, or two windows would use the same home at once.
    window_ = std::make_unique<MainWindow>(engine_.get());
    // The parts are found by type among the window's children, so the test needs no accessors for
    // them.
    library_ = window_->findChild<MediaLibrary*>();
    model_ = window_->findChild<LibraryModel*>();
    browser_ = window_->findChild<LibraryBrowserWidget*>();
    queue_ = window_->findChild<PlaylistModel*>();
    QVERIFY(library_ && model_ && browser_ && queue_);
    table_ = browser_->tableView();
    proxy_ = qobject_cast<QSortFilterProxyModel*>(table_->model());
    QVERIFY(proxy_);
}

void MainWindowLibraryTest::cleanup() {
    // The window goes first, as it still holds the engine's pointer. Stopping the engine before
    // that is not needed, since it lives on until the last line.
    window_.reset();
    // cleanup() runs even when init() failed, so there may be no engine yet.
    if (engine_) engine_->stop();
    engine_.reset();
}

int64_t MainWindowLibraryTest::addTrack(const QString& title, const QString& artist, const QString& albumArtist,
                                        QString* path) {
    // For example the third track, titled "T1", becomes "3-T1.mp3". An empty title still gives a
    // valid name, such as "2-.mp3". QFile::copy refuses to overwrite, which is why the number must
    // be unique.
    const QString file = QString("%1/%2-%3.mp3").arg(files_).arg(++counter_).arg(title);
    // Zero stands for "no track": callers that care test the id for being above zero.
    if (!QFile::copy(master_, file)) return 0;
    TrackTags tags;
    // Takes the path and the facts of the copied file. The names are then replaced in memory.
    TagIO().readTags(file.toStdString(), tags, false);
    // These names go to the library row alone. The file keeps the tone's own tags, so a test that
    // needs something in the file has to write it there.
    tags.title = title.toStdString();
    tags.artist = artist.toStdString();
    tags.album_artist = albumArtist.toStdString();
    if (path) *path = file;
    const int64_t id = library_->addTrack(tags);
    // The row went straight into the library, so the model has to read it again before select()
    // can find it. A reload ends the selection, so tracks are added first and selected afterwards.
    model_->refresh();
    return id;
}

void MainWindowLibraryTest::select(const std::vector<int64_t>& ids) {
    QItemSelectionModel* selection = table_->selectionModel();
    // The select call below adds to what is selected, so the old selection has to go first. With
    // an empty list this alone is the effect.
    selection->clearSelection();
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        // From the table's row to the model's row, which differ as soon as the sort order is not
        // the model's own.
        const int64_t id = model_->trackIdAt(proxy_->mapToSource(proxy_->index(row, 0)).row());
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            selection->select(proxy_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

ModalDriver::Menu MainWindowLibraryTest::menu(const QString& submenu, bool* shown) {
    // The empty last element means "look and choose nothing". menu() walks {""} and stays at the
    // top level; menu("Rate") walks {"Rate", ""} and stops inside that submenu.
    ModalDriver driver(submenu.isEmpty() ? QStringList{QString()} : QStringList{submenu, QString()});
    // The menu runs inside this emit, so the driver has to exist before it, and its result can be
    // read right after it.
    emit browser_->contextMenuRequested(QPoint(4, 4));
    if (shown) *shown = driver.done();
    // The last menu recorded is the innermost one reached. If none came, an empty one is returned,
    // and `shown` tells that apart from a menu without entries.
    return driver.menus().isEmpty() ? ModalDriver::Menu() : driver.menus().last();
}

bool MainWindowLibraryTest::choose(const QStringList& path) {
    // The path gives the captions from the outside in, for example {"Rate", "★★★"}. False means
    // that the walk did not finish, such as when an entry is missing.
    ModalDriver driver(path);
    emit browser_->contextMenuRequested(QPoint(4, 4));
    return driver.done();
}

QStringList MainWindowLibraryTest::queueIds() const {
    QStringList ids;
    for (int i = 0; i < queue_->rowCount(); ++i) ids << QString::number(queue_->trackIdAt(i));
    return ids;
}

// ---------------------------------------------------------------------------

// The tab on the window's proxy, sorted by the model's sort keys; the
// category panel's scan request and its category choice reach the window.
void MainWindowLibraryTest::tabAndWiring() {
    QCOMPARE(proxy_->sourceModel(), model_);
    QCOMPARE(proxy_->sortRole(), int(LibraryModel::SortRole));
    auto* tabs = window_->centralWidget()->findChild<QTabWidget*>();
    QCOMPARE(tabs->indexOf(browser_), 1);
    // The rows are read when the browser is first shown, not at start.
    QVERIFY(!model_->isLoaded());
    // The tab is chosen while the window is still hidden, so that showing the window is what first
    // shows the browser.
    tabs->setCurrentWidget(browser_);
    window_->show();
    QVERIFY(model_->isLoaded());
    const int64_t a = addTrack("A");
    addTrack("B");
    LibraryCategoryPanel* panel = browser_->categoryPanel();
    QVERIFY(panel);
    emit panel->libraryScanRequested();
    QCOMPARE(message(), QString("Scanning library..."));
    // Made directly in the library. The choice is then sent as the browser's signal, so the tree
    // need not know the category.
    const int64_t category = library_->addLibraryCategory("Promos", "Custom", "#ff0000", 0);
    library_->assignTrackCategory(a, category);
    // The filter works in the model itself, so its own row count drops from two to one, not just
    // the proxy's.
    emit browser_->categorySelected(category);
    QCOMPARE(model_->rowCount(), 1);
    QCOMPARE(model_->trackIdAt(0), a);
    // -1 stands for no category and brings both rows back.
    emit browser_->categorySelected(-1);
    QCOMPARE(model_->rowCount(), 2);
    // The panel's "+ Playlist" adds the selection to the queue.
    select({a});
    emit window_->findChild<TrackIntelPanel*>()->addToPlaylistRequested();
    QCOMPARE(queueIds(), QStringList{QString::number(a)});
    QCOMPARE(message(), QString("Added 1 track(s) to playlist"));
    // Adding also changes the tab: the browser at index 1 was in front before.
    QCOMPARE(tabs->currentIndex(), 2);
}

// Each row gives the state to set up and then what the menu must show for it. The test function
// sees nothing but these columns, so a new case needs no new code.
void MainWindowLibraryTest::contextMenu_data() {
    QTest::addColumn<int>("selected");  // rows selected, of three tracks
    QTest::addColumn<int>("weight");    // of the selected tracks
    QTest::addColumn<int>("rating");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("albumArtist");
    QTest::addColumn<int>("reports");  // saved for the shown artist
    QTest::addColumn<QStringList>("playlists");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QStringList>("reportEntries");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("weightTicked");
    QTest::addColumn<QStringList>("ratingTicked");

    const QStringList none;
    const QStringList both = {"▶  Play Now", "Show in File Manager"};
    // No menu comes without a selection, so the expectations after the first column are not
    // reached.
    QTest::newRow("no selection") << 0 << 50 << 0 << "Band"
                                  << "" << 0 << none << none << none << none << none << none;
    // With two rows the menu does not speak for either of them. Both weigh 75, yet 50 is ticked;
    // both are rated 4, yet no rating is. The saved report adds no entry, and the two entries
    // meant for one track are disabled.
    QTest::newRow("several rows") << 2 << 75 << 4 << "Band"
                                  << "" << 1 << none << none << none << both << QStringList{"50 — Normal"} << none;
    // The playlists are given out of order on purpose, so that the comparison with the sorted list
    // means something.
    QTest::newRow("weight 75, rating 4") << 1 << 75 << 4 << "Band"
                                         << "" << 0 << QStringList{"Night", "Morning"} << QStringList{"Beds", "Promos"}
                                         << QStringList{kGenerate} << none << QStringList{"75 — High"}
                                         << QStringList{"★★★★"};
    // 30 lies between the presets 25 and 50 and equals neither, so no weight is ticked. A rating
    // of 0 still ticks "No Rating".
    QTest::newRow("weight 30") << 1 << 30 << 0 << "Band"
                               << "" << 0 << none << none << QStringList{kGenerate} << none << none
                               << QStringList{"No Rating"};
    // The artist is empty, so the reports are looked up under the album artist.
    QTest::newRow("album artist, 1 report") << 1 << 50 << 5 << ""
                                            << "Album Band" << 1 << none << none << QStringList{view(1), kGenerate}
                                            << none << QStringList{"50 — Normal"} << QStringList{"★★★★★"};
    // Also the lowest weight and the lowest rating: 0 must tick "0 — Never Play" and not count as
    // unset.
    QTest::newRow("3 reports") << 1 << 0 << 1 << "Band"
                               << "" << 3 << none << none << QStringList{view(3)} << none
                               << QStringList{"0 — Never Play"} << QStringList{"★"};
    // With neither name there is nobody to report on, so both artist entries are left out.
    QTest::newRow("no artist") << 1 << 50 << 0 << ""
                               << "" << 0 << none << none << none << none << QStringList{"50 — Normal"}
                               << QStringList{"No Rating"};
}

void MainWindowLibraryTest::contextMenu() {
    QFETCH(int, selected);
    QFETCH(int, weight);
    QFETCH(int, rating);
    QFETCH(QString, artist);
    QFETCH(QString, albumArtist);
    QFETCH(int, reports);
    QFETCH(QStringList, playlists);
    QFETCH(QStringList, categories);
    QFETCH(QStringList, reportEntries);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, weightTicked);
    QFETCH(QStringList, ratingTicked);

    std::vector<int64_t> ids;
    // Three tracks in every case, so that a selection of one or two always leaves some rows
    // outside it.
    for (int i = 0; i < 3; ++i) ids.push_back(addTrack(QString("T%1").arg(i), artist, albumArtist));
    // The remaining tracks keep the library's defaults. They would show up in the ticks if the
    // menu looked at the wrong row.
    for (int i = 0; i < selected; ++i) {
        library_->setAutoDjWeight(ids[size_t(i)], weight);
        library_->setTrackRating(ids[size_t(i)], rating);
    }
    for (int i = 0; i < reports; ++i) {
        ArtistIntelProfile profile;
        // The same fallback as in the menu. A report saved under another name would not be
        // counted.
        profile.artist_name = (artist.isEmpty() ? albumArtist : artist).toStdString();
        profile.profile_text = "Report " + std::to_string(i);
        QVERIFY(library_->saveArtistIntel(profile) > 0);
    }
    for (const QString& p : playlists) library_->createPlaylist(p.toStdString(), "");
    // The library's own starting categories go: the case's are the only ones.
    for (const LibraryCategory& c : library_->libraryCategories()) library_->deleteLibraryCategory(c.id);
    // Saved in the order of the case. The expected order is read back from the library further
    // down.
    for (const QString& c : categories) library_->addLibraryCategory(c.toStdString(), "Custom", "#00ff00", 0);
    // The weights and ratings were set behind the model's back, and the ticks follow the table, so
    // it has to be read again.
    model_->refresh();
    QVERIFY(showActive(*window_));
    // After the reload, as that would have ended the selection.
    select(std::vector<int64_t>(ids.begin(), ids.begin() + selected));

    bool shown = false;
    const ModalDriver::Menu top = menu(QString(), &shown);
    // An empty selection must bring no menu at all, not an empty one.
    QCOMPARE(shown, selected > 0);
    if (!shown) return;
    QCOMPARE(top.entries, kTop + reportEntries + kTail);
    QCOMPARE(top.disabled, disabled);
    // Each look at a submenu opens the whole menu anew. Nothing is chosen, so the selection holds
    // for the next look.
    QCOMPARE(menu("AutoDJ Weight").checked, weightTicked);
    QCOMPARE(menu("AutoDJ Weight").entries,
             QStringList({"0 — Never Play", "10 — Very Low", "25 — Low", "50 — Normal", "75 — High", "100 — Max",
                          "Vote Up  (+10)", "Vote Down  (-10)"}));
    const ModalDriver::Menu rate = menu("Rate");
    QCOMPARE(rate.entries, QStringList({"No Rating", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    // One rating can be ticked for one track alone. For several rows none is expected, whatever
    // the case says.
    QCOMPARE(rate.checked, selected == 1 ? ratingTicked : QStringList());
    // Playlists by name; the categories in the library's order.
    const ModalDriver::Menu lists = menu("Add to Playlist");
    // A sorted copy, so {"Night", "Morning"} is expected as "Morning", "Night". The unsaved
    // current playlist always follows the saved ones.
    QStringList sorted = playlists;
    sorted.sort();
    if (playlists.isEmpty()) {
        QCOMPARE(lists.entries, QStringList({"(No playlists — create one first)", "Current Playlist (unsaved)"}));
        QCOMPARE(lists.disabled, QStringList{"(No playlists — create one first)"});
    } else {
        QCOMPARE(lists.entries, sorted + QStringList{"Current Playlist (unsaved)"});
    }
    const ModalDriver::Menu cats = menu("📂  Assign to Category");
    // Read from the library and not from the case, since the order is the library's choice.
    QStringList expectedCategories;
    for (const LibraryCategory& c : library_->libraryCategories()) expectedCategories << QString::fromStdString(c.name);
    if (categories.isEmpty())
        QCOMPARE(cats.disabled, QStringList{"(No categories — open Library popout to create)"});
    else
        QCOMPARE(cats.entries, expectedCategories);
}

// Rating, weight, votes, a saved playlist and a category, each for two
// selected tracks, reach the library; the views follow.
void MainWindowLibraryTest::entriesReachTheLibrary() {
    // C is left out of the selections for rating and weight, to show that they change the selected
    // rows and no others.
    const int64_t a = addTrack("A"), b = addTrack("B"), c = addTrack("C");
    const int64_t list = library_->createPlaylist("Night", "");
    const int64_t jingles = library_->addLibraryCategory("Overnight", "Custom", "#ff0000", 0);
    // The category was added directly to the library, so the tree does not show it until it is
    // rebuilt. The counts below are read from that tree.
    browser_->categoryPanel()->rebuildTree();
    QVERIFY(showActive(*window_));
    select({a, b});

    QVERIFY(choose({"Rate", "★★★"}));
    QCOMPARE(message(), QString("Rated ★★★"));
    QCOMPARE(library_->trackById(a).rating, 3);
    QCOMPARE(library_->trackById(b).rating, 3);
    QCOMPARE(library_->trackById(c).rating, 0);
    // Selected again after each change, because the change reloads the table and a reload ends the
    // selection.
    select({a, b});
    QVERIFY(choose({"Rate", "No Rating"}));
    QCOMPARE(message(), QString("Rating cleared"));
    QCOMPARE(library_->trackById(a).rating + library_->trackById(b).rating, 0);

    select({a, b});
    QVERIFY(choose({"AutoDJ Weight", "25 — Low"}));
    QCOMPARE(message(), QString("AutoDJ weight set to 25"));
    QCOMPARE(library_->trackById(b).autodj_weight, 25);
    select({a, b});
    // A vote moves each track from its own weight: 25 + 10 = 35, and the vote down below brings it
    // back to 25.
    QVERIFY(choose({"AutoDJ Weight", "Vote Up  (+10)"}));
    QCOMPARE(library_->trackById(a).autodj_weight, 35);
    QCOMPARE(library_->trackById(b).autodj_weight, 35);
    select({a, b});
    QVERIFY(choose({"AutoDJ Weight", "Vote Down  (-10)"}));
    QCOMPARE(library_->trackById(a).autodj_weight, 25);
    // The table shows what the library holds.
    select({a});
    // Read through the menu, whose ticks come from the table's rows. A table left as it was before
    // the votes would fail here.
    QCOMPARE(menu("AutoDJ Weight").checked, QStringList{"25 — Low"});

    select({a, b});
    QVERIFY(choose({"Add to Playlist", "Night"}));
    QCOMPARE(message(), QString("Added 2 track(s) to playlist"));
    QCOMPARE(library_->playlistTracks(list).size(), size_t(2));

    // Assigning raises the category's count in the tree.
    const auto countShown = [&] {
        // The item is searched for on every call and not kept, as a rebuilt tree may have replaced
        // it. The match is by prefix because the count is part of the text, as in "Overnight
        // (2)".
        QTreeWidget* tree = browser_->categoryPanel()->tree();
        for (QTreeWidgetItem* item : tree->findItems("Overnight", Qt::MatchStartsWith | Qt::MatchRecursive))
            return item->text(0);
        // No such item gives an empty text, which fails the comparison instead of crashing.
        return QString();
    };
    QCOMPARE(countShown(), QString("Overnight  (0)"));
    select({a, b});
    QVERIFY(choose({"📂  Assign to Category", "Overnight"}));
    QCOMPARE(message(), QString("Assigned 2 track(s) to category"));
    QCOMPARE(countShown(), QString("Overnight  (2)"));
    QCOMPARE(library_->tracksInCategory(jingles, "").size(), size_t(2));

    select({c});
    QVERIFY(choose({"Add to Playlist", "Current Playlist (unsaved)"}));
    // "Current Playlist (unsaved)" is the queue, so the track arrives there and not in a saved
    // list.
    QCOMPARE(queueIds(), QStringList{QString::number(c)});

    // The file manager gets the absolute path; a desktop that takes nothing
    // is said so.
    RecordingLauncher launcher;
    select({c});
    QVERIFY(choose({"Show in File Manager"}));
    QCOMPARE(launcher.revealed, QStringList{QString::fromStdString(library_->trackById(c).file_path)});
    // From here on the launcher refuses. The track is the same one, so the first path recorded is
    // also the one the message must name.
    launcher.accepts = false;
    select({c});
    QVERIFY(choose({"Show in File Manager"}));
    QCOMPARE(message(), QString("Cannot show file: %1").arg(launcher.revealed.value(0)));
}

// No keeps everything; Yes removes the rows, keeps the files and the queue.
void MainWindowLibraryTest::removeFromLibrary() {
    QString pathA, pathB;
    const int64_t a = addTrack("A", "Band", "", &pathA), b = addTrack("B", "Band", "", &pathB);
    addTrack("C");
    const int64_t list = library_->createPlaylist("Night", "");
    library_->addTrackToPlaylist(list, a, -1);
    // The same track goes into a saved playlist and into the queue, as the two behave differently
    // when it is removed.
    window_->addDroppedTrackIdsToQueue(QByteArray::number(a));
    QVERIFY(showActive(*window_));
    ScriptedPrompts prompts;
    // The answer is laid down before the entry is chosen, since the question comes up and is
    // answered inside choose().
    prompts.answer(QMessageBox::No);
    select({a, b});
    QVERIFY(choose({"Remove from Library"}));
    QCOMPARE(prompts.calls().value(0).title, QString("Remove from Library"));
    QCOMPARE(prompts.calls().value(0).text,
             QString("Remove 2 track(s) from the library?\n\nThe audio files will not be deleted."));
    // Both are counted, since the library and the table could each be wrong alone.
    QCOMPARE(library_->trackCount(), 3);
    QCOMPARE(model_->rowCount(), 3);

    prompts.answer(QMessageBox::Yes);
    select({a, b});
    QVERIFY(choose({"Remove from Library"}));
    QCOMPARE(message(), QString("Removed 2 track(s) from library"));
    QCOMPARE(library_->trackCount(), 1);
    QCOMPARE(model_->rowCount(), 1);
    QVERIFY(QFile::exists(pathA) && QFile::exists(pathB));
    // The saved playlist loses the track along with the library row, while the queue keeps its
    // entry.
    QVERIFY(library_->playlistTracks(list).empty());
    QCOMPARE(queueIds(), QStringList{QString::number(a)});
}

// The first selected row's cover and facts; an empty selection clears the
// panel and keeps the cover.
void MainWindowLibraryTest::selectionShowsArtAndIntel() {
    QString path;
    const int64_t covered = addTrack("Covered", "Red Band", "", &path);
    QImage red(64, 64, QImage::Format_RGB32);
    // One plain colour, so that a single pixel in the middle is enough to tell the cover from the
    // placeholder.
    red.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(red.save(&buffer, "JPEG"));
    TrackTags tags;
    // Read first and then written back whole, so that the picture is added to the tags the file
    // already has.
    QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
    tags.art.assign(jpeg.begin(), jpeg.end());
    tags.art_mime = "image/jpeg";
    // The picture goes into the file after its library row was made, so a cover that appears must
    // have come from the file.
    QVERIFY(TagIO().writeTagsAndPicture(path.toStdString(), tags));
    // Stored with an empty title, for the last check.
    const int64_t untitled = addTrack("", "Nobody");
    QVERIFY(showActive(*window_));
    auto* panel = window_->findChild<TrackIntelPanel*>();
    auto* art = window_->findChild<AlbumArtWidget*>();
    // Grabs the widget anew on each call, so the wait below sees the picture change.
    const auto centre = [&] {
        const QImage shot = art->grab().toImage();
        return pixel(shot, shot.width() / 2, shot.height() / 2);
    };

    select({covered});
    QVERIFY(texts(*panel).join('\n').contains("Covered"));
    // Decoded off the window's thread: the cover follows the placeholder.
    QVERIFY2(waitUntil([&] { return centre().red() > 200 && centre().green() < 80; }), qPrintable(centre().name()));
    select({});
    QVERIFY(!texts(*panel).join('\n').contains("Covered"));
    // The texts are gone but the cover is still red, so the two react differently to an empty
    // selection.
    QVERIFY(centre().red() > 200);
    // Without a title the path stands for it.
    select({untitled});
    // This path ends in "2-.mp3", as the title is empty and the track is the second one added
    // here, or a higher number after earlier tests.
    QVERIFY(texts(*panel).join('\n').contains(QString::fromStdString(library_->trackById(untitled).file_path)));
}

// A double-click replaces a queue of ten with the track, which plays and
// reaches the device; Play Now does the same from the menu.
void MainWindowLibraryTest::doubleClickReplacesTheQueueAndPlays() {
    std::vector<int64_t> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(addTrack(QString("Q%1").arg(i)));
    // The form of a drop: decimal ids, each ended by a line break.
    QByteArray drop;
    for (int64_t id : ten) drop += QByteArray::number(id) + "\n";
    window_->addDroppedTrackIdsToQueue(drop);
    const int64_t song = addTrack("Song");
    select({song});
    // Set up before playback starts, so that an early end cannot be missed.
    QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
    // Marks the place in the device's capture from which this playback is read, leaving out
    // whatever was captured earlier.
    const qint64 mark = AlsaCapture::mark();
    // The signal carries an index of the table, hence of the proxy, and the window has to map it
    // itself.
    emit browser_->trackDoubleClicked(table_->selectionModel()->selectedRows(0).first());
    QCOMPARE(queueIds(), QStringList{QString::number(song)});
    QCOMPARE(engine_->state(), PlayerState::Playing);
    QCOMPARE(engine_->currentPath().toStdString(), library_->trackById(song).file_path);
    QVERIFY(waitForTrackEnd(*engine_, ends, 1, 10000));
    // Stopped before the samples are read, so the capture no longer grows.
    engine_->stop();
    const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    // 20,000 interleaved samples are 10,000 stereo frames, nearly a quarter of a second of the
    // half-second tone.
    QVERIFY(heard.size() > 2 * 10000);
    // Leaves out the first 4,000 samples, about 45 ms, and measures up to 20,000 after them, which
    // keeps the start of the file out of the result.
    const ToneStats stats = analyseTone(heard.mid(4000, 20000), 2, 44100);
    // Five percent of 440 Hz is 22 Hz, so anything between 418 and 462 Hz passes.
    QVERIFY2(qAbs(stats.frequency - 440.0) < 440.0 * 0.05, qPrintable(QString::number(stats.frequency)));

    QVERIFY(showActive(*window_));
    // A track from the middle of the first ten, which is no longer in the queue.
    select({ten[3]});
    QVERIFY(choose({"▶  Play Now"}));
    QCOMPARE(queueIds(), QStringList{QString::number(ten[3])});
    QCOMPARE(engine_->state(), PlayerState::Playing);
    engine_->stop();
}

// Escape is the window's Stop, but not while the user types a search: the
// key is the search box's there, and the music plays on.
void MainWindowLibraryTest::escapeInTheSearchKeepsPlaying() {
    AudioSpec spec;
    spec.fileName = "long.wav";
    // A minute long, so that a stop seen in the test cannot be the file reaching its end. The
    // half-second tone could run out while the keys are typed.
    spec.seconds = 60;
    const QString path = Fixtures::generate(files_, spec);
    QVERIFY(!path.isEmpty());
    QVERIFY(addTrack("Song") > 0);  // a row, so the table shows
    window_->centralWidget()->findChild<QTabWidget*>()->setCurrentWidget(browser_);
    QVERIFY(showActive(*window_));
    QLineEdit* search = nullptr;
    // The browser may hold several line edits, and the placeholder text picks the search box.
    for (QLineEdit* edit : browser_->findChildren<QLineEdit*>())
        if (edit->placeholderText() == "Search library...") search = edit;
    QVERIFY(search);
    // Played by the engine directly, as the queue has no part in this test.
    QVERIFY(engine_->playFile(path));

    search->setFocus();
    // Focus arrives through the event loop. A key sent before that would not test the case meant.
    QVERIFY(waitUntil([&] { return search->hasFocus(); }));
    QTest::keyClicks(search, "Song");
    QTest::keyClick(search, Qt::Key_Escape);
    QCOMPARE(engine_->state(), PlayerState::Playing);

    // Outside a text entry the key still stops.
    table_->setFocus();
    QVERIFY(waitUntil([&] { return table_->hasFocus(); }));
    QTest::keyClick(table_, Qt::Key_Escape);
    QCOMPARE(engine_->state(), PlayerState::Stopped);
}

// "⊕  Add to Queue" while a stream plays and AutoDJ runs: the stream stops
// and is forgotten, AutoDJ goes off, the rows come in one batch.
void MainWindowLibraryTest::addToQueueLeavesStreamAndAutoDj() {
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(addTrack(QString("T%1").arg(i), QString("Artist %1").arg(i)));
    auto* autodj = window_->findChild<AutoDjEngine*>();
    autodj->setEnabled(true);
    QVERIFY(autodj->isEnabled());
    // No server has to answer at this address: the engine counts as playing a stream as soon as it
    // is loaded, and that is all the test needs.
    engine_->loadStream("http://127.0.0.1:1/stream");
    QVERIFY(engine_->isStream());
    QVERIFY(showActive(*window_));
    // Watched from this point, so that changes made during the setup are not counted.
    QSignalSpy changed(queue_, &PlaylistModel::playlistChanged);
    select({ids[1], ids[2], ids[3]});
    QVERIFY(choose({"⊕  Add to Queue"}));
    QCOMPARE(message(), QString("Added 3 track(s) to queue"));
    QVERIFY(!engine_->isStream());
    QVERIFY(engine_->streamUrl().isEmpty());
    QVERIFY(!autodj->isEnabled());
    // Three rows but one signal, which is the proof that they came as a batch.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(queue_->rowCount(), 3);
    // Whole records: nothing left to complete.
    QVERIFY(!queue_->isIncomplete(0));
    QVERIFY(dock(*window_, "QueueDock")->isVisible());
}

void MainWindowLibraryTest::categoryToQueueAndPlaylist() {
    // Added with the later artist first, so that the order expected below cannot be the order of
    // adding.
    const int64_t a = addTrack("A", "Zed"), b = addTrack("B", "Abba");
    const int64_t full = library_->addLibraryCategory("Full", "Custom", "#ff0000", 0);
    const int64_t empty = library_->addLibraryCategory("Empty", "Custom", "#ff0000", 0);
    library_->assignTrackCategory(a, full);
    library_->assignTrackCategory(b, full);
    auto* panel = window_->findChild<PlaylistLibraryWidget*>();

    // An empty category is not an error when it goes to the queue: the message reports zero
    // tracks. For a playlist it is refused, and no empty playlist is made.
    emit browser_->addAllToQueueRequested(empty);
    QCOMPARE(message(), QString("Added 0 track(s) from category to queue"));
    emit browser_->addAllToQueueRequested(full);
    QCOMPARE(message(), QString("Added 2 track(s) from category to queue"));
    // By artist, then album and track number.
    QCOMPARE(queueIds(), QStringList({QString::number(b), QString::number(a)}));

    emit browser_->createPlaylistFromCategoryRequested(empty, "Empty");
    QCOMPARE(message(), QString("Category has no tracks."));
    QVERIFY(library_->playlists().empty());
    emit browser_->createPlaylistFromCategoryRequested(full, "Full Mix");
    QCOMPARE(message(), QString("Created playlist \"Full Mix\" with 2 tracks"));
    QCOMPARE(library_->playlists().size(), size_t(1));
    QCOMPARE(library_->playlistTracks(library_->playlists()[0].id).size(), size_t(2));
    // The playlist panel has taken in the new list without being asked to.
    QCOMPARE(panel->list()->count(), 1);

    // A negative id: nothing, not even a message.
    window_->statusBar()->clearMessage();
    emit browser_->addAllToQueueRequested(-3);
    emit browser_->createPlaylistFromCategoryRequested(-3, "Nope");
    QCOMPARE(message(), QString());
    QCOMPARE(queue_->rowCount(), 2);

    // A playlist the library cannot create is said so, and nothing is added.
    QVERIFY(execOnFile(QString::fromStdString(library_->path()),
                       "CREATE TRIGGER no_lists BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    // The trigger in the file makes each new playlist row fail while the rest of the library still
    // works. The count stays at the one made earlier.
    emit browser_->createPlaylistFromCategoryRequested(full, "Refused");
    QCOMPARE(message(), QString("Failed to create playlist \"Refused\""));
    QCOMPARE(library_->playlists().size(), size_t(1));
}

void MainWindowLibraryTest::editTags() {
    const int64_t a = addTrack("Before");
    QVERIFY(showActive(*window_));
    select({});
    // An editor opened here would be modal with no driver to answer it, so simply getting past
    // this line is the check.
    window_->onEditTags();  // nothing selected: no editor
    select({a});
    // This driver waits for the editor, while the one inside choose() works the menu. It has to
    // exist first, as the editor opens before choose() returns.
    ModalDriver editor([](QDialog* d) { saveTitle(d, "After"); });
    QVERIFY(choose({"Edit Tags..."}));
    QVERIFY(editor.done());
    QCOMPARE(message(), QString("Tags updated"));
    QCOMPARE(library_->trackById(a).title, std::string("After"));
    QCOMPARE(QString::fromStdString(model_->trackAt(0).title), QString("After"));
}

// Opened on an empty selection from the Library menu; a title and a genre
// saved there reach the library row, the table and its search on close.
void MainWindowLibraryTest::tagManager() {
    entry(menuTitled(*window_, "&Library"), "🏷  &Tag Manager...")->trigger();
    auto* empty = window_->findChild<TagManagerDialog*>();
    QVERIFY(empty && empty->isVisible());
    QCOMPARE(empty->table()->rowCount(), 0);
    QVERIFY(empty->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(empty->close());
    QCOMPARE(message(), QString("Tag Manager closed — library refreshed"));
    // Deletion on close happens later, in the event loop. The old manager must be gone before the
    // next one is looked up by type, or the search could return the wrong one.
    QTRY_VERIFY(!window_->findChild<TagManagerDialog*>());

    const int64_t a = addTrack("Old Title");
    addTrack("Other");
    select({a});
    entry(menuTitled(*window_, "&View"), "Tag Manager &Pro...")->trigger();
    auto* manager = window_->findChild<TagManagerDialog*>();
    QVERIFY(manager);
    // One row for the selected track, though the library holds two.
    QCOMPARE(manager->table()->rowCount(), 1);
    manager->table()->item(0, ColTitle)->setText("Fresh Title");
    manager->table()->item(0, ColGenre)->setText("Polka");
    // Listens before the save starts. The save ends with a signal, so its end has to be waited for
    // before the manager closes.
    QSignalSpy saved(manager, &TagManagerDialog::saveAllFinished);
    manager->onSaveAll();
    QVERIFY(saved.wait(30000));
    QVERIFY(manager->close());
    QCOMPARE(library_->trackById(a).title, std::string("Fresh Title"));
    QCOMPARE(library_->trackById(a).genre, std::string("Polka"));
    QCOMPARE(message(), QString("Tag Manager closed — library refreshed"));
    // The search is the model's own filter, so this shows that the new title is in what it
    // searches.
    model_->setFilterText("Fresh");
    QCOMPARE(model_->rowCount(), 1);
    QCOMPARE(QString::fromStdString(model_->trackAt(0).genre), QString("Polka"));
}

// Closing the window runs an open tag manager's guard: Cancel keeps both
// open; Discard lets both close.
void MainWindowLibraryTest::tagManagerCloseGuard() {
    const int64_t a = addTrack("Guarded");
    QVERIFY(showActive(*window_));
    select({a});
    window_->onTagManager();
    // A QPointer turns null when the dialog is destroyed, so the checks below can tell a deleted
    // manager from a hidden one.
    QPointer<TagManagerDialog> manager = window_->findChild<TagManagerDialog*>();
    QVERIFY(manager);
    manager->table()->item(0, ColTitle)->setText("Unsaved");
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Cancel);
    // One refusal by the manager is enough to stop the window from closing.
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QVERIFY(manager && manager->isVisible());
    QCOMPARE(prompts.calls().value(0).title, QString("Unsaved Changes"));
    prompts.answer(QMessageBox::Discard);
    QVERIFY(window_->close());
    QTRY_VERIFY(!manager);
    // Discard means that the typed title never reached the library.
    QCOMPARE(library_->trackById(a).title, std::string("Guarded"));
}

void MainWindowLibraryTest::intelColumn_data() {
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("ai");  // a back-end configured, on a scripted server
    QTest::addColumn<int>("column");
    // Empty means that a click must do nothing: no dialog and no message.
    QTest::addColumn<QString>("opened");  // the dialog's title, or the status message
    QTest::newRow("saved reports, no AI") << 1 << false << 0 << "Artist Intel — Band";
    QTest::newRow("no reports, AI") << 0 << true << 0 << "Generating Artist Intel — Band";
    QTest::newRow("no reports, no AI") << 0 << false << 0 << "Configure AI backend in Preferences first";
    // Both a report and a back-end are there, so the column alone keeps the click from opening
    // anything.
    QTest::newRow("another column") << 1 << true << 2 << "";
}

void MainWindowLibraryTest::intelColumn() {
    QFETCH(int, reports);
    QFETCH(bool, ai);
    QFETCH(int, column);
    QFETCH(QString, opened);
    // Declared before the dialogs are opened and destroyed after they are deleted, so a dialog
    // does not lose its server while it is working.
    std::unique_ptr<ScriptedChatServer> chat;
    if (ai) {
        chat = std::make_unique<ScriptedChatServer>(ChatWire::Anthropic);
        library_->setSetting("ai/backend", "2");
        library_->setSetting("ai/anthropic_key", "sk-test");
        // The settings were written straight to the library and take effect once the window loads
        // them.
        window_->loadAppSettings();
        // Both addresses point at the scripted server, so that generating a report does not go out
        // to the real service.
        window_->findChild<AiService*>()->setServiceBaseUrls(chat->baseUrl(), chat->baseUrl());
    }
    addTrack("Song", "Band");
    addTrack("Untitled artist", "");
    for (int i = 0; i < reports; ++i) {
        ArtistIntelProfile profile;
        profile.artist_name = "Band";
        profile.profile_text = "Saved";
        library_->saveArtistIntel(profile);
    }
    model_->refresh();
    window_->statusBar()->clearMessage();
    // Clicks the column in every row, so the track without an artist gets its turn too, whatever
    // the sort order.
    for (int row = 0; row < proxy_->rowCount(); ++row) emit table_->clicked(proxy_->index(row, column));
    const QList<ArtistIntelDialog*> dialogs = window_->findChildren<ArtistIntelDialog*>();
    if (opened.isEmpty()) {
        QVERIFY(dialogs.isEmpty());
        QCOMPARE(message(), QString());
    } else if (opened.startsWith("Configure")) {
        QVERIFY(dialogs.isEmpty());
        QCOMPARE(message(), opened);
    } else {
        // One dialog: the track without an artist opens nothing.
        QCOMPARE(dialogs.size(), 1);
        // Compared by its beginning, as the title may go on after the artist's name.
        QVERIFY(dialogs[0]->windowTitle().startsWith(opened));
        QVERIFY(dialogs[0]->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!dialogs[0]->isModal());
    }
    // Deletion on close does not apply to a dialog that is never closed, so they are removed here,
    // before the window and the scripted server go.
    for (ArtistIntelDialog* d : dialogs) delete d;
}

// Two files of one folder and one of another: one scan of both folders.
// The folder dialog keeps links as they are; a busy library says no.
void MainWindowLibraryTest::addFilesAndFolders() {
    window_->centralWidget()->findChild<QTabWidget*>()->setCurrentWidget(browser_);
    window_->show();
    const QString one = TestEnvironment::makeDir(files_ + "-one"), two = TestEnvironment::makeDir(files_ + "-two");
    // Three files are chosen out of the four that are put in the two folders.
    QStringList chosen;
    for (const QString& path : {one + "/a.mp3", one + "/b.mp3", two + "/c.mp3"}) {
        QVERIFY(QFile::copy(master_, path));
        chosen << path;
    }
    QVERIFY(QFile::copy(master_, two + "/unchosen.mp3"));
    ScriptedPrompts prompts;
    prompts.answer(chosen);
    // Both spies stay for the whole test. The counts waited for below, 1, 2 and 3, are therefore
    // running totals.
    QSignalSpy started(library_, &MediaLibrary::scanStarted);
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    emit browser_->addFilesToLibraryRequested();
    QCOMPARE(message(), QString("Scanning 3 file(s)..."));
    QCOMPARE(prompts.calls().value(0).title, QString("Add Files to Library"));
    QVERIFY(waitForCount(finished, 1, 20000));
    // One start for two folders: the folders went into a single scan, not one after the other.
    QCOMPARE(started.count(), 1);
    // Two files in each folder make four, so "unchosen.mp3" is in the library as well.
    QCOMPARE(library_->trackCount(), 4);  // the whole folders
    QCOMPARE(model_->rowCount(), 4);

    // A request while a scan runs is refused and said so.
    const QString three = TestEnvironment::makeDir(files_ + "-three");
    QVERIFY(QFile::copy(master_, three + "/d.mp3"));
    library_->startScan({two.toStdString()}, {"mp3"});
    QVERIFY(library_->isScanning());
    // The folder is asked for even though a scan is running. The refusal comes after the choice.
    prompts.answer(three);
    emit browser_->addFolderToLibraryRequested();
    QCOMPARE(message(), QString("Cannot scan now — a library scan is running or the library is not open"));
    QVERIFY(waitForCount(finished, 2, 20000));
    // Scanning a folder again adds no second rows for its files, and "d.mp3" from the refused
    // request is not there.
    QCOMPARE(library_->trackCount(), 4);

    // The refused request used up the earlier answer, so the dialog needs a new one.
    prompts.answer(three);
    emit browser_->addFolderToLibraryRequested();
    QCOMPARE(message(), QString("Scanning %1...").arg(three));
    QCOMPARE(prompts.calls().last().options, int(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
    QCOMPARE(prompts.calls().last().title, QString("Add Folder to Library"));
    QVERIFY(waitForCount(finished, 3, 20000));
    // Four from before and the one in the third folder.
    QCOMPARE(library_->trackCount(), 5);
}

// Stores an odd width and a hidden column, closes the window and reads them from a second window
// on the same home. The engine stays the same throughout.
void MainWindowLibraryTest::headerStateSurvivesRestart() {
    QHeaderView* header = table_->horizontalHeader();
    header->resizeSection(2, 333);
    header->hideSection(4);
    QVERIFY(showActive(*window_));
    QVERIFY(window_->close());
    // After this, `header` and the members that point into the window are dangling. open() sets
    // the members anew.
    window_.reset();
    open();
    QHeaderView* again = table_->horizontalHeader();
    QCOMPARE(again->sectionSize(2), 333);
    QVERIFY(again->isSectionHidden(4));
}

// The text is both the name of the case and its switch: badInput() branches on how it begins and
// ends, so a reworded case can land in another branch.
void MainWindowLibraryTest::badInput_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("gone: double-click") << "gone: double-click";
    QTest::newRow("broken: double-click") << "broken: double-click";
    QTest::newRow("gone: Play Now") << "gone: Play Now";
    QTest::newRow("gone: reveal") << "gone: reveal";
    QTest::newRow("gone: tag edits") << "gone: tag edits";
    QTest::newRow("10,000 rows") << "10,000 rows";
    QTest::newRow("playlist deleted meanwhile") << "playlist deleted meanwhile";
    QTest::newRow("category deleted meanwhile") << "category deleted meanwhile";
    QTest::newRow("track removed under the editor") << "track removed under the editor";
}

void MainWindowLibraryTest::badInput() {
    QFETCH(QString, input);
    QString path;
    const int64_t kept = addTrack("Kept");
    const int64_t a = addTrack("Gone", "Band", "", &path);
    QVERIFY(showActive(*window_));
    RecordingLauncher launcher;
    ScriptedPrompts prompts;

    if (input.startsWith("gone") || input.startsWith("broken")) {
        // A file that plays, then the selected one's file deleted.
        window_->addDroppedTrackIdsToQueue(QByteArray::number(kept));
        // Starts the kept track, so that there is something playing which a failed request could
        // disturb.
        window_->onQueueDoubleClick(0);
        const QString playing = engine_->currentPath();
        QVERIFY(QFile::remove(path));
        // The file is there again under the same name but holds no audio, so a check for existence
        // alone would let it through.
        if (input.startsWith("broken"))
            QVERIFY(!Fixtures::writeBytes(files_, QFileInfo(path).fileName(), "ID3junk").isEmpty());
        select({a});
        if (input.endsWith("double-click")) {
            emit browser_->trackDoubleClicked(table_->selectionModel()->selectedRows(0).first());
        } else if (input.endsWith("Play Now")) {
            QVERIFY(choose({"▶  Play Now"}));
        } else if (input.endsWith("reveal")) {
            QVERIFY(choose({"Show in File Manager"}));
            QCOMPARE(message(), QString("File not found: %1").arg(path));
            QVERIFY(launcher.revealed.isEmpty());
            // Left here because the checks further down are about a failed playback.
            return;
        } else {
            ModalDriver editor([](QDialog* d) { saveTitle(d, "Never written"); });
            QVERIFY(choose({"Edit Tags..."}));
            QVERIFY(editor.done());
            // The warning arrives after the editor has closed, so it is waited for.
            QTRY_COMPARE(prompts.kinds(), QStringList{"warning"});
            QVERIFY(prompts.calls()[0].text.contains(path));
            // The save failed on the file, so the library keeps the old title too and the two do
            // not drift apart.
            QCOMPARE(library_->trackById(a).title, std::string("Gone"));
            return;
        }
        // Nothing changed but the message naming the file.
        QCOMPARE(message(), QString("Cannot play file: %1").arg(path));
        // The engine's own load of a broken file has ended what played.
        if (input.startsWith("gone")) QCOMPARE(engine_->currentPath(), playing);
        // The failed request must not have replaced the queue, as a successful Play Now would.
        QCOMPARE(queueIds(), QStringList{QString::number(kept)});
        engine_->stop();
        return;
    }

    if (input == "10,000 rows") {
        {
            TrackTags tags;
            TagIO().readTags(path.toStdString(), tags, false);
            // Groups the 10,000 inserts into one transaction. It ends with the block, before the
            // model reads the rows.
            LibraryTransaction batch(*library_);
            for (int i = 0; i < 10000; ++i) {
                // No such files are created. The rows share the tags of one real file and differ
                // in their path, which is enough for edits of the library alone.
                tags.file_path = QString("%1/many-%2.mp3").arg(files_).arg(i).toStdString();
                library_->addTrack(tags);
            }
        }
        model_->refresh();
        const int64_t category = library_->addLibraryCategory("Many", "Custom", "#ff0000", 0);
        table_->selectAll();
        // The batch and the two tracks added at the start: 10,002 rows. The messages below must
        // name the full number.
        const int rows = model_->rowCount();
        // The window's slots are called directly here and below, without going through the menu.
        window_->setSelectionAutoDjWeight(75);
        QCOMPARE(message(), QString("AutoDJ weight set to 75"));
        // Each reload of the table ends the selection.
        table_->selectAll();
        window_->onSetRating(5);
        table_->selectAll();
        window_->assignSelectionToCategory(category);
        QCOMPARE(message(), QString("Assigned %1 track(s) to category").arg(rows));
        QCOMPARE(library_->tracksInCategory(category, "").size(), size_t(rows));
        // One of the two early tracks stands for the rest, as it was selected along with the
        // batch.
        QCOMPARE(library_->trackById(kept).autodj_weight, 75);
        QCOMPARE(library_->trackById(kept).rating, 5);
        table_->selectAll();
        prompts.answer(QMessageBox::Yes);
        window_->onRemoveFromLibrary();
        QCOMPARE(message(), QString("Removed %1 track(s) from library").arg(rows));
        QCOMPARE(library_->trackCount(), 0);
        QCOMPARE(model_->rowCount(), 0);
        // The empty page is shown in place of the table.
        QCOMPARE(browser_->findChild<QStackedWidget*>()->currentIndex(), 1);
        return;
    }

    select({a, kept});
    if (input == "playlist deleted meanwhile") {
        // Created and then deleted, which gives an id that was once valid, like one taken from a
        // menu opened before the deletion.
        const int64_t list = library_->createPlaylist("Gone soon", "");
        library_->deletePlaylist(list);
        window_->addLibrarySelectionToPlaylist(list);
        QCOMPARE(message(), QString("Playlist no longer exists"));
        QVERIFY(library_->playlists().empty());
    } else if (input == "category deleted meanwhile") {
        const int64_t category = library_->addLibraryCategory("Gone soon", "Custom", "#ff0000", 0);
        library_->deleteLibraryCategory(category);
        window_->assignSelectionToCategory(category);
        QCOMPARE(message(), QString("Category no longer exists"));
    } else {
        // Narrows the selection to the track that is about to vanish.
        select({a});
        // Runs while the editor is open: the row is deleted first and the title saved after that.
        ModalDriver editor([this, a](QDialog* d) {
            library_->deleteTrack(a);
            saveTitle(d, "Removed meanwhile");
        });
        window_->onEditTags();
        QVERIFY(editor.done());
        // An unknown id gives a record whose own id is 0, so the save has not brought the row
        // back.
        QCOMPARE(library_->trackById(a).id, int64_t(0));
        QVERIFY(prompts.calls().isEmpty());
    }
}

// A library file that is not a database: the tab shows its empty page, no
// menu comes, the slots do nothing and the file stays as it was.
void MainWindowLibraryTest::closedLibrary() {
    // The old window has to let go of the library file before it is replaced.
    window_.reset();
    const QString file = QString::fromLocal8Bit(qgetenv("QUILLON_HOME")) + "/library.db";
    QFile::remove(file);
    QFile garbage(file);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 4,096 bytes of text without a database header, which SQLite refuses to read.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    open();
    QVERIFY(!library_->isOpen());
    QVERIFY(showActive(*window_));
    QCOMPARE(browser_->findChild<QStackedWidget*>()->currentIndex(), 1);
    // Starts as true, so that the false expected below must have come from menu().
    bool shown = true;
    menu(QString(), &shown);
    QVERIFY(!shown);
    ScriptedPrompts prompts;
    // The single answer is for the folder dialog, which comes up even though the library is
    // closed.
    prompts.answer(files_);
    window_->addFolderToLibrary();
    QCOMPARE(message(), QString("Cannot scan now — a library scan is running or the library is not open"));
    // No menu comes up here, so these slots are called directly. Each has to cope with a closed
    // library and an empty selection.
    window_->onCategoryAddAllToQueue(1);
    window_->onCreatePlaylistFromCategory(1, "X");
    window_->onRemoveFromLibrary();
    window_->onArtistIntel();
    window_->onGenerateArtistIntel();
    window_->onPlayNow();
    window_->onShowInFinder();
    window_->setSelectionAutoDjWeight(10);
    // The folder dialog is the one prompt recorded, so the slot for removal did not ask its
    // question either.
    QCOMPARE(prompts.kinds(), QStringList{"dir"});
    // The size is what is compared. A library that had made itself a new file in this place would
    // show here.
    QCOMPARE(QFileInfo(file).size(), qint64(4096));
}

// Supplies the program's entry point. The class is declared in a source file and uses Q_OBJECT, so
// the generated code has to be included after it.
QLN_TEST_MAIN(MainWindowLibraryTest)
#include "MainWindowLibraryTest.moc"
