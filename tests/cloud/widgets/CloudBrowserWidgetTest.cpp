// The cloud browser offscreen over a home folder of generated sync folders:
// the provider tree, navigation within the clicked folder, the filter, the
// action bar, the context menus, progress, pop-out, and bad folders.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include "cloud/CloudSyncScanner.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "cloud/widgets/CloudHealthDialog.h"
#include "support/FileFaults.h"
#include "support/FakePrograms.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using qln::CloudBrowserWidget;
using qln::CloudSyncScanner;
using qln::test::FileSizeLimit;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::ModalDriver;
using qln::test::RecordingLauncher;
using qln::test::ScriptedPrompts;
using qln::test::TestEnvironment;
using qln::test::waitUntil;

namespace {

// Creates the folders above the file as well. The content is just the letter x, so whatever the
// browser makes of a file follows from its name and size.
void makeFile(const QString& path, int bytes = 0) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'x'));
}

// The helpers find the widget's parts by object name, so these names are fixed between the widget
// and this test: a renamed part gives a null pointer here.
QTreeWidget* tree(CloudBrowserWidget& w) {
    return w.findChild<QTreeWidget*>("navTree");
}
QTreeView* view(CloudBrowserWidget& w) {
    return w.findChild<QTreeView*>("fileView");
}
QString pathLabel(CloudBrowserWidget& w) {
    return w.findChild<QLabel*>("pathLabel")->text();
}
QString selectionLabel(CloudBrowserWidget& w) {
    return w.findChild<QLabel*>("selectionLabel")->text();
}
// Looks for any QWidget with the name, so it serves tool buttons and push buttons alike.
bool enabled(CloudBrowserWidget& w, const char* name) {
    return w.findChild<QWidget*>(name)->isEnabled();
}
// isHidden() tells whether the row itself was put away. isVisible() would also be false whenever
// the window is not on screen.
bool parentRowShown(CloudBrowserWidget& w) {
    return !w.findChild<QPushButton*>("parentRowButton")->isHidden();
}

// Reads through the view's own model and root, so it gives the names after filtering and sorting,
// of the shown folder alone. The file system model lists folders in the background, so callers
// wait before they rely on a name.
QStringList shownNames(CloudBrowserWidget& w) {
    QTreeView* v = view(w);
    QStringList names;
    for (int r = 0; r < v->model()->rowCount(v->rootIndex()); ++r)
        names << v->model()->index(r, 0, v->rootIndex()).data().toString();
    return names;
}

// The index holds only until the model next changes, so callers use it at once and look the row up
// again later. An unknown name gives an invalid index.
QModelIndex rowNamed(CloudBrowserWidget& w, const QString& name) {
    QTreeView* v = view(w);
    for (int r = 0; r < v->model()->rowCount(v->rootIndex()); ++r) {
        const QModelIndex i = v->model()->index(r, 0, v->rootIndex());
        if (i.data().toString() == name) return i;
    }
    return QModelIndex();
}

// Matches the start of the text because the account or address follows it, as in "● Dropbox
// (Personal)". The mark is part of the match, so finding "● Dropbox" also says that the provider
// is available.
QTreeWidgetItem* topItem(CloudBrowserWidget& w, const QString& startsWith) {
    for (int i = 0; i < tree(w)->topLevelItemCount(); ++i)
        if (tree(w)->topLevelItem(i)->text(0).startsWith(startsWith)) return tree(w)->topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem* childNamed(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
}

QStringList childNames(QTreeWidgetItem* item) {
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i) names << item->child(i)->text(0);
    return names;
}

// Sends the signal a click would send, which needs no item positions and works while the window is
// not shown.
void clickItem(CloudBrowserWidget& w, QTreeWidgetItem* item) {
    emit tree(w)->itemClicked(item, 0);
}

