// The window's saved playlists: the panel on the Playlist page and what it
// hands on (queue loads, the editor, the generator, cart slots), the View
// menu's playlist tool entries, the queue saves' panel refresh, the queue's
// "Edit Tags..." and bad input to all of them. Offscreen, on the real
// engine, test device, library file and dialogs.
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/CartButton.h"
#include "broadcast/CartWall.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/TagIO.h"
#include "library/TrackTags.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/BasicsPage.h"
#include "tools/GeneratorRule.h"
#include "tools/PlaylistEditorDialog.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/PlaylistLibraryWidget.h"
#include "tools/PlaylistTrackTable.h"
#include "tools/RulesPage.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"

using namespace qln;
using namespace qln::test;

namespace {

// Finds the editor's field by its exact form label. The cast gives null when no line edit is found
// there, and the callers use the result unchecked, so a renamed label stops the tag tests here.
QLineEdit* titleField(QWidget* dialog) {
    return qobject_cast<QLineEdit*>(formField(dialog, "Title:"));
}

// Presses the button through its exact text, so the dialog's own save path runs. With no such
// button nothing is clicked and nothing is reported; the callers notice because the new title
// never reaches the library.
void clickSave(QDialog* dialog) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "Save") b->click();
}

}  // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and again
// around each row of a _data() function. Every case therefore starts with its own engine and
// window and an empty queue and library, and fills them through addTone() and playlistOf(). Most
// tests emit the panel's signals or call the window's slots directly, then read the result from
// the panel's rows, the queue model and the status bar.
class MainWindowPlaylistsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void page();
    void loadKeepsWhatPlays();
    void editorAndGeneratorRefreshThePanel();
    void editorProTakesThePanelsPlaylist();
    void cartSlotByNumber();
    void queueSavesRefreshThePanel();
    void editTagsFromTheQueue();
    void viewEntries_data();
    void viewEntries();
    void badInput_data();
    void badInput();

private:
    // A copy of the generated tone, stored in the library under that title.
    int64_t addTone(const QString& title, QString* path = nullptr);
    int64_t playlistOf(const QString& name, const std::vector<int64_t>& tracks);
    QStringList panelRows() const;
    QStringList queueTitles() const;
    QString message() const { return window_->statusBar()->currentMessage(); }

    // Path of the tone made once in initTestCase(). addTone() only copies it, so the tag edits of
    // one test never reach the next.
    QString master_;
    QString files_;
    // Goes on counting across tests and is not reset by init(). It keeps file names apart when a
    // title is used twice, as QFile::copy() refuses to overwrite an existing file.
    int counter_ = 0;
    // Declared before the window, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the window goes first even without cleanup().
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // Borrowed, like the two pointers below: the objects are found among the window's children and
    // are valid only from init() until cleanup() resets the window.
    MediaLibrary* library_ = nullptr;
    PlaylistModel* model_ = nullptr;
    PlaylistLibraryWidget* panel_ = nullptr;
};

void MainWindowPlaylistsTest::initTestCase() {
    // A skip here skips all tests of the class, since each tone they use is a copy of the
    // generated one.
    if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    AudioSpec spec;
    spec.fileName = "master.mp3";
    spec.seconds = 0.5;
    spec.tags = {{"title", "Master"}};
    master_ = Fixtures::generate(TestEnvironment::makeDir("master"), spec);
    QVERIFY(!master_.isEmpty());
}

// The home is renewed before the window is built, because the window opens its library during
// construction: the check at the end already expects it open. If that check fails, Qt Test does
// not run the test function, so the tests can use the three pointers without testing them again.
void MainWindowPlaylistsTest::init() {
    const QString name =
        currentTestName();
    freshHome(name);
    files_ = TestEnvironment::makeDir("files-" + name);
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    model_ = window_->findChild<PlaylistModel*>();
    panel_ = window_->findChild<PlaylistLibraryWidget*>();
    QVERIFY(library_ && library_->isOpen() && model_ && panel_);
}

// Runs after a failed test too. The window must go before the engine it points to.
void MainWindowPlaylistsTest::cleanup() {
    window_.reset();
    engine_.reset();
}

