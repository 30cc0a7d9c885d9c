// The window's queue: drops, the list's three modes, its menu, the saves,
// carts, imports, the stream display and the scan messages. Offscreen, on
// the real engine, library file and models.
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/CartButton.h"
#include "broadcast/CartWall.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "broadcast/EventScheduler.h"
#include "library/AutoDjEngine.h"
#include "library/widgets/LibrarySettingsDialog.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/PlaylistReader.h"
#include "library/TrackTags.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"

using namespace qln;
using namespace qln::test;

// Every test drives a real MainWindow: a drop payload, a chosen menu entry, a direct slot call or
// an emitted signal goes in, and the result is read back from the playlist model, the visible list
// rows and the status bar. Helpers put tracks into the window's own library, so that the ids they
// return can be dropped on the queue. Where a prompt, menu or launcher is involved, its test
// double is created before the call that needs it.
class MainWindowQueueTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init() and cleanup() around each test function and again around each of its data
    // rows, so no row sees the queue or window of the one before.
    void init();
    void cleanup();

    // QtTest pairs a function with its rows by the _data suffix. Renaming one of the two alone
    // leaves QFETCH without data.
    void dropPayloads_data();
    void dropPayloads();
    void playlistRows();
    void menuEntries_data();
    void menuEntries();
    void moves_data();
    void moves();
    void saves();
    void saveFormatFollowsName_data();
    void saveFormatFollowsName();
    void saveIntoReadOnlyFolder();
    void cartTitle();
    void cartWallRequests();
    void scheduledPlaylistStarts();
    void importPlaylist();
    void importBadFiles_data();
    void importBadFiles();
    void streamStateTexts();
    void stationPageSchemes_data();
    void stationPageSchemes();
    void scanMessages();
    void scanFromTheWindow();
    void forceReadTags();
    void revealQueueTrack_data();
    void revealQueueTrack();
    void autoDjRows_data();
    void autoDjRows();
    void autoDjRowsAreNotPlaylistRows();

private:
    int64_t addTrack(const QString& title, const QString& artist = QString());
    // A short generated tone in the test folder, stored in the library.
    QString addTone(const QString& fileName, int64_t* id = nullptr, double seconds = 0.2);
    QString writeM3u(const QString& name, const QStringList& entries);
    QString message() const { return window_->statusBar()->currentMessage(); }
    QStringList rows() const;
    // AutoDJ switched on with its draws always taking the first eligible
    // track, one artist after another.
    // With readFirst, AutoDJ has read the library before it is switched on,
    // so that it draws at once.
    AutoDjEngine* startAutoDj(bool readFirst = true);

    // Declared before window_, so that even without cleanup() the window, which was given a raw
    // pointer to the engine, is destroyed first.
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // These three are borrowed children of the window, looked up by init(). They dangle once
    // cleanup() has destroyed the window.
    MediaLibrary* library_ = nullptr;
    PlaylistModel* model_ = nullptr;
    QueueListWidget* list_ = nullptr;
    // QtTest uses one object for the whole run, so this folder and its files outlive a single
    // test. Tests must not assume that it is empty.
    QTemporaryDir dir_;
};

// Tests count on an empty library after this: dropPayloads() expects its twelfth track to have id
// 12, and scanFromTheWindow() expects exactly three tracks after its scan.
void MainWindowQueueTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    model_ = window_->findChild<PlaylistModel*>();
    list_ = window_->findChild<QueueListWidget*>();
    // A failure here keeps the test function from running, which is why the tests use these
    // pointers without checking them again.
    QVERIFY(library_ && model_ && list_);
}

void MainWindowQueueTest::cleanup() {
    // The window goes first because it was constructed with a pointer to the engine.
    window_.reset();
    engine_.reset();
}

// Stores a record only and creates no file, so the track can be queued and saved but not decoded.
// The title doubles as the file name: "a" is stored as a.mp3 in the test folder, which
// importPlaylist() relies on to match its entries.
int64_t MainWindowQueueTest::addTrack(const QString& title, const QString& artist) {
    TrackTags tags;
    tags.file_path = (dir_.path() + "/" + title + ".mp3").toStdString();
    tags.title = title.toStdString();
    tags.artist = artist.toStdString();
    tags.format = "mp3";
    return library_->addTrack(tags);
}

// Returns an empty path if the tone could not be generated, and then leaves *id untouched. The
// title is the file name with its suffix, which is why a list row later reads "on air.wav".
QString MainWindowQueueTest::addTone(const QString& fileName, int64_t* id, double seconds) {
    AudioSpec spec;
    spec.fileName = fileName;
    spec.seconds = seconds;
    const QString path = Fixtures::generate(dir_.path(), spec);
    if (path.isEmpty()) return path;
    TrackTags tags;
    tags.file_path = path.toStdString();
    tags.title = fileName.toStdString();
    tags.format = "wav";
    const int64_t added = library_->addTrack(tags);
    if (id) *id = added;
    return path;
}