// The rows are selected one after the other in the order given. That order matters: the actions
// take the paths in the order of selection, not of the rows.
void select(CloudBrowserWidget& w, const QStringList& names) {
    QItemSelectionModel* sel = view(w)->selectionModel();
    sel->clearSelection();
    for (const QString& name : names)
        sel->select(rowNamed(w, name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Opens the file view's context menu at a row (or below the rows) and
// chooses `entry` (an empty entry closes it). Returns the entries offered.
QStringList contextMenu(CloudBrowserWidget& w, const QString& row, const QString& entry, bool* shown = nullptr) {
    QTreeView* v = view(w);
    QPoint pos;
    if (row.isEmpty()) {
        // Three pixels above the lower edge lies below the last row only while the rows do not
        // fill the view; openDropbox makes the window 900 by 600.
        pos = QPoint(5, v->viewport()->height() - 3);
    } else {
        pos = v->visualRect(rowNamed(w, row)).center();
    }
    // Has to exist before the signal goes out, because the menu keeps the emit below from
    // returning until an entry is chosen or the menu is closed.
    ModalDriver driver(entry);
    emit v->customContextMenuRequested(pos);
    // Tells a menu that never opened from one that was opened and closed again.
    if (shown) *shown = driver.done();
    return driver.offered();
}

}  // namespace

class CloudBrowserWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void providerTree();
    void scansOnceAtStart();
    void downloadQuestionForUnavailableProviders();
    void navigationStaysWithinTheClickedFolder();
    void filter_data();
    void filter();
    void selectionInfo_data();
    void selectionInfo();
    void contextMenus_data();
    void contextMenus();
    void contextActions();
    void progressPanel();
    void newFileAppears();
    void filterFollowsFolderChanges();
    void popOutAndClose();
    void addingAnSftpServer_data();
    void addingAnSftpServer();
    void healthDialogIsKept();
    void badFolders_data();
    void badFolders();

private:
    // Shows the widget and opens the Dropbox folder in it.
    void openDropbox(CloudBrowserWidget& w);
    QString home_;
    QString dropbox_;
};

// Runs before every test and every table row, so each starts with a new copy of the folders and
// may delete or rename in it.
void CloudBrowserWidgetTest::init() {
    const QString root = TestEnvironment::makeDir("browser");
    home_ = root + "/home";
    dropbox_ = home_ + "/Dropbox";
    qputenv("HOME", QFile::encodeName(home_));
    // downloadQuestionForUnavailableProviders sets this variable for itself; it must not reach the
    // tests after it or come from the machine.
    qunsetenv("ProgramFiles");
    qunsetenv("LOCALAPPDATA");
    makeFile(dropbox_ + "/Album/a.mp3", 2048);
    makeFile(dropbox_ + "/Album/b.flac");
    makeFile(dropbox_ + "/Album/v.mp4");
    makeFile(dropbox_ + "/Videos/x.mp4");
    makeFile(dropbox_ + "/Videos/y.mkv");
    QDir().mkpath(dropbox_ + "/Empty");
    // One byte short of a kilobyte, so the size shown tells whether it is rounded down.
    makeFile(dropbox_ + "/song.mp3", 1023);
    makeFile(dropbox_ + "/clip.mkv");
    makeFile(dropbox_ + "/pic.PNG");
    makeFile(dropbox_ + "/notes.txt");
    // Shown as rich text this name would lose its tags and turn "&amp;" into "&"; it has to appear
    // and be copied letter for letter.
    makeFile(dropbox_ + "/<i>x&amp;y<i>.mp3");
    QSettings s("Vardex", "Quillon");
    // Servers stored by an earlier test would otherwise show up as additional items in the tree.
    s.clear();
    s.sync();
}

// The clipboard is shared by the whole process, so a text copied in one test could satisfy the
// next.
void CloudBrowserWidgetTest::cleanup() {
    QApplication::clipboard()->clear();
}

void CloudBrowserWidgetTest::openDropbox(CloudBrowserWidget& w) {
    w.resize(900, 600);
    w.show();
    // The tree is still empty after construction; the first scan comes when the event loop runs.
    QVERIFY(waitUntil([&] { return topItem(w, "● Dropbox") != nullptr; }));
    clickItem(w, topItem(w, "● Dropbox"));
    // The click sets the folder at once but its files are listed in the background, so one known
    // name is waited for.
    QVERIFY(waitUntil([&] { return shownNames(w).contains("song.mp3"); }));
}

void CloudBrowserWidgetTest::providerTree() {
    // Two stored servers: one whose last connection test failed (or never
    // ran), one whose test passed.
    QSettings s("Vardex", "Quillon");
    s.beginWriteArray("sftp_connections", 2);
    s.setArrayIndex(0);
    s.setValue("id", "srv");
    s.setValue("display_name", "Studio");
    s.setValue("username", "dj");
    s.setValue("host", "nas");
    s.setValue("test_passed", false);
    s.setArrayIndex(1);
    // This server has no display name, so its address takes the place of one and the item reads
    // "dj@booth (dj@booth)".
    s.setValue("id", "booth");
    s.setValue("username", "dj");
    s.setValue("host", "booth");
    s.setValue("test_passed", true);
    s.endArray();
    s.sync();

    CloudBrowserWidget w;
    QCOMPARE(pathLabel(w), QString("Select a folder from the left panel"));
    QVERIFY(!enabled(w, "upButton"));
    QVERIFY(!enabled(w, "playButton"));
    // One sync folder, two stored servers and the four providers without a folder make seven.
    QVERIFY(waitUntil([&] { return tree(w)->topLevelItemCount() == 7; }));
    QStringList texts;
    for (int i = 0; i < 7; ++i) texts << tree(w)->topLevelItem(i)->text(0);
    // Found folders come first, then the servers in stored order, then the providers that are not
    // there. A server's mark follows its stored test result.
    QCOMPARE(texts, (QStringList{"● Dropbox (Personal)", "○ Studio (dj@nas)", "● dj@booth (dj@booth)", "○ Google Drive",
                                 "○ OneDrive", "○ iCloud Drive", "○ Box"}));
    QTreeWidgetItem* dropbox = tree(w)->topLevelItem(0);
    QCOMPARE(dropbox->foreground(0).color(), QColor("#e2e8f0"));
    QCOMPARE(dropbox->toolTip(0), dropbox_);
    // The placeholder child gives the item its expansion arrow before the folder has been read.
    QCOMPARE(childNames(dropbox), QStringList{"Loading..."});
    QTreeWidgetItem* google = tree(w)->topLevelItem(3);
    QCOMPARE(google->foreground(0).color(), QColor("#64748b"));
    QCOMPARE(google->toolTip(0), QString("Google Drive is not installed.\nClick to open the download page."));
    QCOMPARE(google->childCount(), 0);

    // Listed on the first expansion only, each subfolder again expandable.
    dropbox->setExpanded(true);
    QCOMPARE(childNames(dropbox), (QStringList{"Album", "Empty", "Videos"}));
    QCOMPARE(childNames(dropbox->child(0)), QStringList{"Loading..."});
    QCOMPARE(dropbox->child(0)->data(0, Qt::UserRole).toString(), dropbox_ + "/Album");
    QVERIFY(w.scanner()->watchedDirectories().contains(dropbox_));
    // The item's address is kept to see whether a second expansion builds new children; the same
    // pointer means that the list was not read again.
    QTreeWidgetItem* album = dropbox->child(0);
    dropbox->setExpanded(false);
    dropbox->setExpanded(true);
    QCOMPARE(dropbox->child(0), album);
    dropbox->child(1)->setExpanded(true);
    // An empty folder gets a line saying so in place of the placeholder, which would otherwise
    // seem to load forever.
    QCOMPARE(childNames(dropbox->child(1)), QStringList{"(no subfolders)"});
    QCOMPARE(dropbox->child(1)->child(0)->foreground(0).color(), QColor("#64748b"));

    // An SFTP server lists nothing: its child says so, and choosing it puts
    // away the files of the folder shown before.
    clickItem(w, dropbox);
    QVERIFY(waitUntil([&] { return shownNames(w).contains("song.mp3"); }));
    // Enables the play button first, so that finding it disabled after the click on the server
    // means something.
    select(w, {"song.mp3"});
    QSignalSpy status(&w, &CloudBrowserWidget::statusMessage);
    QTreeWidgetItem* server = tree(w)->topLevelItem(1);
    QCOMPARE(server->toolTip(0), QString("SFTP remote server: dj@nas\nClick to view, expand to browse folders"));
    server->setExpanded(true);
    QCOMPARE(childNames(server), QStringList{"(remote browsing is not available)"});
    QCOMPARE(server->child(0)->foreground(0).color(), QColor("#64748b"));
    clickItem(w, server);
    // The window is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() asks whether the view would appear with its window.
    QVERIFY(!view(w)->isVisibleTo(&w));
    QVERIFY(!enabled(w, "playButton"));
    QCOMPARE(pathLabel(w), QString("SFTP Remote: Studio (dj@nas)  —  configure via Add SFTP button"));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status[0][0].toString(), QString("SFTP server selected. Expand folders to browse remote media."));
    QCOMPARE(status[0][1].toInt(), 4000);
    // Both paths are emptied, so no later action can work on the folder shown before.
    QVERIFY(w.currentDir().isEmpty());
    QVERIFY(w.rootDir().isEmpty());
    // A folder chosen again brings the list back.
    clickItem(w, dropbox);
    QVERIFY(view(w)->isVisibleTo(&w));
    QVERIFY(waitUntil([&] { return shownNames(w).contains("song.mp3"); }));

    // Refresh rebuilds the tree from a new scan.
    QDir().mkpath(home_ + "/OneDrive");
    w.findChild<QToolButton*>("refreshButton")->click();
    QCOMPARE(status.last()[0].toString(), QString("Cloud providers re-scanned."));
    // Read straight after the click, so the scan and the rebuilding are finished when the click
    // returns. The new folder now stands ahead of Dropbox.
    QCOMPARE(tree(w)->topLevelItem(0)->text(0), QString("● OneDrive (Personal)"));
}