// With the counter at 0 and the title "A" the copy is named 1-A.mp3. The new title is set only in
// the tags given to the library; the file itself keeps "Master", which lets editTagsFromTheQueue()
// prove that the editor writes the file. Returns 0, with the path left alone, when the copy fails.
int64_t MainWindowPlaylistsTest::addTone(const QString& title, QString* path) {
    const QString file = QString("%1/%2-%3.mp3").arg(files_).arg(++counter_).arg(title);
    if (!QFile::copy(master_, file)) return 0;
    TrackTags tags;
    TagIO().readTags(file.toStdString(), tags, false);
    tags.title = title.toStdString();
    if (path) *path = file;
    return library_->addTrack(tags);
}

// Positions count from 0 in the order of the vector, and an empty vector leaves a playlist without
// tracks. This writes to the library only: the panel shows the result after its next refresh().
int64_t MainWindowPlaylistsTest::playlistOf(const QString& name, const std::vector<int64_t>& tracks) {
    const int64_t id = library_->createPlaylist(name.toStdString(), "");
    for (size_t i = 0; i < tracks.size(); ++i) library_->addTrackToPlaylist(id, tracks[i], int(i));
    return id;
}

// The rows exactly as displayed, with two spaces before the count, as in "Show  [2]".
QStringList MainWindowPlaylistsTest::panelRows() const {
    QStringList rows;
    for (int i = 0; i < panel_->list()->count(); ++i) rows << panel_->list()->item(i)->text();
    return rows;
}

QStringList MainWindowPlaylistsTest::queueTitles() const {
    QStringList titles;
    for (int i = 0; i < model_->rowCount(); ++i) titles << QString::fromStdString(model_->queueFieldsAt(i).title);
    return titles;
}

// The panel sits before the Playlist table in the page's splitter, 180 to
// 280 pixels wide, and lists what the library holds at start.
void MainWindowPlaylistsTest::page() {
    auto* table = window_->findChild<QTableView*>();
    // The cast is also a check: it gives null if the panel's direct parent is anything but a
    // splitter.
    auto* splitter = qobject_cast<QSplitter*>(panel_->parentWidget());
    QVERIFY(splitter && table);
    QCOMPARE(splitter->indexOf(panel_), 0);
    QCOMPARE(splitter->indexOf(table), 1);
    QCOMPARE(panel_->minimumWidth(), 180);
    QCOMPARE(panel_->maximumWidth(), 280);
    QVERIFY(showActive(*window_));
    // The Video tab comes first: the page is laid out once it is shown.
    for (QAction* action : window_->findChildren<QAction*>())
        if (action->text() == "&Playlist") action->trigger();
    QVERIFY(waitUntil([&] { return splitter->isVisible() && splitter->sizes().value(0) == 200; }, 2000));
}

// A saved playlist of three loaded while a fourth track plays: the queue's
// rows are replaced, the fourth goes on playing.
void MainWindowPlaylistsTest::loadKeepsWhatPlays() {
    const int64_t a = addTone("A"), b = addTone("B"), c = addTone("C");
    QString playingPath;
    const int64_t d = addTone("D", &playingPath);
    // Dropped ids travel as decimal text, one per line; a single id needs no line break.
    window_->addDroppedTrackIdsToQueue(QByteArray::number(d));
    window_->onQueueDoubleClick(0);
    // Polled, because playback need not have started when the double click returns.
    QTRY_COMPARE(engine_->state(), PlayerState::Playing);
    const int64_t three = playlistOf("Three", {a, b, c});
    const int64_t empty = playlistOf("Empty", {});
    panel_->refresh();

    // Emitting the panel's signal by hand tests what the window does with it, whatever row is
    // selected in the panel.
    emit panel_->loadRequested(three, "Three");
    QCOMPARE(queueTitles(), QStringList({"A", "B", "C"}));
    QCOMPARE(message(), QString("Loaded \"Three\" — 3 track(s)"));
    QCOMPARE(engine_->state(), PlayerState::Playing);
    // D is no longer in any queue row, so only the engine can tell that it is still the one
    // playing.
    QCOMPARE(engine_->currentPath(), playingPath);
    // Two steps up from the panel: first the splitter, then the page that holds it. indexOf() is
    // -1 for a tab widget without that page, so the loop picks the right one even if the window
    // has several.
    QWidget* page = panel_->parentWidget()->parentWidget();
    QTabWidget* tabs = nullptr;
    for (QTabWidget* t : window_->findChildren<QTabWidget*>())
        if (t->indexOf(page) >= 0) tabs = t;
    QVERIFY(tabs);
    QCOMPARE(tabs->currentWidget(), page);

    // An empty one is named and the queue stays as it was.
    emit panel_->loadRequested(empty, "Empty");
    QCOMPARE(message(), QString("Playlist \"Empty\" is empty — add tracks first"));
    QCOMPARE(queueTitles(), QStringList({"A", "B", "C"}));
}