QString MainWindowQueueTest::writeM3u(const QString& name, const QStringList& entries) {
    const QString path = dir_.path() + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write((entries.join('\n') + '\n').toUtf8());
    // The QFile destructor closes the file on return, so the text is flushed before the caller
    // hands the path on.
    return path;
}

// Reads what the list displays, not the model. With AutoDJ on, the two differ: the rows are then
// AutoDJ's lines or its placeholder.
QStringList MainWindowQueueTest::rows() const {
    QStringList texts;
    for (int i = 0; i < list_->count(); ++i) texts << list_->item(i)->text();
    return texts;
}

// Returns null if the window has no AutoDJ engine or if the reading does not end within the wait,
// so callers check the result. The configuration and the random source are set before enabling,
// because drawing can begin as soon as AutoDJ is on.
AutoDjEngine* MainWindowQueueTest::startAutoDj(bool readFirst) {
    auto* autoDj = window_->findChild<AutoDjEngine*>();
    if (!autoDj) return nullptr;
    AutoDjConfig c = autoDj->config();
    // With no separation, tracks by the same artist may follow each other. autoDjRows() needs
    // this, as its two copies share one artist.
    c.artist_separation = 0;
    autoDj->setConfig(c);
    autoDj->setRandomSource([] { return 0u; });
    if (readFirst) {
        autoDj->scoredCandidates();  // starts the reading
        if (!waitUntil([&] { return !autoDj->isLoading(); })) return nullptr;
    }
    autoDj->setEnabled(true);
    return autoDj;
}

// The payload is a list of track ids, one per line, and "added" is the number of queue rows
// expected from it.
void MainWindowQueueTest::dropPayloads_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("added");
    // Only 12 and 7 count: the blank line, the word and the negative number are skipped without
    // ending the reading, and the payload's order is kept.
    QTest::newRow("mixed lines") << QByteArray("12\n\nabc\n-4\n7\n") << 2;
    // The number is larger than 9223372036854775807, the largest 64-bit id, and must be dropped,
    // not wrapped into some other id.
    QTest::newRow("past 64 bits") << QByteArray("99999999999999999999999\n") << 0;
    // Well-formed ids, but the test stores only twelve tracks, so the lookup finds nothing.
    QTest::newRow("deleted ids") << QByteArray("5000\n5001\n") << 0;
    // There is no newline in it, so it arrives as one line of ten megabytes.
    QTest::newRow("10 MB garbage") << QByteArray(10 * 1024 * 1024, '\xff') << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void MainWindowQueueTest::dropPayloads() {
    QFETCH(QByteArray, payload);
    QFETCH(int, added);
    // In an empty library these get the ids 1 to 12, so id 7 is "t7" and id 12 is "t12". The
    // expected values below rest on that.
    for (int i = 1; i <= 12; ++i) addTrack(QString("t%1").arg(i));
    const QString before = message();
    window_->addDroppedTrackIdsToQueue(payload);
    QCOMPARE(model_->rowCount(), added);
    // The expectations in this branch are literal and fit the one data row that adds two tracks. A
    // new row with another count needs them generalised.
    if (added) {
        QCOMPARE(model_->trackAt(0).id, int64_t(12));
        QCOMPARE(model_->trackAt(1).id, int64_t(7));
        // Rows read with the queue's fields only still hand out whole records.
        QCOMPARE(model_->trackAt(1).format, std::string("mp3"));
        QCOMPARE(message(), QString("Added 2 track(s) to queue"));
        QCOMPARE(rows(), QStringList({"t12", "t7"}));
    } else {
        // A drop that adds nothing must leave the earlier status text standing.
        QCOMPARE(message(), before);
    }
}

void MainWindowQueueTest::playlistRows() {
    TrackRecord bare;
    bare.file_path = "/music/untitled.mp3";
    TrackRecord titled;
    titled.title = "Song";
    TrackRecord both;
    both.title = "Song";
    both.artist = "Band";
    // The tracks go straight into the model and no refresh is called, so the list has to follow
    // the model by itself. The labels show the fallbacks: the full path without a title, the title
    // alone without an artist, otherwise both.
    model_->appendTracks({bare, titled, both});
    QCOMPARE(rows(), QStringList({"/music/untitled.mp3", "Song", "Band — Song"}));
    QVERIFY(!list_->item(0)->font().bold());
    QCOMPARE(list_->item(0)->toolTip(), QString());
}