// Alone the widget scans when the event loop first runs; scanned at once by
// its owner (as the main window does), it does not scan again.
void CloudBrowserWidgetTest::scansOnceAtStart() {
    for (const bool ownerScans : {false, true}) {
        CloudBrowserWidget w;
        QSignalSpy scans(w.scanner(), &CloudSyncScanner::providersChanged);
        // Comes before the event loop runs, so the widget's own first scan is still due and has to
        // be dropped.
        if (ownerScans) w.rescanProviders();
        // Long enough for a scan waiting in the event loop to run and be counted.
        QTest::qWait(50);
        QCOMPARE(scans.count(), 1);
    }
}

void CloudBrowserWidgetTest::downloadQuestionForUnavailableProviders() {
    const QString pf = TestEnvironment::makeDir("browser-pf");
    // Box's program is there but no Box folder is in the home folder, so the provider keeps the
    // mark "○".
    makeFile(pf + "/Box/Box/Box.exe");
    qputenv("ProgramFiles", QFile::encodeName(pf));
    ScriptedPrompts prompts;
    RecordingLauncher launcher;
    CloudBrowserWidget w;
    QVERIFY(waitUntil([&] { return topItem(w, "○ Box") != nullptr; }));
    // The answer is set before the click, because the question is asked while the click is being
    // handled.
    prompts.answer(QMessageBox::Yes);
    clickItem(w, topItem(w, "○ Google Drive"));
    prompts.answer(QMessageBox::No);
    clickItem(w, topItem(w, "○ Box"));  // installed but not signed in: asked too
    QCOMPARE(prompts.kinds(), (QStringList{"question", "question"}));
    QCOMPARE(prompts.calls()[0].title, QString("Cloud App Not Installed"));
    QVERIFY(prompts.calls()[0].text.startsWith("This cloud storage app is not installed on this computer.\n\n"));
    // Holds one address after two questions: Yes opened Google Drive's page and No opened nothing.
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl(CloudSyncScanner::downloadPage(qln::GoogleDrive))});
    QVERIFY(w.currentDir().isEmpty());
    // Placeholder items do nothing.
    topItem(w, "● Dropbox")->setExpanded(true);
    // Album has not been expanded, so its only child is still the placeholder. It stands for no
    // folder, so a click must neither ask nor navigate.
    clickItem(w, childNamed(childNamed(topItem(w, "● Dropbox"), "Album"), "Loading..."));
    QCOMPARE(prompts.calls().size(), 2);
    QVERIFY(w.currentDir().isEmpty());
}

void CloudBrowserWidgetTest::navigationStaysWithinTheClickedFolder() {
    CloudBrowserWidget w;
    openDropbox(w);
    QCOMPARE(w.rootDir(), dropbox_);
    QCOMPARE(w.currentDir(), dropbox_);
    QCOMPARE(pathLabel(w), QString("~/Dropbox"));
    QVERIFY(!enabled(w, "upButton"));
    QVERIFY(!parentRowShown(w));

    QSignalSpy play(&w, &CloudBrowserWidget::playRequested);
    // Entering a folder by double click moves the current folder but not the root. Going up is
    // offered only while the two differ.
    emit view(w)->doubleClicked(rowNamed(w, "Album"));
    QCOMPARE(w.currentDir(), dropbox_ + "/Album");
    QCOMPARE(w.rootDir(), dropbox_);
    QVERIFY(enabled(w, "upButton"));
    QVERIFY(parentRowShown(w));
    QVERIFY(waitUntil([&] { return shownNames(w).contains("a.mp3"); }));
    emit view(w)->doubleClicked(rowNamed(w, "a.mp3"));
    // One request after two double clicks: the folder was opened, and only the file was played.
    QCOMPARE(play.count(), 1);
    QCOMPARE(play[0][0].toString(), dropbox_ + "/Album/a.mp3");

    w.findChild<QPushButton*>("parentRowButton")->click();
    QCOMPARE(w.currentDir(), dropbox_);
    QVERIFY(!enabled(w, "upButton"));
    // The button is disabled at the root, so the click has no effect and the folder stays.
    w.findChild<QToolButton*>("upButton")->click();
    QCOMPARE(w.currentDir(), dropbox_);

    // A subfolder clicked in the tree is the new upper limit.
    topItem(w, "● Dropbox")->setExpanded(true);
    clickItem(w, childNamed(topItem(w, "● Dropbox"), "Videos"));
    QCOMPARE(w.rootDir(), dropbox_ + "/Videos");
    QVERIFY(!enabled(w, "upButton"));
    QVERIFY(!parentRowShown(w));
    // Calls the slot directly, past the disabled button, to show that the slot itself keeps to the
    // limit.
    QMetaObject::invokeMethod(&w, "onUpClicked");
    QCOMPARE(w.currentDir(), dropbox_ + "/Videos");
}