// Each accepted run refreshes the panel: a count changed behind its back
// shows, and so does the generator's new playlist.
void MainWindowPlaylistsTest::editorAndGeneratorRefreshThePanel() {
    const int64_t a = addTone("A"), b = addTone("B"), c = addTone("C");
    const int64_t show = playlistOf("Show", {a, b});
    panel_->refresh();
    QCOMPARE(panelRows(), QStringList({"Show  [2]"}));
    // Written straight to the library, so the row must still say 2. Without this step the later 3
    // would not prove that the editor's run refreshed the panel.
    library_->addTrackToPlaylist(show, c, 2);
    QCOMPARE(panelRows(), QStringList({"Show  [2]"}));

    ScriptedPrompts prompts;
    // Set up before the signal is emitted, because the emit returns only once the dialog has been
    // closed.
    ModalDriver editor([](QDialog* d) {
        auto* dialog = qobject_cast<PlaylistEditorDialog*>(d);
        QTableWidget* table = dialog->table();
        // Row 2 is C. Moving it up one place turns A, B, C into A, C, B, the order read back from
        // the library below.
        table->selectionModel()->select(table->model()->index(2, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dialog->onMoveUp();
        dialog->onSaveToLibrary();
    });
    emit panel_->editRequested(show, "Show");
    QVERIFY(editor.done());
    QCOMPARE(panelRows(), QStringList({"Show  [3]"}));
    std::vector<int64_t> order;
    for (const TrackRecord& t : library_->playlistTracks(show)) order.push_back(t.id);
    QCOMPARE(order, std::vector<int64_t>({a, c, b}));

    ModalDriver generator([](QDialog* d) {
        auto* wizard = qobject_cast<PlaylistGeneratorWizard*>(d);
        wizard->basicsPage()->nameEdit()->setText("Generated");
        wizard->next();
        // The enum value serves as an index into the box, so this relies on the box listing the
        // rule types in the enum's order.
        wizard->rulesPage()->ruleTypeBox()->setCurrentIndex(MinRating);
        wizard->rulesPage()->addRule();
        while (wizard->currentId() < PlaylistGeneratorWizard::FinishPageId) wizard->next();
        wizard->accept();
    });
    emit panel_->generateRequested();
    QVERIFY(generator.done());
    QCOMPARE(panelRows().size(), 2);
    // Only the start of the row is compared, so the test does not depend on how many tracks the
    // generator picked.
    QVERIFY2(panelRows().first().startsWith("Generated  ["), qPrintable(panelRows().join(", ")));
}

// "Playlist Editor &Pro..." opens "New Playlist" with nothing selected, and
// the selected saved playlist under its name.
void MainWindowPlaylistsTest::editorProTakesThePanelsPlaylist() {
    const int64_t morning = playlistOf("Morning", {addTone("A")});
    panel_->refresh();
    QAction* pro = entry(menuTitled(*window_, "&View"), "Playlist Editor &Pro...");
    QVERIFY(pro);
    // The pass without a selection has to come first, since the row chosen in the second pass
    // would stay selected.
    for (const bool selected : {false, true}) {
        if (selected) panel_->list()->setCurrentRow(0);
        // Zero is neither of the expected ids, so a driver that never read the dialog cannot pass
        // for a right answer. A new playlist reports -1.
        int64_t id = 0;
        QString name;
        ModalDriver driver([&](QDialog* d) {
            auto* dialog = qobject_cast<PlaylistEditorDialog*>(d);
            id = dialog->playlistId();
            name = dialog->nameEdit()->text();
            d->reject();
        });
        pro->trigger();
        QVERIFY(driver.done());
        QCOMPARE(id, selected ? morning : int64_t(-1));
        QCOMPARE(name, selected ? QString("Morning") : QString("New Playlist"));
    }
}

// The slot number is asked with the real input dialog: 1 to 32, starting at
// 1; 32 loads flat index 31 and the message waits for the slot's answer.
void MainWindowPlaylistsTest::cartSlotByNumber() {
    auto* wall = window_->findChild<CartWall*>();
    QVERIFY(wall);
    const int64_t jingles = playlistOf("Jingles", {addTone("J1"), addTone("J2")});
    int minimum = 0, maximum = 0, value = 0;
    QString label;
    // The dialog's values are copied out while it is open, as it may no longer exist once the emit
    // has returned.
    ModalDriver driver([&](QDialog* d) {
        auto* input = qobject_cast<QInputDialog*>(d);
        minimum = input->intMinimum();
        maximum = input->intMaximum();
        value = input->intValue();
        label = input->labelText();
        input->setIntValue(32);
        input->accept();
    });
    QSignalSpy loaded(wall, &CartWall::cartLoaded);
    emit panel_->loadToCartWallRequested(jingles, "Jingles");
    QVERIFY(driver.done());
    QCOMPARE(driver.title(), QString("Load Playlist to Cart Wall"));
    QCOMPARE(label, QString("Cart slot (1–32):"));
    QCOMPARE(QList<int>({minimum, maximum, value}), QList<int>({1, 32, 1}));
    const QString done = "Loaded playlist \"Jingles\" (2 tracks) into cart slot 32 — cycling enabled";
    // Has to be checked before waiting: the slot loads asynchronously, and a message already there
    // would have been shown before the result was known.
    QVERIFY(message() != done);
    QVERIFY(waitForCount(loaded, 1));
    QCOMPARE(loaded.first().value(0).toInt(), 31);
    QCOMPARE(message(), done);
    QCOMPARE(wall->cartAt(31)->playlist().size(), size_t(2));

    // A saved playlist whose tracks name no file is named, and no slot changes.
    TrackTags noFile;
    noFile.title = "Stream marker";
    const int64_t marker = library_->addTrack(noFile);
    QVERIFY(marker > 0);
    const int64_t markers = playlistOf("Markers", {marker});
    ScriptedPrompts prompts;
    // Slot 5 is flat index 4, the slot checked below for having stayed empty.
    prompts.answer(5);
    emit panel_->loadToCartWallRequested(markers, "Markers");
    QCOMPARE(message(), QString("Playlist \"Markers\" has no local files"));
    QCOMPARE(wall->cartAt(4)->state(), CartButton::Empty);
}

// The three queue saves each show their playlist in the panel at once.
void MainWindowPlaylistsTest::queueSavesRefreshThePanel() {
    window_->addDroppedTrackIdsToQueue(QByteArray::number(addTone("A")) + "\n" + QByteArray::number(addTone("B")));
    ScriptedPrompts prompts;
    prompts.answer(QString("Saved"));
    window_->saveQueueAsLibraryPlaylist();
    QCOMPARE(panelRows(), QStringList({"Saved  [2]"}));
    prompts.answer(QString("Fresh"));
    window_->newPlaylistFromQueue();
    // Saving does not empty the queue, so the second playlist gets the same two tracks.
    QCOMPARE(panelRows(), QStringList({"Fresh  [2]", "Saved  [2]"}));
    // The last entry is "Saved". Its two tracks are kept and the queue's two are appended although
    // they are the same ones: 2 + 2 = 4.
    window_->addQueueToPlaylist(library_->playlists().back().id, "Saved");
    QCOMPARE(panelRows(), QStringList({"Fresh  [2]", "Saved  [4]"}));
}

// "Edit Tags..." follows "Show in File Manager" on a playlist row; on a library
// row the edited title reaches the file and the library, on a file outside
// the library the user is told to add it first.
void MainWindowPlaylistsTest::editTagsFromTheQueue() {
    QString path;
    const int64_t id = addTone("Before", &path);
    window_->addDroppedTrackIdsToQueue(QByteArray::number(id));
    auto* list = window_->findChild<QueueListWidget*>();
    list->setCurrentRow(0);

    // Both drivers are prepared before the menu opens: this one picks the entry, and the next
    // handles the editor which that choice opens.
    ModalDriver menu(QString("Edit Tags..."));
    ModalDriver editor([](QDialog* d) {
        titleField(d)->setText("After");
        clickSave(d);
    });
    window_->showQueueContextMenu(QPoint(2, 2));
    QVERIFY(menu.done());
    const QStringList offered = menu.offered();
    QCOMPARE(offered.indexOf("Edit Tags..."), offered.indexOf("Show in File Manager") + 1);
    QVERIFY(editor.done());
    // Polled, because the save may finish after the dialog has closed. The file is then read
    // afresh, to show that the title was written there as well as to the library.
    QVERIFY(waitUntil([&] { return library_->trackById(id).title == "After"; }));
    TrackTags inFile;
    QVERIFY(TagIO().readTags(path.toStdString(), inFile, false));
    QCOMPARE(inFile.title, std::string("After"));
    // Looks for the object itself, so a closed editor that was merely hidden and kept as a child
    // would fail here.
    QVERIFY(!window_->findChild<TrackEditorDialog*>());

    // Adds a second queue row, row 1, for a path that the library does not hold.
    window_->addCartToPlaylist(files_ + "/outside.mp3");
    window_->editQueueTrackTags(1);
    QCOMPARE(message(), QString("Track not in library — add it first"));
    QVERIFY(!window_->findChild<TrackEditorDialog*>());
}

// The ampersands belong to the action texts and must match. The generator and assistant rows
// expect the same dialog class, so the class name alone cannot tell these two entries apart.
void MainWindowPlaylistsTest::viewEntries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("opens");  // the class of the dialog it opens
    QTest::newRow("generator") << "Playlist &Generator Pro..." << QKeySequence("Ctrl+Shift+G")
                               << "Open AI-powered Playlist Generator wizard"
                               << "qln::PlaylistGeneratorWizard";
    QTest::newRow("editor") << "Playlist Editor &Pro..." << QKeySequence("Ctrl+Alt+E")
                            << "Open the Playlist Editor Pro dialog"
                            << "qln::PlaylistEditorDialog";
    QTest::newRow("assistant") << "AI Playlist &Assistant..." << QKeySequence("Ctrl+Alt+A")
                               << "AI-powered playlist assistant — generate playlists from natural language prompts"
                               << "qln::PlaylistGeneratorWizard";
}

// Each entry by its key: the dialog it opens, modal over the window.
void MainWindowPlaylistsTest::viewEntries() {
    QFETCH(QString, text);
    QFETCH(QKeySequence, key);
    QFETCH(QString, tip);
    QFETCH(QString, opens);
    QAction* action = entry(menuTitled(*window_, "&View"), text);
    QVERIFY(action);
    QCOMPARE(action->shortcut(), key);
    QCOMPARE(action->toolTip(), tip);
    // The shortcuts are delivered only to an active window, so it has to be shown and activated
    // before the key is sent.
    QVERIFY(showActive(*window_));
    QString opened;
    QWidget* parent = nullptr;
    ModalDriver driver([&](QDialog* d) {
        // The meta-object's name includes the namespace, which is why the expected names begin
        // with "qln::".
        opened = d->metaObject()->className();
        parent = d->parentWidget();
        d->reject();
    });
    QTest::keySequence(window_.get(), key);
    QVERIFY(driver.done());
    QCOMPARE(opened, opens);
    QCOMPARE(parent, window_.get());
}

void MainWindowPlaylistsTest::badInput_data() {
    QTest::addColumn<QString>("kind");
    // Each string is both the row's name and the value that badInput() branches on. A new one
    // needs its own branch there, as a kind that matches none checks nothing.
    for (const char* kind : {"files gone", "deleted before its entry", "editor on a deleted playlist",
                             "queue row removed under its editor", "20000 tracks"})
        QTest::newRow(kind) << QString(kind);
}

void MainWindowPlaylistsTest::badInput() {
    QFETCH(QString, kind);
    auto* wall = window_->findChild<CartWall*>();
    ScriptedPrompts prompts;
    if (kind == "files gone") {
        // Rows load as they are; the cart slot passes over the missing file
        // to the first that loads, and reports a playlist with none.
        QString gonePath, keptPath;
        const int64_t gone = addTone("Gone", &gonePath), kept = addTone("Kept", &keptPath);
        // Removed only after the library has stored the track, so its record still names the path.
        QVERIFY(QFile::remove(gonePath));
        const int64_t mixed = playlistOf("Mixed", {gone, kept});
        const int64_t dead = playlistOf("Dead", {gone});
        emit panel_->loadRequested(mixed, "Mixed");
        QCOMPARE(queueTitles(), QStringList({"Gone", "Kept"}));
        QSignalSpy loaded(wall, &CartWall::cartLoaded);
        prompts.answer(3);
        emit panel_->loadToCartWallRequested(mixed, "Mixed");
        QVERIFY(waitForCount(loaded, 1));
        QCOMPARE(QString::fromStdString(wall->cartAt(2)->filePath), keptPath);
        // The count is that of the saved playlist, missing file included: 2, though only one of
        // them can be loaded.
        QCOMPARE(message(), QString("Loaded playlist \"Mixed\" (2 tracks) into cart slot 3 — cycling enabled"));
        prompts.answer(4);
        emit panel_->loadToCartWallRequested(dead, "Dead");
        // The signal comes for a failed load too, so the count goes from 1 to 2 and the wait also
        // covers the failure message.
        QVERIFY(waitForCount(loaded, 2));
        QCOMPARE(message(), QString("Failed to load playlist \"Dead\" into cart slot 4"));
    } else if (kind == "deleted before its entry") {
        const int64_t doomed = playlistOf("Doomed", {addTone("A")});
        // Gives the queue one row, so the count of 1 below shows that the refused load did not
        // clear it.
        window_->addCartToPlaylist(files_ + "/keep.mp3");
        library_->deletePlaylist(doomed);
        emit panel_->loadRequested(doomed, "Doomed");
        QCOMPARE(message(), QString("Playlist \"Doomed\" is empty — add tracks first"));
        QCOMPARE(model_->rowCount(), 1);
        emit panel_->loadToCartWallRequested(doomed, "Doomed");
        QCOMPARE(message(), QString("Playlist \"Doomed\" is empty — add tracks first"));
        // The tracks are looked up before the slot number is asked, so an empty playlist ends
        // without any prompt.
        QVERIFY(prompts.calls().isEmpty());
    } else if (kind == "editor on a deleted playlist") {
        const int64_t other = playlistOf("Other", {addTone("A")});
        panel_->refresh();
        ModalDriver editor([&](QDialog* d) {
            library_->deletePlaylist(other);  // by another window meanwhile
            qobject_cast<PlaylistEditorDialog*>(d)->onSaveToLibrary();
            // Closes the dialog if saving left it open; otherwise its modal loop would keep the
            // emit below from returning.
            if (d->isVisible()) d->reject();
        });
        emit panel_->editRequested(other, "Other");
        QVERIFY(editor.done());
        // The edit is stored afresh under its name, not lost under a "saved".
        const std::vector<PlaylistInfo> lists = library_->playlists();
        // The playlist is looked up again through the list, because the stored copy need not have
        // the deleted one's id.
        QCOMPARE(lists.size(), size_t(1));
        QCOMPARE(lists[0].name, std::string("Other"));
        QCOMPARE(library_->playlistTracks(lists[0].id).size(), size_t(1));
        QCOMPARE(panelRows(), QStringList({"Other  [1]"}));
    } else if (kind == "queue row removed under its editor") {
        QString path;
        const int64_t id = addTone("Before", &path);
        window_->addDroppedTrackIdsToQueue(QByteArray::number(id));
        ModalDriver editor([&](QDialog* d) {
            // The row goes while the editor is open, so the save has to reach the track without
            // relying on row 0. The row count at the end shows that saving does not put the row
            // back.
            model_->removeRow(0);
            titleField(d)->setText("After");
            clickSave(d);
        });
        window_->editQueueTrackTags(0);
        QVERIFY(editor.done());
        QVERIFY(waitUntil([&] { return library_->trackById(id).title == "After"; }));
        QCOMPARE(model_->rowCount(), 0);
    } else if (kind == "20000 tracks") {
        std::vector<int64_t> ids;
        {
            // Groups the 20000 inserts into one transaction. The inner braces end it before
            // playlistOf() begins its own writes.
            LibraryTransaction batch(*library_);
            for (int i = 0; i < 20000; ++i) {
                TrackTags tags;
                // These paths name files that are never created; loading the queue has to work
                // from the library's records alone.
                tags.file_path = QString("%1/big/%2.mp3").arg(files_).arg(i).toStdString();
                tags.title = "T" + std::to_string(i);
                ids.push_back(library_->addTrack(tags));
            }
        }
        const int64_t big = playlistOf("Big", ids);
        // Created after the playlist is stored, so it counts only the signals of the load itself.
        QSignalSpy changed(model_, &PlaylistModel::playlistChanged);
        emit panel_->loadRequested(big, "Big");
        QCOMPARE(model_->rowCount(), 20000);
        // Two signals for 20000 rows: inserting them one at a time would give 20001 and make each
        // listener work once per track.
        QCOMPARE(changed.count(), 2);  // the clear, then the one insertion
        QCOMPARE(QString::fromStdString(model_->queueFieldsAt(19999).title), QString("T19999"));
        QCOMPARE(message(), QString("Loaded \"Big\" — 20000 track(s)"));
    }
}

// The .moc include after this is needed because the Q_OBJECT class is declared in a .cpp file, so
// its meta-object code has to be compiled into the same unit.
QLN_TEST_MAIN(MainWindowPlaylistsTest)
#include "MainWindowPlaylistsTest.moc"