// "row" is the list's current row when the menu opens, and "disabled" names the greyed entries in
// menu order.
void MainWindowQueueTest::menuEntries_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("disabled");
    const QStringList moves = {"⬆  Move to Top", "↑  Move Up", "↓  Move Down", "⬇  Move to Bottom"};
    QTest::newRow("first of three") << 3 << 0 << QStringList({"⬆  Move to Top", "↑  Move Up"});
    QTest::newRow("last of three") << 3 << 2 << QStringList({"↓  Move Down", "⬇  Move to Bottom"});
    // A single row is first and last at once, so the four moves are disabled while Play Now and
    // Remove stay available.
    QTest::newRow("single line") << 1 << 0 << moves;
    QTest::newRow("no current row") << 2 << -1
                                    << QStringList({"▶  Play Now"}) + moves + QStringList({"✕  Remove from Queue"});
}

void MainWindowQueueTest::menuEntries() {
    QFETCH(int, lines);
    QFETCH(int, row);
    QFETCH(QStringList, disabled);
    for (int i = 0; i < lines; ++i)
        window_->addDroppedTrackIdsToQueue(QByteArray::number(addTrack(QString("t%1").arg(i))));
    list_->setCurrentRow(row);
    // The text matches no menu entry, so nothing is triggered and the driver only records what was
    // offered and what was disabled.
    ModalDriver driver(QString("-none-"));
    // The same point serves every data row, yet the expected entries differ with the current row.
    // The menu therefore acts on the current row, not on the one under the point.
    window_->showQueueContextMenu(QPoint(1, 1));
    QVERIFY(driver.done());
    QCOMPARE(driver.disabled(), disabled);
    QCOMPARE(driver.offered().first(), QString("▶  Play Now"));
    QVERIFY(driver.offered().contains("💾  Save Queue to File..."));
    // This entry is left out altogether without a current row, whereas the others are shown
    // disabled.
    QVERIFY(driver.offered().contains("Show in File Manager") == (row >= 0));
}

// Each row starts from a, b, c, d. "order" is the list afterwards and "current" the row then
// selected, which must follow the moved track: moving row 2 up puts c at row 1 and selects row 1.
void MainWindowQueueTest::moves_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("current");
    QTest::newRow("top") << "⬆  Move to Top" << 2 << QStringList({"c", "a", "b", "d"}) << 0;
    QTest::newRow("up") << "↑  Move Up" << 2 << QStringList({"a", "c", "b", "d"}) << 1;
    QTest::newRow("down") << "↓  Move Down" << 1 << QStringList({"a", "c", "b", "d"}) << 2;
    QTest::newRow("bottom") << "⬇  Move to Bottom" << 0 << QStringList({"b", "c", "d", "a"}) << 3;
    // Removing leaves no current row, so a second Remove cannot silently hit the track that moved
    // up.
    QTest::newRow("remove") << "✕  Remove from Queue" << 1 << QStringList({"a", "c", "d"}) << -1;
    QTest::newRow("clear") << "🗑  Clear Queue" << 1 << QStringList() << -1;
}

void MainWindowQueueTest::moves() {
    QFETCH(QString, entry);
    QFETCH(int, row);
    QFETCH(QStringList, order);
    QFETCH(int, current);
    QByteArray ids;
    // Builds one payload with an id per line, so the four tracks arrive in a single drop and in
    // this order.
    for (const char* t : {"a", "b", "c", "d"}) ids += QByteArray::number(addTrack(t)) + "\n";
    window_->addDroppedTrackIdsToQueue(ids);
    list_->setCurrentRow(row);
    ModalDriver driver(entry);
    window_->showQueueContextMenu(QPoint(1, 1));
    QVERIFY(driver.done());
    QCOMPARE(rows(), order);
    QCOMPARE(list_->currentRow(), current);
}

// Checks the two kinds of saving against the same four rows: a library playlist can hold only
// tracks the library knows, while a playlist file takes every row.
void MainWindowQueueTest::saves() {
    QByteArray ids;
    for (const char* t : {"a", "b"}) ids += QByteArray::number(addTrack(t)) + "\n";
    window_->addDroppedTrackIdsToQueue(ids);
    // A cart row has the track id 0. It sits between library tracks to show that it is skipped
    // without cutting off what follows: a, b and d make 3 of 4.
    window_->addCartToPlaylist(dir_.path() + "/jingle.mp3");
    window_->addDroppedTrackIdsToQueue(QByteArray::number(addTrack("d")));
    QCOMPARE(model_->rowCount(), 4);

    ScriptedPrompts prompts;
    // The padding must be trimmed, as the message shows the name without it.
    prompts.answer("  Morning  ");
    window_->saveQueueAsLibraryPlaylist();
    QCOMPARE(message(), QString("Saved 3 track(s) as \"Morning\""));

    prompts.answer("Evening");
    window_->newPlaylistFromQueue();
    QCOMPARE(message(), QString("Created \"Evening\" with 3 tracks"));
    const auto lists = library_->playlists();
    QCOMPARE(lists.size(), size_t(2));
    // Picks the playlist by name, so the test does not depend on the order in which the library
    // returns them.
    const int64_t evening = lists[0].name == "Evening" ? lists[0].id : lists[1].id;
    const auto stored = library_->playlistTracks(evening);
    QCOMPARE(stored.size(), size_t(3));
    QCOMPARE(QString::fromStdString(stored[2].title), QString("d"));

    const QString file = dir_.path() + "/out.xspf";
    prompts.answer(file);
    window_->saveQueueToFile();
    QCOMPARE(message(), QString("Queue saved to out.xspf"));
    // Reading the file back gives four entries, the cart included, against three in the library
    // playlists.
    QCOMPARE(PlaylistReader::read(file.toStdString()).size(), size_t(4));

    // A cancelled name prompt must create nothing, so the count stays at two.
    prompts.cancel();
    window_->newPlaylistFromQueue();
    QCOMPARE(library_->playlists().size(), size_t(2));
}