void CloudBrowserWidgetTest::filter_data() {
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    // Folders stay under each filter and search here, so that a folder holding a match further
    // down can still be reached.
    const QStringList folders{"Album", "Empty", "Videos"};
    QTest::newRow("all media: folders, no unknown suffix")
        << 0 << "" << folders + QStringList{"<i>x&amp;y<i>.mp3", "clip.mkv", "pic.PNG", "song.mp3"};
    QTest::newRow("audio") << 1 << "" << folders + QStringList{"<i>x&amp;y<i>.mp3", "song.mp3"};
    QTest::newRow("video: every folder stays") << 2 << "" << folders + QStringList{"clip.mkv"};
    QTest::newRow("images, upper-case suffix") << 3 << "" << folders + QStringList{"pic.PNG"};
    QTest::newRow("search in capitals") << 0 << "SONG" << folders + QStringList{"song.mp3"};
    // Both conditions must hold: song.mp3 fits the search but is no video, clip.mkv is a video but
    // does not fit, so the folders alone remain.
    QTest::newRow("search and type") << 2 << "song" << folders;
    // A .txt file is no media type, so it stays hidden even when its name is typed.
    QTest::newRow("search never finds an unknown suffix") << 0 << "notes" << folders;
}

void CloudBrowserWidgetTest::filter() {
    QFETCH(int, typeIndex);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    CloudBrowserWidget w;
    openDropbox(w);
    w.findChild<QComboBox*>("typeCombo")->setCurrentIndex(typeIndex);
    // Real key presses, so the filter is applied anew after each letter and not once for the whole
    // text.
    QTest::keyClicks(w.findChild<QLineEdit*>("searchEdit"), search);
    QStringList names = shownNames(w);
    // Both lists are sorted, so this test says nothing of the order; filterFollowsFolderChanges
    // checks that.
    names.sort(Qt::CaseInsensitive);
    QStringList want = expected;
    want.sort(Qt::CaseInsensitive);
    QCOMPARE(names, want);
}

void CloudBrowserWidgetTest::selectionInfo_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("playAndLibrary");
    QTest::addColumn<bool>("playlistAndCopy");
    QTest::newRow("nothing") << QStringList() << "" << false << false;
    QTest::newRow("one folder") << QStringList{"Album"} << "Folder" << false << true;
    // 1,023 bytes divided by 1,024 gives 0 whole kilobytes, so the size is rounded down.
    QTest::newRow("a file of 1,023 bytes") << QStringList{"song.mp3"} << "MP3 · 0 KB" << true << true;
    QTest::newRow("a name that looks like markup") << QStringList{"<i>x&amp;y<i>.mp3"} << "MP3 · 0 KB" << true << true;
    // With a folder selected first, play and library are disabled even though files follow, while
    // playlist and copy need just a selection.
    QTest::newRow("a folder first, then files")
        << QStringList{"Album", "song.mp3", "clip.mkv"} << "3 items selected" << false << true;
    QTest::newRow("files") << QStringList{"song.mp3", "clip.mkv"} << "2 items selected" << true << true;
}

void CloudBrowserWidgetTest::selectionInfo() {
    QFETCH(QStringList, rows);
    QFETCH(QString, label);
    QFETCH(bool, playAndLibrary);
    QFETCH(bool, playlistAndCopy);
    CloudBrowserWidget w;
    openDropbox(w);
    select(w, rows);
    QCOMPARE(selectionLabel(w), label);
    // As plain text the label cannot take part of a file name for markup.
    QCOMPARE(w.findChild<QLabel*>("selectionLabel")->textFormat(), Qt::PlainText);
    QCOMPARE(enabled(w, "playButton"), playAndLibrary);
    QCOMPARE(enabled(w, "libraryButton"), playAndLibrary);
    QCOMPARE(enabled(w, "playlistButton"), playlistAndCopy);
    QCOMPARE(enabled(w, "copyButton"), playlistAndCopy);

    QSignalSpy play(&w, &CloudBrowserWidget::playRequested);
    QSignalSpy playlist(&w, &CloudBrowserWidget::addToPlaylistRequested);
    QSignalSpy library(&w, &CloudBrowserWidget::addToLibraryRequested);
    // All four buttons are clicked in every row. A click on a disabled one does nothing, so the
    // counts below check the enabled state and the connection together.
    w.findChild<QPushButton*>("playButton")->click();
    w.findChild<QPushButton*>("libraryButton")->click();
    w.findChild<QPushButton*>("playlistButton")->click();
    w.findChild<QPushButton*>("copyButton")->click();
    QStringList paths;
    for (const QString& r : rows) paths << dropbox_ + "/" + r;
    QCOMPARE(play.count(), playAndLibrary ? 1 : 0);
    QCOMPARE(library.count(), playAndLibrary ? 1 : 0);
    QCOMPARE(playlist.count(), playlistAndCopy ? 1 : 0);
    if (playlistAndCopy) {
        QCOMPARE(playlist[0][0].toStringList(), paths);
        QCOMPARE(QApplication::clipboard()->text(), paths.join('\n'));
    }
    // Play takes one path, the first selected, even when several are.
    if (playAndLibrary) QCOMPARE(play[0][0].toString(), paths.first());
}