// The suffix chooses the format regardless of case. An unknown suffix or none falls back to M3U,
// recognised by its first line.
void MainWindowQueueTest::saveFormatFollowsName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("PLS capitals") << "q.PLS" << QByteArray("[playlist]");
    QTest::newRow("txt") << "q.txt" << QByteArray("#EXTM3U");
    QTest::newRow("none") << "q" << QByteArray("#EXTM3U");
}

void MainWindowQueueTest::saveFormatFollowsName() {
    QFETCH(QString, name);
    QFETCH(QByteArray, start);
    window_->addCartToPlaylist(dir_.path() + "/a.mp3");
    ScriptedPrompts prompts;
    // The data tag gives each row a folder of its own, since dir_ is shared by the whole run.
    const QString path = dir_.path() + "/" + QTest::currentDataTag() + "/" + name;
    QDir().mkpath(QFileInfo(path).path());
    prompts.answer(path);
    window_->saveQueueToFile();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().trimmed().startsWith(start));
}

void MainWindowQueueTest::saveIntoReadOnlyFolder() {
    // A folder that cannot be written, even by root: its place is a file.
    window_->addCartToPlaylist(dir_.path() + "/a.mp3");
    const QString blocker = dir_.path() + "/not-a-folder";
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    ScriptedPrompts prompts;
    // Opening a path beneath a regular file fails for any user, so the window has to take its
    // failure branch.
    prompts.answer(blocker + "/q.m3u");
    window_->saveQueueToFile();
    QCOMPARE(message(), QString("Failed to save queue"));
}

void MainWindowQueueTest::cartTitle() {
    // An empty path must add no row.
    window_->addCartToPlaylist(QString());
    QCOMPARE(model_->rowCount(), 0);
    // Only the last suffix is removed. Cutting at the first dot would turn "station.id.mp3" into
    // "station" and "01. Intro.mp3" into "01".
    window_->addCartToPlaylist("/carts/station.id.mp3");
    window_->addCartToPlaylist("/carts/01. Intro.mp3");
    QCOMPARE(QString::fromStdString(model_->trackAt(0).title), QString("station.id"));
    QCOMPARE(QString::fromStdString(model_->trackAt(1).title), QString("01. Intro"));
    // Id 0 marks a row that has no library record. The library saves skip such rows.
    QCOMPARE(model_->trackAt(1).id, int64_t(0));
    QCOMPARE(message(), QString("Cart added to playlist: 01. Intro"));
}