void CloudBrowserWidgetTest::contextMenus_data() {
    QTest::addColumn<bool>("inSubfolder");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QStringList>("entries");
    const QStringList fileTail{"🔍  Show in File Manager", "📋  Copy Path", "📝  Copy File Name"};
    QTest::newRow("folder") << false << QStringList{"Album"} << "Album"
                            << QStringList{"📂  Open Folder", "📚  Add Folder to Media Library",
                                           "🎵  Add All Audio to Playlist", "🔍  Show in File Manager",
                                           "📋  Copy Folder Path"};
    QTest::newRow("audio file, one row") << false << QStringList{"song.mp3"} << "song.mp3"
                                         << QStringList{"▶  Play in Audio Player", "🎵  Add to Playlist",
                                                        "📚  Add to Media Library"} +
                                                fileTail;
    QTest::newRow("video file, three rows") << false << QStringList{"clip.mkv", "song.mp3", "pic.PNG"} << "clip.mkv"
                                            << QStringList{"▶  Play in Video Player", "▶  Play All Selected  (3 files)",
                                                           "🎵  Add to Playlist", "📚  Add to Media Library"} +
                                                   fileTail;
    // An empty list of entries means that no menu may open at all, not that an empty one does.
    QTest::newRow("empty space at the clicked folder: no menu") << false << QStringList() << "" << QStringList();
    QTest::newRow("empty space below it") << true << QStringList() << "" << QStringList{"⬆  Go Up to Parent Folder"};
    QTest::newRow("file below it") << true << QStringList{"x.mp4"} << "x.mp4"
                                   << QStringList{"▶  Play in Video Player", "🎵  Add to Playlist",
                                                  "📚  Add to Media Library"} +
                                          fileTail + QStringList{"⬆  Go Up to Parent Folder"};
}

void CloudBrowserWidgetTest::contextMenus() {
    QFETCH(bool, inSubfolder);
    QFETCH(QStringList, selected);
    QFETCH(QString, at);
    QFETCH(QStringList, entries);
    CloudBrowserWidget w;
    openDropbox(w);
    if (inSubfolder) {
        // Double-clicking keeps Dropbox as the root, which is why these rows are offered the way
        // up.
        emit view(w)->doubleClicked(rowNamed(w, "Videos"));
        QVERIFY(waitUntil([&] { return shownNames(w).contains("x.mp4"); }));
    }
    select(w, selected);
    bool shown = false;
    // The empty entry closes the menu without choosing, so nothing but the list of entries is
    // tested.
    const QStringList offered = contextMenu(w, at, QString(), &shown);
    QCOMPARE(shown, !entries.isEmpty());
    QCOMPARE(offered, entries);
}

void CloudBrowserWidgetTest::contextActions() {
    RecordingLauncher launcher;
    CloudBrowserWidget w;
    openDropbox(w);
    QSignalSpy play(&w, &CloudBrowserWidget::playRequested);
    QSignalSpy playlist(&w, &CloudBrowserWidget::addToPlaylistRequested);
    QSignalSpy library(&w, &CloudBrowserWidget::addToLibraryRequested);

    // Play all: the first selected path plays, the others are queued.
    select(w, {"clip.mkv", "song.mp3", "pic.PNG"});
    // The menu is opened on song.mp3, yet clip.mkv has to play, because it was selected first.
    contextMenu(w, "song.mp3", "▶  Play All Selected  (3 files)");
    QCOMPARE(play.count(), 1);
    QCOMPARE(play[0][0].toString(), dropbox_ + "/clip.mkv");
    // In the order of the names pic.PNG would come before song.mp3, so this list proves that the
    // order of selection is kept.
    QCOMPARE(playlist[0][0].toStringList(), (QStringList{dropbox_ + "/song.mp3", dropbox_ + "/pic.PNG"}));

    // A file is shown in the file manager, never opened; a folder is opened.
    contextMenu(w, "song.mp3", "🔍  Show in File Manager");
    QCOMPARE(launcher.revealed, QStringList{dropbox_ + "/song.mp3"});
    QVERIFY(launcher.opened.isEmpty());
    // The signal is sent without a mouse press, so pointing at a row does not change the
    // selection; the three files would still be selected for the entries that follow.
    select(w, {});
    contextMenu(w, "Album", "🔍  Show in File Manager");
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl::fromLocalFile(dropbox_ + "/Album")});

    contextMenu(w, "<i>x&amp;y<i>.mp3", "📝  Copy File Name");
    QCOMPARE(QApplication::clipboard()->text(), QString("<i>x&amp;y<i>.mp3"));
    contextMenu(w, "Album", "📋  Copy Folder Path");
    QCOMPARE(QApplication::clipboard()->text(), dropbox_ + "/Album");

    // Folder audio: the folder's own audio files in name order; none in a folder of videos.
    contextMenu(w, "Videos", "🎵  Add All Audio to Playlist");
    // Still the one request from "Play All": a folder without audio sends none, not an empty list.
    QCOMPARE(playlist.count(), 1);
    contextMenu(w, "Album", "🎵  Add All Audio to Playlist");
    QCOMPARE(playlist.count(), 2);
    // v.mp4 in the same folder is left out, and the two files come in name order.
    QCOMPARE(playlist[1][0].toStringList(), (QStringList{dropbox_ + "/Album/a.mp3", dropbox_ + "/Album/b.flac"}));
    QCOMPARE(w.findChild<QLabel*>("progressLabel")->text(), QString("Adding 2 tracks to playlist…"));

    contextMenu(w, "Album", "📚  Add Folder to Media Library");
    QCOMPARE(library[0][0].toStringList(), QStringList{dropbox_ + "/Album"});
    QCOMPARE(w.findChild<QLabel*>("progressLabel")->text(), QString("Queueing library scan for 1 file(s)…"));

    // Nothing selected: the row pointed at is the list.
    contextMenu(w, "song.mp3", "🎵  Add to Playlist");
    // The selection was cleared above, so the path can come only from the row under the menu.
    QCOMPARE(playlist.last()[0].toStringList(), QStringList{dropbox_ + "/song.mp3"});

    contextMenu(w, "Album", "📂  Open Folder");
    QCOMPARE(w.currentDir(), dropbox_ + "/Album");
    QCOMPARE(w.rootDir(), dropbox_);
    // The menu below is opened under the rows, so the folder has to be listed first.
    QVERIFY(waitUntil([&] { return shownNames(w).contains("a.mp3"); }));
    contextMenu(w, "", "⬆  Go Up to Parent Folder");
    QCOMPARE(w.currentDir(), dropbox_);
}

void CloudBrowserWidgetTest::progressPanel() {
    CloudBrowserWidget w;
    openDropbox(w);
    auto* panel = w.findChild<QWidget*>("progressPanel");
    auto* bar = w.findChild<QProgressBar*>("progressBar");
    auto* label = w.findChild<QLabel*>("progressLabel");
    QVERIFY(panel->isHidden());
    // With 0 of 0 files the maximum becomes 1, because a QProgressBar whose minimum and maximum
    // are both 0 shows a busy animation.
    w.updateSyncProgress(0, 0);
    QVERIFY(!panel->isHidden());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 1);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(label->text(), QString("Scanning library: 0 / 0 files…"));
    w.showSyncProgress("<b>Busy</b>");
    // Without a value the range is 0 to 0, the busy display, which is wanted here.
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    w.showSyncProgress("Done", 100);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 100);
    w.hideSyncProgress();
    QVERIFY(panel->isHidden());
    // Hiding resets the value, so the next run does not open with a full bar.
    QCOMPARE(bar->value(), 0);

    // The playlist actions hide the panel again after a while.
    select(w, {"song.mp3"});
    contextMenu(w, "song.mp3", "🎵  Add to Playlist");
    QVERIFY(!panel->isHidden());
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(label->text(), QString("Adding 1 file(s) to playlist…"));
    QElapsedTimer t;
    t.start();
    QVERIFY(waitUntil([&] { return panel->isHidden(); }, 5000));
    // The panel has to stay for at least 1.5 seconds to be read, and the wait above requires it to
    // be gone within 5.
    QVERIFY(t.elapsed() >= 1500);
}

void CloudBrowserWidgetTest::newFileAppears() {
    CloudBrowserWidget w;
    openDropbox(w);
    QSignalSpy changed(w.scanner(), &CloudSyncScanner::directoryChanged);
    makeFile(dropbox_ + "/new.ogg");
    // Two things must follow: the scanner reports the change, and then the list shows the file.
    // They are waited for one after the other.
    QVERIFY(qln::test::waitForCount(changed, 1));
    QVERIFY(waitUntil([&] { return shownNames(w).contains("new.ogg"); }));
    // The reload must not send the user to another folder.
    QCOMPARE(w.currentDir(), dropbox_);
}

// The filter keeps what it learnt of each row between keystrokes: files
// added and removed meanwhile are filtered as they now are, and the rows stay
// in name order.
void CloudBrowserWidgetTest::filterFollowsFolderChanges() {
    CloudBrowserWidget w;
    openDropbox(w);
    auto* search = w.findChild<QLineEdit*>("searchEdit");
    QTest::keyClicks(search, "song");
    // Capitals sort before small letters, so song.mp3 comes after Videos.
    QCOMPARE(shownNames(w), (QStringList{"Album", "Empty", "Videos", "song.mp3"}));
    makeFile(dropbox_ + "/Song B.mp3");
    makeFile(dropbox_ + "/A song.ogg");
    QVERIFY(QFile::remove(dropbox_ + "/song.mp3"));
    // The additions and the removal may be noticed separately, so both have to show before the
    // order is compared.
    QVERIFY(waitUntil([&] { return shownNames(w).contains("Song B.mp3") && !shownNames(w).contains("song.mp3"); }));
    // Files and folders are sorted together by character: the space in "A song.ogg" comes before
    // the "l" of "Album".
    QCOMPARE(shownNames(w), (QStringList{"A song.ogg", "Album", "Empty", "Song B.mp3", "Videos"}));
    search->clear();
    QCOMPARE(shownNames(w), (QStringList{"<i>x&amp;y<i>.mp3", "A song.ogg", "Album", "Empty", "Song B.mp3", "Videos",
                                         "clip.mkv", "pic.PNG"}));
    // The search ignores case, and among the files only "Song B.mp3" has a b in its name; the
    // folders stay in any case.
    QTest::keyClicks(search, "B");
    QCOMPARE(shownNames(w), (QStringList{"Album", "Empty", "Song B.mp3", "Videos"}));
}

void CloudBrowserWidgetTest::popOutAndClose() {
    CloudBrowserWidget w;
    w.show();
    QSignalSpy toggle(&w, &CloudBrowserWidget::popoutToggleRequested);
    auto* pop = w.findChild<QToolButton*>("popoutButton");
    QCOMPARE(pop->toolTip(), QString("Pop out to floating window"));
    // The click only asks for the change. The owner moves the window and then reports the new
    // state through setPoppedOut().
    pop->click();
    QCOMPARE(toggle.count(), 1);
    w.setPoppedOut(true);
    QCOMPARE(pop->toolTip(), QString("Dock back into main window"));
    // Closing the floating window means docking it: the close is refused, the widget stays visible
    // and the owner gets a second request.
    QVERIFY(!w.close());
    QCOMPARE(toggle.count(), 2);
    QVERIFY(w.isVisible());
    w.setPoppedOut(false);
    // Docked, it closes like any other widget and asks for nothing, so the count stays at 2.
    QVERIFY(w.close());
    QCOMPARE(toggle.count(), 2);
}