// The wall widget's signals are emitted directly, which tests the window's handling of them
// without clicking through the cart buttons. Slot numbers in the signals start at 0 and those in
// the texts at 1, so slot 2 is shown as "Cart Slot 3".
void MainWindowQueueTest::cartWallRequests() {
    auto* widget = window_->findChild<CartWallWidget*>();
    auto* wall = window_->findChild<CartWall*>();
    QVERIFY(widget && wall);
    ScriptedPrompts prompts;

    // The cart's "add to playlist" appends its file to the Playlist tab.
    emit widget->addCartToPlaylistRequested("/carts/station.id.mp3");
    QCOMPARE(model_->rowCount(), 1);
    QCOMPARE(QString::fromStdString(model_->trackAt(0).title), QString("station.id"));

    emit widget->loadPlaylistToSlotRequested(2);
    QCOMPARE(message(), QString("No saved playlists — create one first in the Playlist tab"));
    // With no saved playlist there is nothing to choose from, so the window must say so without
    // opening a prompt.
    QVERIFY(prompts.calls().isEmpty());

    int64_t tone = 0;
    const QString tonePath = addTone("jingle.wav", &tone);
    QVERIFY(!tonePath.isEmpty());
    const int64_t gone = addTrack("gone");  // in the library, never on disk
    const int64_t jingles = library_->createPlaylist("Jingles", "");
    // The missing file is placed ahead of the tone, so loading succeeds only if it goes on past a
    // track it cannot open.
    library_->addTrackToPlaylist(jingles, gone, 0);
    library_->addTrackToPlaylist(jingles, tone, 1);
    const int64_t dead = library_->createPlaylist("Dead", "");
    library_->addTrackToPlaylist(dead, gone, 0);
    library_->createPlaylist("Empty", "");

    // Cancelled: the slot stays empty.
    prompts.cancel();
    emit widget->loadPlaylistToSlotRequested(2);
    QCOMPARE(prompts.calls().size(), 1);
    QCOMPARE(prompts.calls()[0].kind, QString("item"));
    QCOMPARE(prompts.calls()[0].title, QString("Load Playlist — Cart Slot 3"));
    QCOMPARE(wall->cartAt(2)->state(), CartButton::Empty);

    prompts.answer(QString("Empty"));
    emit widget->loadPlaylistToSlotRequested(2);
    QCOMPARE(message(), QString("Playlist \"Empty\" has no local files"));

    // The message waits for the slot: the missing first file is passed over
    // and the tone is what the slot holds.
    QSignalSpy loaded(wall, &CartWall::cartLoaded);
    prompts.answer(QString("Jingles"));
    emit widget->loadPlaylistToSlotRequested(2);
    QVERIFY(waitForCount(loaded, 1));
    // Argument 0 of the signal is the slot and argument 1 tells whether loading succeeded.
    QCOMPARE(loaded.last().value(1).toBool(), true);
    QCOMPARE(message(), QString("Loaded \"Jingles\" (2 tracks) into cart slot 3 — cycling enabled"));
    QCOMPARE(QString::fromStdString(wall->cartAt(2)->filePath), tonePath);
    // The slot keeps both entries, the missing one included, which agrees with the "2 tracks" in
    // the message.
    QCOMPARE(wall->cartAt(2)->playlist().size(), size_t(2));

    // Nothing in the playlist decodes: a failure, not a loaded playlist.
    prompts.answer(QString("Dead"));
    emit widget->loadPlaylistToSlotRequested(5);
    // The spy still holds the signal from "Jingles", so the second one in total is the result for
    // "Dead".
    QVERIFY(waitForCount(loaded, 2));
    QCOMPARE(loaded.last().value(0).toInt(), 5);
    QCOMPARE(message(), QString("Failed to load playlist \"Dead\" into cart slot 6"));
}

// A scheduled playlist replaces the queue and starts at its first track. The checks follow each
// emit without waiting, so loading and starting have to be done before the emit returns.
void MainWindowQueueTest::scheduledPlaylistStarts() {
    auto* scheduler = window_->findChild<EventScheduler*>();
    QVERIFY(scheduler);
    const QString first = addTone("first.wav"), second = addTone("second.wav");
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    // A file that yields nothing changes nothing and says nothing.
    const QString before = message();
    emit scheduler->playlistChangeRequested(dir_.path() + "/missing.m3u");
    QCOMPARE(model_->rowCount(), 0);
    QCOMPARE(message(), before);
    QCOMPARE(engine_->state(), PlayerState::Stopped);

    const QString good = writeM3u("good.m3u", {first, second});
    emit scheduler->playlistChangeRequested(good);
    QCOMPARE(model_->rowCount(), 2);
    QCOMPARE(engine_->currentPath(), first);
    QCOMPARE(engine_->state(), PlayerState::Playing);
    QCOMPARE(message(), "Scheduler: loaded " + good);

    // Every file gone: the entries are listed, nothing plays, nothing breaks.
    engine_->stop();
    const QString gone = writeM3u("gone.m3u", {dir_.path() + "/x.wav", dir_.path() + "/y.wav"});
    emit scheduler->playlistChangeRequested(gone);
    // Two rows, not four: the new list has replaced the old one.
    QCOMPARE(model_->rowCount(), 2);
    QVERIFY(engine_->state() != PlayerState::Playing);
    QCOMPARE(message(), "Scheduler: loaded " + gone);
}

// Entries whose path is in the library come back as its records, with their ids. Others become
// rows with id 0, titled by the file name with its suffix, unlike carts, which lose it.
void MainWindowQueueTest::importPlaylist() {
    addTrack("a", "A");
    addTrack("b", "B");
    const QString file = dir_.path() + "/in.m3u";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write((dir_.path() + "/a.mp3\n" + dir_.path() + "/b.mp3\n/elsewhere/outside.mp3\n").toUtf8());
    f.close();
    ScriptedPrompts prompts;
    prompts.answer(file);
    window_->onImportPlaylist();
    QCOMPARE(model_->rowCount(), 3);
    QCOMPARE(message(), QString("Loaded 3 tracks from playlist"));
    QVERIFY(model_->trackAt(0).id > 0);
    QCOMPARE(model_->trackAt(2).id, int64_t(0));
    QCOMPARE(QString::fromStdString(model_->trackAt(2).title), QString("outside.mp3"));
}