void CloudBrowserWidgetTest::addingAnSftpServer_data() {
    QTest::addColumn<int>("sshExit");        // the fake ssh's exit status; -1: no test run
    QTest::addColumn<bool>("changedAfter");  // the host edited after the test
    QTest::addColumn<QString>("mark");
    QTest::newRow("not tested") << -1 << false << "○";
    QTest::newRow("test failed") << 255 << false << "○";
    QTest::newRow("test passed") << 0 << false << "●";
    QTest::newRow("test passed, host changed after") << 0 << true << "○";
}

// The server's mark in the tree is the result of the last connection test of
// the details it was stored with.
void CloudBrowserWidgetTest::addingAnSftpServer() {
    QFETCH(int, sshExit);
    QFETCH(bool, changedAfter);
    QFETCH(QString, mark);
    FakePrograms fakes;
    FakeBehaviour ssh;
    // The marker is printed even in the failing row, so there the exit status alone has to decide.
    ssh.out = "__quillon_ok__\n";
    ssh.err = sshExit == 0 ? QByteArray() : QByteArray("ssh: connect to host nas port 22: Connection refused");
    // For -1 the status becomes 0, which has no effect, as that row never runs the fake.
    ssh.exitCode = std::max(sshExit, 0);
    fakes.add("ssh", ssh);
    CloudBrowserWidget w;
    QVERIFY(waitUntil([&] { return tree(w)->topLevelItemCount() > 0; }));
    QSignalSpy status(&w, &CloudBrowserWidget::statusMessage);
    {
        // A cancelled dialog must leave no message and no server. The block ends this driver
        // before the next one is set up.
        ModalDriver cancel([](QDialog* d) { d->reject(); });
        w.findChild<QToolButton*>("sftpButton")->click();
        QVERIFY(cancel.done());
    }
    QCOMPARE(status.count(), 0);
    ModalDriver fill([&](QDialog* d) {
        // In the last row "old-nas" is what gets tested and "nas" is what gets stored, so the
        // passed test does not belong to the stored details.
        d->findChild<QLineEdit*>("hostEdit")->setText(changedAfter ? "old-nas" : "nas");
        d->findChild<QLineEdit*>("userEdit")->setText("dj");
        if (sshExit >= 0) {
            auto* result = d->findChild<QLabel*>("statusLabel");
            d->findChild<QPushButton*>("testButton")->click();
            // Runs the event loop inside the open dialog until the result arrives; the check is
            // asynchronous, and OK pressed earlier would store no result.
            waitUntil([&] { return result->text().startsWith("✓") || result->text().startsWith("✗"); });
        }
        // Where the text is already "nas", setting it again is no change to a QLineEdit and sends
        // no signal, so a passed test keeps its result.
        d->findChild<QLineEdit*>("hostEdit")->setText("nas");
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    w.findChild<QToolButton*>("sftpButton")->click();
    QVERIFY(fill.done());
    QCOMPARE(fill.title(), QString("Add SFTP Media Source"));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status[0][0].toString(), QString("SFTP server added. Rescanning…"));
    QVERIFY2(topItem(w, mark + " dj@nas") != nullptr, qPrintable(tree(w)->topLevelItem(0)->text(0)));
    QCOMPARE(w.scanner()->sftpConnections().size(), 1);
    // Both dialogs, the cancelled one too, have to be destroyed and not kept under the widget.
    QVERIFY(w.findChildren<QDialog*>().isEmpty());
    QCOMPARE(fakes.calls("ssh").size(), sshExit >= 0 ? 1 : 0);
    QCOMPARE(fakes.running(), 0);
    // The rest is run once, for the row without a connection test.
    if (sshExit >= 0 || changedAfter) return;

    // A list that cannot be saved whole (a full disk): the stored file stays
    // as it was and the user is told, instead of "added".
    QFile store(QSettings("Vardex", "Quillon").fileName());
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray stored = store.readAll();
    store.close();
    ScriptedPrompts prompts;
    {
        // While the limit lives, writing the longer list fails with "File too large". The block
        // ends it before the stored file is read again.
        FileSizeLimit limit(64);
        QVERIFY(limit.active());
        ModalDriver second([](QDialog* d) {
            d->findChild<QLineEdit*>("hostEdit")->setText("studio");
            d->findChild<QLineEdit*>("userEdit")->setText("dj");
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        w.findChild<QToolButton*>("sftpButton")->click();
        QVERIFY(second.done());
    }
    QCOMPARE(prompts.kinds(), QStringList{"warning"});
    QCOMPARE(prompts.calls()[0].title, QString("Add SFTP Media Source"));
    QVERIFY2(prompts.calls()[0].text.startsWith("The SFTP server list could not be saved: File too large."),
             qPrintable(prompts.calls()[0].text));
    // Still the one message from the first server, so the failed save was not announced as added.
    QCOMPARE(status.count(), 1);
    QVERIFY(store.open(QIODevice::ReadOnly));
    // Compared byte for byte: a failed save must not leave a shortened file, which would lose the
    // first server too.
    QCOMPARE(store.readAll(), stored);
}

void CloudBrowserWidgetTest::healthDialogIsKept() {
    CloudBrowserWidget w;
    w.onHealthClicked();
    auto* dialog = w.findChild<qln::CloudHealthDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->hide();
    w.findChild<QToolButton*>("healthButton")->click();
    // Opening the dialog again shows the one that was hidden; a second one for each click would
    // pile up under the widget.
    QCOMPARE(w.findChildren<qln::CloudHealthDialog*>().size(), 1);
    QVERIFY(dialog->isVisible());
}

void CloudBrowserWidgetTest::badFolders_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("shown folder deleted") << "deleted";
    QTest::newRow("shown folder renamed") << "renamed";
    QTest::newRow("clicked folder deleted") << "root deleted";
    QTest::newRow("20,000 files") << "many files";
    QTest::newRow("5,000 subfolders") << "many folders";
    QTest::newRow("odd names") << "odd names";
    QTest::newRow("symbolic-link loop") << "link loop";
    QTest::newRow("provider root that is a file") << "root file";
}

void CloudBrowserWidgetTest::badFolders() {
    QFETCH(QString, fault);
    // The faults up to the symbolic link are set up before the widget exists, so its first scan
    // already meets them. Deleting and renaming happen later, with the folder open.
    if (fault == "root file") {
        QDir(home_ + "/OneDrive").removeRecursively();
        makeFile(home_ + "/OneDrive");
    }
    if (fault == "many files")
        for (int i = 0; i < 20000; ++i) makeFile(QString("%1/Album/f%2.mp3").arg(dropbox_).arg(i, 5, 10, QChar('0')));
    if (fault == "many folders")
        for (int i = 0; i < 5000; ++i) QDir().mkpath(QString("%1/Videos/d%2").arg(dropbox_).arg(i, 4, 10, QChar('0')));
    if (fault == "odd names") {
        // These two bytes are not valid UTF-8, so the name is handed to fopen() as raw bytes and
        // not through a QString, which could not carry them unchanged.
        const QByteArray bad = QFile::encodeName(dropbox_ + "/Album/") + QByteArray("bad\xff\xfe.mp3");
        QFile f(QString::fromLocal8Bit(bad));
        FILE* raw = fopen(bad.constData(), "w");
        if (raw) fclose(raw);
        // 251 letters and ".mp3" make 255, the longest name common Linux file systems allow; the
        // folder below has the full 255.
        makeFile(dropbox_ + "/Album/" + QString(251, 'n') + ".mp3");
        QDir().mkpath(dropbox_ + "/Album/" + QString(255, 'd'));
    }
    // The link points at the folder that holds it, so Album/loop/loop and so on never ends.
    // Reading one level for each expansion is what keeps the tree finite.
    if (fault == "link loop") QFile::link(dropbox_ + "/Album", dropbox_ + "/Album/loop");

    CloudBrowserWidget w;
    openDropbox(w);
    // A file in the place of the provider's folder counts as not there. In the other rows OneDrive
    // does not exist at all, with the same mark.
    QCOMPARE(topItem(w, "○ OneDrive") != nullptr, true);
    QTreeWidgetItem* dropbox = topItem(w, "● Dropbox");
    dropbox->setExpanded(true);

    emit view(w)->doubleClicked(rowNamed(w, fault == "many folders" ? "Videos" : "Album"));
    // Kept now, because the fault below makes the widget leave this folder.
    const QString shown = w.currentDir();
    QVERIFY(waitUntil([&] { return !shownNames(w).isEmpty(); }));

    if (fault == "many files") {
        // The 20,000 generated files and the three that init() made, a.mp3, b.flac and v.mp4, give
        // 20,003.
        QVERIFY(waitUntil([&] { return shownNames(w).size() >= 20003; }, 30000));
        QTest::keyClicks(w.findChild<QLineEdit*>("searchEdit"), "f1999");
        QCOMPARE(shownNames(w).size(), 10);  // f19990 to f19999
    } else if (fault == "many folders") {
        QTreeWidgetItem* videos = childNamed(dropbox, "Videos");
        videos->setExpanded(true);
        QCOMPARE(videos->childCount(), 5000);
    } else if (fault == "odd names") {
        QTreeWidgetItem* album = childNamed(dropbox, "Album");
        album->setExpanded(true);
        // Only the folder with the long name counts; the files beside it, the one with the odd
        // bytes included, do not belong in the tree.
        QCOMPARE(album->childCount(), 1);
        clickItem(w, album->child(0));
        QCOMPARE(w.rootDir(), dropbox_ + "/Album/" + QString(255, 'd'));
        QVERIFY(!enabled(w, "upButton"));
    } else if (fault == "link loop") {
        QTreeWidgetItem* item = childNamed(dropbox, "Album");
        // Each round expands one level and steps into its "loop", so after five rounds the item's
        // path ends in five of them. A null item ends the loop early and fails the check after it.
        for (int depth = 0; depth < 5 && item; ++depth) {
            item->setExpanded(true);
            item = childNamed(item, "loop");
        }
        QVERIFY(item);
        clickItem(w, item);
        QVERIFY(w.rootDir().endsWith("/loop/loop/loop/loop/loop"));
    } else if (fault == "deleted" || fault == "renamed") {
        QSignalSpy changed(w.scanner(), &CloudSyncScanner::directoryChanged);
        if (fault == "deleted")
            QVERIFY(QDir(shown).removeRecursively());
        else
            QVERIFY(QDir().rename(shown, shown + "-moved"));
        QVERIFY(qln::test::waitForCount(changed, 1));
        // The root still exists, so the widget falls back to it and keeps it as the root.
        QVERIFY(waitUntil([&] { return w.currentDir() == dropbox_; }));
        QCOMPARE(w.rootDir(), dropbox_);
        QCOMPARE(pathLabel(w), QString("~/Dropbox"));
        QVERIFY(!enabled(w, "upButton"));
    } else if (fault == "root deleted") {
        QSignalSpy changed(w.scanner(), &CloudSyncScanner::directoryChanged);
        QVERIFY(QDir(dropbox_).removeRecursively());
        // Without the root there is nothing to fall back to, so the widget returns to the state in
        // which no folder is chosen.
        QVERIFY(waitUntil([&] { return w.currentDir().isEmpty(); }));
        QVERIFY(w.rootDir().isEmpty());
        QCOMPARE(pathLabel(w), QString("Select a folder from the left panel"));
        QVERIFY(!enabled(w, "upButton"));
    }
    // Up never leaves the clicked folder.
    for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(&w, "onUpClicked");
    // An empty root is the result of the deleted provider folder; otherwise the current folder
    // must still begin with the root's path.
    QVERIFY(w.rootDir().isEmpty() || w.currentDir().startsWith(w.rootDir()));
}

QLN_TEST_MAIN(CloudBrowserWidgetTest)
#include "CloudBrowserWidgetTest.moc"