// Each kind is a path that must be refused as a whole.
void MainWindowQueueTest::importBadFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "dir";
    QTest::newRow("binary") << "binary";
    QTest::newRow("over 10 MB") << "large";
}

void MainWindowQueueTest::importBadFiles() {
    QFETCH(QString, kind);
    // This row must survive: a failed import may neither clear the queue nor add to it.
    window_->addCartToPlaylist("/keep/me.mp3");
    QString path = dir_.path() + "/bad-" + kind + ".m3u";
    if (kind == "dir") {
        QDir().mkpath(path);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The binary content contains zero bytes, so its length of 13 is passed explicitly. The
        // large file ends with a valid entry after 11 MB of filler, so a reader that went through
        // it would add a row and fail the count.
        if (kind == "binary")
            f.write(QByteArray("\x00\x01\xff\xfe\x00garbage\x00", 13));
        else
            f.write(QByteArray(11 * 1024 * 1024, 'a') + "\n/x.mp3\n");
    }
    ScriptedPrompts prompts;
    prompts.answer(path);
    window_->onImportPlaylist();
    QCOMPARE(model_->rowCount(), 1);
    QCOMPARE(QString::fromStdString(model_->trackAt(0).file_path), QString("/keep/me.mp3"));
}

void MainWindowQueueTest::streamStateTexts() {
    const std::pair<StreamState, QString> states[] = {
        {StreamState::Connecting, "Connecting to stream…"},
        {StreamState::Buffering, "Buffering stream…"},
        {StreamState::Playing, "Streaming"},
        {StreamState::Reconnecting, "Reconnecting to stream…"},
        {StreamState::Error, "Stream error — check URL and try again"},
    };
    // The slot is called directly, so the texts are checked without a network stream.
    for (const auto& [state, text] : states) {
        window_->onStreamStateChanged(state);
        QCOMPARE(message(), text);
    }
}

// "opened" is the address that must reach the launcher, and an empty one means that nothing may be
// launched.
void MainWindowQueueTest::stationPageSchemes_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened");
    QTest::newRow("http") << "http://radio.example/"
                          << "http://radio.example/";
    QTest::newRow("https") << "https://radio.example/x"
                           << "https://radio.example/x";
    QTest::newRow("bare host") << "radio.example"
                               << "http://radio.example";
    // It begins with the letters "http" but has another scheme, so comparing only that prefix
    // would let it through.
    QTest::newRow("httpfoo scheme") << "httpfoo://radio.example"
                                    << "";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
}

void MainWindowQueueTest::stationPageSchemes() {
    QFETCH(QString, url);
    QFETCH(QString, opened);
    // Without headers the remembered stream URL stands for the station page.
    RecordingLauncher launcher;
    engine_->loadStream(url);
    window_->onShowStationInfo();
    if (opened.isEmpty())
        QVERIFY(launcher.opened.isEmpty());
    else
        QCOMPARE(launcher.opened.value(0).toString(), opened);
    engine_->stop();
}

void MainWindowQueueTest::scanMessages() {
    window_->onLibraryScanProgress(7, 20);
    QCOMPARE(message(), QString("Scanning… 7/20 (35%)"));
    // 3 of 7 is 42.86 percent and is cut to 42, not rounded to 43.
    window_->onLibraryScanProgress(3, 7);
    QCOMPARE(message(), QString("Scanning… 3/7 (42%)"));
    // A total of 0 gives no percentage. The call must be ignored and the previous text stay.
    window_->onLibraryScanProgress(0, 0);
    QCOMPARE(message(), QString("Scanning… 3/7 (42%)"));
    // The arguments are added, updated and removed, in that order.
    window_->onLibraryScanFinished(5, 2, 0);
    QCOMPARE(message(), QString("Library scan complete: +5 added, 2 updated, 0 removed"));
}

void MainWindowQueueTest::forceReadTags() {
    window_->onForceScanAll();
    QCOMPARE(message(), QString("Re-reading all tags from disk..."));
}

void MainWindowQueueTest::scanFromTheWindow() {
    // A real scan of three generated files, started from the Library menu's
    // dialog: the window's own texts, in the order the scan reports.
    const QString folder = dir_.path() + "/scan";
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        AudioSpec spec;
        spec.fileName = name;
        spec.seconds = 0.1;
        QVERIFY(!Fixtures::generate(folder, spec).isEmpty());
    }
    // Both spies exist before the dialog opens, because the whole scan runs while onScanLibrary()
    // has not yet returned.
    QSignalSpy texts(window_->statusBar(), &QStatusBar::messageChanged);
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    ScriptedPrompts prompts;
    prompts.answer(folder);
    // Carries the result out of the callback: a QVERIFY inside the lambda would return only from
    // the lambda and let the test go on.
    bool scanned = false;
    ModalDriver driver([&](QDialog* d) {
        auto* dialog = qobject_cast<LibrarySettingsDialog*>(d);
        if (dialog) {
            // Asks for a folder, which the answer queued above supplies.
            dialog->onAddFolder();
            dialog->onScanNow();
            scanned = waitForCount(finished, 1);
        }
        // Accepted even if it is some other dialog, so that onScanLibrary() returns and the test
        // fails on "scanned" instead of hanging.
        d->accept();
    });
    window_->onScanLibrary();
    QVERIFY(driver.done());
    QVERIFY(scanned);
    QStringList shown;
    // The signal also fires with an empty text when the bar is cleared, and those are left out of
    // the comparison.
    for (const QList<QVariant>& t : texts)
        if (!t.value(0).toString().isEmpty()) shown << t.value(0).toString();
    // The list is exact: of the progress reports for three files only the final 3/3 may appear.
    QCOMPARE(shown, QStringList({"Scanning library…", "Scanning… 3/3 (100%)",
                                 "Library scan complete: +3 added, 0 updated, 0 removed"}));
    QCOMPARE(library_->trackCount(), 3);
}

void MainWindowQueueTest::revealQueueTrack_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    QTest::newRow("on disk") << "there.mp3" << false << 0 << "";
    QTest::newRow("deleted") << "gone.mp3" << true << 0 << "File not found: %1";
    // The queue has one entry, so row 5 is out of range. It must be ignored, with neither a launch
    // nor a message.
    QTest::newRow("row past the queue") << "there.mp3" << false << 5 << "";
}

void MainWindowQueueTest::revealQueueTrack() {
    QFETCH(QString, file);
    QFETCH(bool, deleted);
    QFETCH(int, row);
    QFETCH(QString, shown);
    RecordingLauncher launcher;
    const QString path = dir_.path() + "/" + file;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    window_->addCartToPlaylist(path);
    // Deleted only after queueing, so the row is in the queue while its file is gone.
    if (deleted) QVERIFY(QFile::remove(path));
    const QString before = message();
    window_->showQueueTrackInFileManager(row);
    // Only a file that is there reaches the file manager.
    const bool revealed = !deleted && row == 0;
    QCOMPARE(launcher.revealed, revealed ? QStringList({path}) : QStringList());
    // The %1 in the expected text stands for the path. Where no text is expected, the earlier
    // message must remain.
    QCOMPARE(message(), shown.isEmpty() ? before : shown.arg(path));
}

// A bpm or rating of 0 counts as unknown and leaves its part out of the tooltip, separator
// included.
void MainWindowQueueTest::autoDjRows_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<int>("rating");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("artist and title") << "Song"
                                      << "Band" << 0.0 << 0 << ""
                                      << "Band — Song"
                                      << "";
    QTest::newRow("title only") << "Song"
                                << "" << 0.0 << 0 << ""
                                << "Song"
                                << "";
    // Without a title the artist is dropped from the label too, leaving only the file name.
    QTest::newRow("no title: the file name, not the path") << ""
                                                           << "Band" << 0.0 << 0 << ""
                                                           << "cut.mp3"
                                                           << "";
    QTest::newRow("bpm rounded, stars, genre") << "Song"
                                               << "" << 127.6 << 3 << "Jazz"
                                               << "Song"
                                               << "BPM: 128  ·  ★★★  ·  Jazz";
    QTest::newRow("bpm only") << "Song"
                              << "" << 120.0 << 0 << ""
                              << "Song"
                              << "BPM: 120";
    QTest::newRow("stars and genre") << "Song"
                                     << "" << 0.0 << 5 << "Rock"
                                     << "Song"
                                     << "★★★★★  ·  Rock";
}

void MainWindowQueueTest::autoDjRows() {
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(double, bpm);
    QFETCH(int, rating);
    QFETCH(QString, genre);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    // Two copies of the track, so that one is still pre-queued after AutoDJ
    // has taken its first draw (whose file, missing, does not play).
    for (const char* copy : {"a", "b"}) {
        TrackTags tags;
        tags.file_path = (dir_.path() + "/" + copy + "/cut.mp3").toStdString();
        tags.title = title.toStdString();
        tags.artist = artist.toStdString();
        tags.genre = genre.toStdString();
        tags.bpm = float(bpm);
        tags.format = "mp3";
        const int64_t id = library_->addTrack(tags);
        QVERIFY(id > 0);
        library_->setTrackRating(id, rating);
    }
    AutoDjEngine* autoDj = startAutoDj();
    QVERIFY(autoDj && autoDj->isEnabled());
    window_->refreshQueueView();
    const std::vector<TrackRecord> pre = autoDj->preQueue();
    QVERIFY(!pre.empty());
    // The counts match only if there is no heading line for a playing track, which holds because
    // the first draw's file does not exist.
    QCOMPARE(list_->count(), int(pre.size()));
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        // Pre-queued lines are numbered from 1, for example "1.  Band — Song".
        QCOMPARE(item->text(), QString("%1.  %2").arg(i + 1).arg(label));
        QCOMPARE(item->toolTip(), tooltip);
        QCOMPARE(item->foreground().color(), QColor(90, 101, 128));
        QVERIFY(item->flags() & Qt::ItemIsSelectable);
    }
}

void MainWindowQueueTest::autoDjRowsAreNotPlaylistRows() {
    // While the library is read (here an empty one): the placeholder alone.
    QStringList messages;
    connect(window_->statusBar(), &QStatusBar::messageChanged, window_.get(), [&](const QString& m) { messages << m; });
    // Enabled without waiting for the library to be read, since the placeholder shows only during
    // that time.
    AutoDjEngine* autoDj = startAutoDj(false);
    QVERIFY(autoDj && autoDj->isEnabled());
    window_->refreshQueueView();
    QCOMPARE(rows(), QStringList({"AutoDJ — building queue from library…"}));
    QCOMPARE(list_->item(0)->foreground().color(), QColor(154, 165, 176));
    QVERIFY(!(list_->item(0)->flags() & Qt::ItemIsSelectable));
    // Once read, it says why and what to do, and switches itself off.
    QVERIFY(waitUntil([&] { return !autoDj->isEnabled(); }));
    // Searched among the collected messages, because a later one may already have replaced it in
    // the bar.
    QVERIFY(
        messages.contains("AutoDJ: the library is empty — add a music folder in Library ▸ Scan Library… and "
                          "scan it, then switch AutoDJ on"));

    // What AutoDJ plays heads the list: bold, teal, not selectable.
    int64_t toneId = 0;
    // Long enough not to end (and leave AutoDJ with nothing) during the test.
    const QString tone = addTone("on air.wav", &toneId, 60);
    QVERIFY(!tone.isEmpty());
    autoDj->setEnabled(true);
    QVERIFY(waitUntil([&] { return engine_->state() == PlayerState::Playing; }));
    QCOMPARE(engine_->currentPath(), tone);
    window_->refreshQueueView();
    // The tone is the only track and is already playing, so no numbered line follows it.
    QCOMPARE(rows(), QStringList({"▶ on air.wav"}));
    QVERIFY(list_->item(0)->font().bold());
    QCOMPARE(list_->item(0)->foreground().color(), QColor(20, 184, 166));
    QVERIFY(!(list_->item(0)->flags() & Qt::ItemIsSelectable));

    // Playlist rows behind AutoDJ's lines: the row entries and a double
    // click would act on the playlist row of the same number. They do not.
    window_->addCartToPlaylist(dir_.path() + "/first.mp3");
    window_->addCartToPlaylist(dir_.path() + "/second.mp3");
    // A second track gives the refill something to draw besides the one on air. Either may come
    // first, and the check below accepts both.
    addTrack("next", "Band");
    autoDj->refillPreQueue();
    QVERIFY(waitUntil([&] { return !autoDj->isLoading(); }));
    window_->refreshQueueView();
    QVERIFY(list_->count() >= 2);
    QCOMPARE(rows().first(), QString("▶ on air.wav"));
    QVERIFY(rows().contains("1.  on air.wav") || rows().contains("1.  Band — next"));
    // Row 1 is an AutoDJ line, but the model has a row 1 as well, second.mp3. Any enabled row
    // entry would act on that hidden track.
    list_->setCurrentRow(1);
    ModalDriver driver(QString("-none-"));
    window_->showQueueContextMenu(QPoint(1, 1));
    QVERIFY(driver.done());
    QCOMPARE(driver.disabled(), QStringList({"▶  Play Now", "⬆  Move to Top", "↑  Move Up", "↓  Move Down",
                                             "⬇  Move to Bottom", "✕  Remove from Queue"}));
    QVERIFY(driver.offered().contains("🗑  Clear Queue"));
    QVERIFY(!driver.offered().contains("Show in File Manager"));

    auto* queue = window_->findChild<PlaylistQueue*>();
    QVERIFY(queue);
    // Taken before the double clicks, so that any jump within the hidden playlist shows up as a
    // change.
    const int position = queue->position();
    // Emits the signal for every line, the heading included, without needing mouse events.
    for (int row = 0; row < list_->count(); ++row) emit list_->itemDoubleClicked(list_->item(row));
    QCOMPARE(engine_->currentPath(), tone);
    QCOMPARE(queue->position(), position);
    QCOMPARE(model_->rowCount(), 2);
    QCOMPARE(QString::fromStdString(model_->trackAt(0).title), QString("first"));
}

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// after its definition.
QLN_TEST_MAIN(MainWindowQueueTest)
#include "MainWindowQueueTest.moc"
