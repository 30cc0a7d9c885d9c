/*
 * Drives the bookmark manager through its buttons, table, category list and search field, and
 * checks both what it shows and what the library then holds. Most tests start from seededLibrary()
 * and reach the dialog through a Manager. Windows that would block a click are prepared
 * beforehand: a ModalDriver, created just before the click, handles forms and menus, while
 * ScriptedPrompts supplies the answers to file choosers and questions and records what was asked.
 * Tests compare rows in the order shown, so sorting and selection go through the table's own
 * model.
 */
#include "browser/widgets/StreamBookmarkManager.h"

#include "LibraryFixtures.h"
#include "StreamLibraryFixture.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringEncoder>
#include <QTableView>
#include <QTest>

namespace qln {

using test::FileSizeLimit;
using test::ModalDriver;
using test::ScriptedPrompts;
using test::TestEnvironment;

namespace {

// Category ids of a new library: Favorites 1, Rock 2, Jazz 3, News/Talk 4,
// Classical 5, Uncategorized 6.
constexpr int64_t kRock = 2;
constexpr int64_t kJazz = 3;

// These rows come before the categories, and the last one is the separator. In a new library a
// category's row is thus its id plus 3: Favorites is row 4, Rock 5, Jazz 6 and Classical 8.
const QStringList kFixedRows{"All Bookmarks", "Recently Played", "Most Played", ""};

// Five bookmarks over two categories, three of them played.
std::unique_ptr<MediaLibrary> seededLibrary(const QString& name) {
    auto library = test::freshLibrary(name);
    // QVERIFY returns without a value and cannot be used in this function, so a failure is handed
    // to the caller, which verifies the pointer.
    if (!library) return nullptr;
    library->addStreamFavorite(test::favorite("http://a.test/", "Alpha", kRock));
    library->addStreamFavorite(test::favorite("http://b.test/", "Bravo", kJazz));
    library->addStreamFavorite(test::favorite("http://c.test/", "Charlie", kRock));
    // Given no category, so it is listed among all bookmarks but not under any category.
    library->addStreamFavorite(test::favorite("http://d.test/", "Delta"));
    StreamFavorite echo = test::favorite("http://e.test/", "Echo", kJazz);
    // The only bookmark with tags, which the search test relies on.
    echo.tags = "smooth, late";
    library->addStreamFavorite(echo);
    // Sets the play counts and dates directly in the database file. This happens before a Manager
    // exists, so its first view already shows them.
    test::RawDb raw(TestEnvironment::root() + "/" + name + "/library.db");
    // Bravo and Echo stay unplayed. By count (9, 5, 1) and by date, the played ones come in the
    // same order: Charlie, Alpha, Delta.
    raw.exec("UPDATE stream_favorites SET play_count = 5, last_played = '2024-03-01 10:00:00' WHERE name = 'Alpha'");
    raw.exec("UPDATE stream_favorites SET play_count = 9, last_played = '2024-05-01 10:00:00' WHERE name = 'Charlie'");
    raw.exec("UPDATE stream_favorites SET play_count = 1, last_played = '2023-01-01 00:00:00' WHERE name = 'Delta'");
    return library;
}

// Holds the dialog and pointers to the widgets the tests use most. The widgets belong to the
// dialog and live as long as it does. The library is not owned and is declared before the Manager
// in each test, so it goes last.
struct Manager {
    explicit Manager(MediaLibrary* library) : dialog(library) {
        categories = dialog.findChild<QListWidget*>("categoryList");
        table = dialog.findChild<QTableView*>("table");
        search = dialog.findChild<QLineEdit*>("searchEdit");
    }

    // Column `column` of every row, top to bottom as the user sees them.
    QStringList column(int column = 0) const {
        QStringList out;
        // Asks the model the view shows, so the current sorting and filter are already applied.
        for (int r = 0; r < table->model()->rowCount(); ++r) out << table->model()->index(r, column).data().toString();
        return out;
    }
    QStringList categoryTexts() const {
        QStringList out;
        for (int r = 0; r < categories->count(); ++r) out << categories->item(r)->text();
        return out;
    }
    void click(const QString& text) {
        // Buttons are found by their visible text. click() may run a whole modal form before it
        // returns, and the search ends with the first match.
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == text) return button->click();
        }
        qFatal("no button %s", qPrintable(text));
    }
    // Selects the rows at these positions of the table as it is shown.
    void select(std::initializer_list<int> rows) {
        // The old selection goes first, and each row is then added with Select. ClearAndSelect
        // would leave just the last row selected.
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Sends the signal as a right click would. The menu works on the selected rows, so the
    // position does not matter to the tests.
    void contextMenu() { emit table->customContextMenuRequested(QPoint(4, 4)); }

    StreamBookmarkManager dialog;
    QListWidget* categories;
    QTableView* table;
    QLineEdit* search;
};

// Fills the next bookmark form with these texts by field name and presses Save.
ModalDriver::DialogAction fillForm(const QList<QPair<QString, QString>>& fields) {
    // The fields are captured by copy because the action runs later, when the form opens, and the
    // caller's list may be gone by then.
    return [fields](QDialog* form) {
        for (const auto& [name, value] : fields) {
            // A name belongs either to a line edit or to a combo box, so one of the two lookups
            // finds nothing and is skipped.
            if (auto* edit = form->findChild<QLineEdit*>(name)) edit->setText(value);
            if (auto* combo = form->findChild<QComboBox*>(name)) combo->setCurrentText(value);
        }
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    };
}

// The file name is always list.m3u, so each caller passes a folder name of its own to keep its
// file apart.
QString writeFile(const QString& name, const QByteArray& bytes) {
    return test::Fixtures::writeBytes(TestEnvironment::makeDir(name), "list.m3u", bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // This text matches no expected contents, so a file that cannot be read fails the comparison
    // and is not mistaken for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// The tests give their libraries different names, so none depends on bookmarks that another has
// changed.
class StreamBookmarkManagerTest : public QObject {
    Q_OBJECT

private slots:
    void viewsAndCategoryCounts_data();
    void viewsAndCategoryCounts();
    void searchSpansCategories();
    void editActsOnTheSortedRowAndKeepsTheView();
    void playAndDoubleClickKeepTheDialogOpen();
    void contextMenuOffersCopyUrlForOneRow();
    void moveToCategoryReturnsToAllBookmarks();
    void addAndRemove();
    void exportWritesTheListedView();
    void failedExportLeavesTheOldFile();
    void importCountsEveryUrlLine();
    void importRefusals();
    void importOfBadFiles_data();
    void importOfBadFiles();
    void brokenLibraryShowsEmptyLists();
};

void StreamBookmarkManagerTest::viewsAndCategoryCounts_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("all") << 0 << QStringList{"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
    // The dates run from May 2024 over March 2024 to January 2023. Bookmarks that were never
    // played are left out of this view and the next.
    QTest::newRow("recently played, newest first") << 1 << QStringList{"Charlie", "Alpha", "Delta"};
    QTest::newRow("most played, highest first") << 2 << QStringList{"Charlie", "Alpha", "Delta"};
    // The test selects Jazz first, so these are the Jazz bookmarks that must still be listed.
    QTest::newRow("separator keeps the view") << 3 << QStringList{"Bravo", "Echo"};
    QTest::newRow("rock") << 5 << QStringList{"Alpha", "Charlie"};
    QTest::newRow("empty category") << 4 << QStringList();
}

void StreamBookmarkManagerTest::viewsAndCategoryCounts() {
    QFETCH(int, row);
    QFETCH(QStringList, names);
    auto library = seededLibrary(QTest::currentDataTag());
    QVERIFY(library);
    Manager m(library.get());
    QCOMPARE(m.dialog.windowTitle(), QString("Stream Bookmark Manager"));
    // The counts add up to four of the five bookmarks. Delta has no category, and "Uncategorized"
    // is a category of its own that does not take it in.
    const QStringList categories{"Favorites (0)", "Rock (2)",      "Jazz (2)",
                                 "News/Talk (0)", "Classical (0)", "Uncategorized (0)"};
    QCOMPARE(m.categoryTexts(), kFixedRows + categories);
    // Without flags the separator cannot be picked by the user. Code can still make it the current
    // row, as the test does below.
    QCOMPARE(m.categories->item(3)->flags(), Qt::NoItemFlags);
    QCOMPARE(m.categories->currentRow(), 0);

    m.categories->setCurrentRow(6);  // Jazz, the view the separator must not change
    m.categories->setCurrentRow(row);
    QCOMPARE(m.column(0), names);
    // Column 6 is the play count. In the view of all bookmarks a count of 0 appears as an empty
    // cell.
    if (row == 2) QCOMPARE(m.column(6), (QStringList{"9", "5", "1"}));
    if (row == 0) {
        QCOMPARE(m.column(6), (QStringList{"5", "", "9", "1", ""}));
        QCOMPARE(m.column(7).first(), QString("2024-03-01 10:00:00"));
    }
}

void StreamBookmarkManagerTest::searchSpansCategories() {
    auto library = seededLibrary("search");
    QVERIFY(library);
    Manager m(library.get());
    m.categories->setCurrentRow(5);  // Rock
    // Typed key by key, so the list is filtered anew after each letter, as it is for a user.
    QTest::keyClicks(m.search, "smoo");
    QCOMPARE(m.column(0), QStringList{"Echo"});  // a Jazz bookmark, found by its tags
    m.search->setText("d.test");
    QCOMPARE(m.column(0), QStringList{"Delta"});  // by URL, outside any category
    m.search->setText("CHAR");
    QCOMPARE(m.column(0), QStringList{"Charlie"});  // case-insensitive
    // An empty search brings back the category that was selected before, here Rock.
    m.search->clear();
    QCOMPARE(m.column(0), (QStringList{"Alpha", "Charlie"}));
}

void StreamBookmarkManagerTest::editActsOnTheSortedRowAndKeepsTheView() {
    auto library = seededLibrary("edit");
    QVERIFY(library);
    Manager m(library.get());
    m.categories->setCurrentRow(5);  // Rock
    // Sorted this way, the first row shown is Charlie, while the first in the library's order is
    // Alpha. An edit that took the shown position for the unsorted one would change the wrong
    // bookmark.
    m.table->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(m.column(0), (QStringList{"Charlie", "Alpha"}));
    m.select({0});

    QString shownName;
    // Created before the click, because "Edit" does not return until the form is closed. The
    // action notes the prefilled name first and then hands the same form to fillForm.
    ModalDriver form([&shownName](QDialog* d) {
        shownName = d->findChild<QLineEdit*>("nameEdit")->text();
        fillForm({{"genreEdit", "Indie"}, {"categoryCombo", "Jazz"}})(d);
    });
    m.click("Edit");
    QVERIFY(form.done());
    QCOMPARE(form.title(), QString("Edit Stream Bookmark"));
    QCOMPARE(shownName, QString("Charlie"));
    const StreamFavorite charlie = library->streamFavoriteByUrl("http://c.test/");
    QCOMPARE(charlie.genre, std::string("Indie"));
    QCOMPARE(charlie.category_id, kJazz);
    // The form has no say over the play count, so the update must carry it over.
    QCOMPARE(charlie.play_count, 9);
    // The view and the counts stay as they were.
    QCOMPARE(m.categories->currentRow(), 5);
    // The rows are read again after the edit: Charlie is now in Jazz and has left the Rock view.
    QCOMPARE(m.column(0), QStringList{"Alpha"});
    QCOMPARE(m.categories->item(5)->text(), QString("Rock (2)"));

    // A cancelled form changes nothing.
    m.select({0});
    ModalDriver cancel([](QDialog* d) { d->reject(); });
    m.click("Edit");
    QVERIFY(cancel.done());
    // Alpha had no genre, and after the cancelled form it still has none.
    QCOMPARE(library->streamFavoriteByUrl("http://a.test/").genre, std::string());
}

void StreamBookmarkManagerTest::playAndDoubleClickKeepTheDialogOpen() {
    auto library = seededLibrary("play");
    QVERIFY(library);
    Manager m(library.get());
    QSignalSpy played(&m.dialog, &StreamBookmarkManager::playStream);
    m.dialog.show();
    // Nothing is selected yet, so Play must not send a URL.
    m.click("Play");
    QVERIFY(played.isEmpty());

    m.table->sortByColumn(0, Qt::DescendingOrder);  // Echo, Delta, Charlie, Bravo, Alpha
    // Two selected rows give one signal, for Bravo in row 3, which was selected first, and not for
    // Delta higher up in row 1.
    m.select({3, 1});
    m.click("Play");
    // Any cell of the row will do: column 4 is not the URL, yet Charlie's URL is sent.
    emit m.table->doubleClicked(m.table->model()->index(2, 4));
    QCOMPARE(played.size(), 2);
    QCOMPARE(played[0][0].toString(), QString("http://b.test/"));
    QCOMPARE(played[1][0].toString(), QString("http://c.test/"));
    QVERIFY(m.dialog.isVisible());
}

void StreamBookmarkManagerTest::contextMenuOffersCopyUrlForOneRow() {
    auto library = seededLibrary("context");
    QVERIFY(library);
    Manager m(library.get());
    {
        ModalDriver none("");
        m.contextMenu();
        QVERIFY(!none.done());  // no selection, no menu
    }
    m.table->sortByColumn(0, Qt::DescendingOrder);
    m.select({0, 1});
    {
        // The inner blocks end each driver before the next one is created, so that just one waits
        // for a menu at a time.
        ModalDriver two("");
        m.contextMenu();
        QVERIFY(two.done());
        // With two rows selected there is no single URL to copy, so that entry is missing.
        QCOMPARE(two.offered(), (QStringList{"Play", "Edit", "Move to Category", "Remove"}));
    }
    m.select({1});
    // Emptied first, so that text left on the clipboard cannot make the check below pass.
    QGuiApplication::clipboard()->clear();
    ModalDriver copy("Copy URL");
    m.contextMenu();
    QCOMPARE(copy.offered(), (QStringList{"Play", "Edit", "Move to Category", "Copy URL", "Remove"}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("http://d.test/"));
}

void StreamBookmarkManagerTest::moveToCategoryReturnsToAllBookmarks() {
    auto library = seededLibrary("move");
    QVERIFY(library);
    Manager m(library.get());
    m.categories->setCurrentRow(6);  // Jazz: Bravo, Echo
    m.table->sortByColumn(0, Qt::DescendingOrder);
    // In descending order this is Echo, although Bravo comes first unsorted.
    m.select({0});
    {
        ModalDriver dismissed("");
        m.click("Move to Category");
        QVERIFY(dismissed.done());
        // The menu lists plain category names, without the counts shown in the side list.
        QCOMPARE(dismissed.offered(),
                 (QStringList{"Favorites", "Rock", "Jazz", "News/Talk", "Classical", "Uncategorized"}));
    }
    // Closing the menu without a choice keeps the Jazz view and Echo's category.
    QCOMPARE(m.categories->currentRow(), 6);
    QCOMPARE(library->streamFavoriteByUrl("http://e.test/").category_id, kJazz);

    ModalDriver classical("Classical");
    m.click("Move to Category");
    QVERIFY(classical.done());
    const StreamFavorite echo = library->streamFavoriteByUrl("http://e.test/");
    QCOMPARE(echo.category_id, int64_t(5));
    // A move stores the whole record again, so the other fields, such as the tags, must survive
    // it.
    QCOMPARE(echo.tags, std::string("smooth, late"));
    // Bravo was listed beside Echo but not selected, so it stays in Jazz.
    QCOMPARE(library->streamFavoriteByUrl("http://b.test/").category_id, kJazz);
    // A completed move goes back to all bookmarks and counts again: Jazz falls from 2 to 1, and
    // Classical rises from 0 to 1.
    QCOMPARE(m.categories->currentRow(), 0);
    QCOMPARE(m.column(0).size(), 5);
    QCOMPARE(m.categories->item(6)->text(), QString("Jazz (1)"));
    QCOMPARE(m.categories->item(8)->text(), QString("Classical (1)"));
}

void StreamBookmarkManagerTest::addAndRemove() {
    auto library = seededLibrary("addRemove");
    QVERIFY(library);
    ScriptedPrompts prompts;
    Manager m(library.get());
    m.categories->setCurrentRow(5);
    {
        ModalDriver form(
            fillForm({{"urlEdit", " http://f.test/ "}, {"nameEdit", "Foxtrot"}, {"categoryCombo", "Rock"}}));
        m.click("Add");
        QCOMPARE(form.title(), QString("Add Stream Bookmark"));
    }
    // Found without the spaces typed around it, so the URL was trimmed before it was stored.
    QCOMPARE(library->streamFavoriteByUrl("http://f.test/").name, std::string("Foxtrot"));
    QCOMPARE(m.categories->currentRow(), 0);
    QCOMPARE(m.categories->item(5)->text(), QString("Rock (3)"));
    {
        // A URL can be stored once. The second attempt must neither add a record nor rename the
        // first.
        ModalDriver again(fillForm({{"urlEdit", "http://f.test/"}, {"nameEdit", "Other"}}));
        m.click("Add");  // already stored: not added again, and nothing is said
    }
    // Five seeded bookmarks and Foxtrot.
    QCOMPARE(library->streamFavorites().size(), size_t(6));
    QCOMPARE(library->streamFavoriteByUrl("http://f.test/").name, std::string("Foxtrot"));

    m.categories->setCurrentRow(5);
    m.select({0, 2});  // Alpha, Foxtrot
    // The answer is set before the click, since "Remove" asks its question while click() is still
    // running.
    prompts.answer(QMessageBox::No);
    m.click("Remove");
    QCOMPARE(prompts.calls().size(), 1);
    QCOMPARE(prompts.calls()[0].title, QString("Remove Bookmarks"));
    QCOMPARE(prompts.calls()[0].text, QString("Remove 2 bookmark(s)?"));
    QCOMPARE(library->streamFavorites().size(), size_t(6));
    QCOMPARE(m.categories->currentRow(), 5);

    prompts.answer(QMessageBox::Yes);
    m.click("Remove");
    // A lookup that finds nothing returns a record with id 0, which is how the tests recognise a
    // removed bookmark.
    QCOMPARE(library->streamFavoriteByUrl("http://a.test/").id, int64_t(0));
    QCOMPARE(library->streamFavoriteByUrl("http://f.test/").id, int64_t(0));
    QCOMPARE(library->streamFavorites().size(), size_t(4));
    QCOMPARE(m.categories->currentRow(), 0);
    QCOMPARE(m.categories->item(5)->text(), QString("Rock (1)"));

    m.table->clearSelection();
    m.click("Remove");
    // Still the two questions from before: with nothing selected, the user is not asked.
    QCOMPARE(prompts.calls().size(), 2);
}

void StreamBookmarkManagerTest::exportWritesTheListedView() {
    auto library = seededLibrary("export");
    QVERIFY(library);
    StreamFavorite odd = library->streamFavoriteByUrl("http://d.test/");
    // Written as it stands, this name would break its #EXTINF line in two, and the second half
    // would be read as a URL of its own on import.
    odd.name = "Delta\nhttp://injected.test/";
    library->updateStreamFavorite(odd.id, odd);
    ScriptedPrompts prompts;
    Manager m(library.get());

    m.categories->setCurrentRow(4);  // Favorites: empty
    m.click("Export M3U");
    // With no rows to write, not even the file chooser opens.
    QVERIFY(prompts.calls().isEmpty());

    const QString path = TestEnvironment::makeDir("exportOut") + "/most.m3u";
    m.categories->setCurrentRow(2);                // Most Played
    m.table->sortByColumn(0, Qt::AscendingOrder);  // the file keeps the listed order
    prompts.answer(path);
    m.click("Export M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"save", "information"}));
    QCOMPARE(prompts.calls()[0].title, QString("Export M3U"));
    QCOMPARE(prompts.calls()[1].title, QString("Export Complete"));
    QCOMPARE(prompts.calls()[1].text, QString("Exported 3 bookmark(s)."));
    // The order is that of the table, by play count 9, 5, 1, where sorting by name would put Alpha
    // first. The line break in Delta's name has become a space, so the entry keeps its two lines.
    QCOMPARE(readFile(path), QByteArray("#EXTM3U\n"
                                        "#EXTINF:-1,Charlie\nhttp://c.test/\n"
                                        "#EXTINF:-1,Alpha\nhttp://a.test/\n"
                                        "#EXTINF:-1,Delta http://injected.test/\nhttp://d.test/\n"));

    prompts.clear();
    prompts.cancel();
    // Cancelling the file chooser ends the export without a message.
    m.click("Export M3U");
    QCOMPARE(prompts.kinds(), QStringList{"save"});
}

void StreamBookmarkManagerTest::failedExportLeavesTheOldFile() {
    auto library = seededLibrary("exportFail");
    QVERIFY(library);
    ScriptedPrompts prompts;
    Manager m(library.get());
    // The file already holds an older list, which has to be intact after the failed export.
    const QString path = writeFile("exportFailOut", "#EXTM3U\n#EXTINF:-1,Old\nhttp://old.test/\n");

    // A file-size limit below the new contents makes the write fail part-way.
    prompts.answer(path);
    {
        // The five bookmarks make 169 bytes, so writing stops at 64. The old file has 40 bytes and
        // fits. The limit ends with this block and does not disturb the steps after it.
        FileSizeLimit limit(64);
        QVERIFY(limit.active());
        m.click("Export M3U");
    }

    QCOMPARE(prompts.kinds(), (QStringList{"save", "warning"}));
    QCOMPARE(prompts.calls()[1].title, QString("Export Error"));
    QCOMPARE(prompts.calls()[1].text, QString("Could not write file."));
    // The target must not be emptied or overwritten before the new contents are complete.
    QCOMPARE(readFile(path), QByteArray("#EXTM3U\n#EXTINF:-1,Old\nhttp://old.test/\n"));

    prompts.clear();
    // Here the file cannot even be created, since its folder does not exist. The user sees the
    // same error title.
    prompts.answer(TestEnvironment::root() + "/no/such/folder/out.m3u");
    m.click("Export M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"save", "warning"}));
    QCOMPARE(prompts.calls()[1].title, QString("Export Error"));
}

void StreamBookmarkManagerTest::importCountsEveryUrlLine() {
    auto library = seededLibrary("import");
    QVERIFY(library);
    ScriptedPrompts prompts;
    Manager m(library.get());
    m.categories->setCurrentRow(5);
    // Three kinds of entry: a URL that is already stored, a new one with a name and a length, and
    // a new one without an #EXTINF line.
    const QString path = writeFile("importIn",
                                   "#EXTM3U\n"
                                   "#EXTINF:-1,Already stored\nhttp://a.test/\n"
                                   "#EXTINF:180,Golf Radio\nhttp://g.test/live\n"
                                   "http://h.test/\n");
    prompts.answer(path);
    m.click("Import M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"open", "information"}));
    QCOMPARE(prompts.calls()[1].title, QString("Import Complete"));
    // Counts the URLs found in the file, not the bookmarks added: just two of the three are new.
    QCOMPARE(prompts.calls()[1].text, QString("Imported 3 stream(s)."));
    // The stored name wins over the one in the file.
    QCOMPARE(library->streamFavoriteByUrl("http://a.test/").name, std::string("Alpha"));
    const StreamFavorite golf = library->streamFavoriteByUrl("http://g.test/live");
    QCOMPARE(golf.name, std::string("Golf Radio"));
    QCOMPARE(golf.category_id, int64_t(0));
    // Without a name in the file, the URL serves as the name.
    QCOMPARE(library->streamFavoriteByUrl("http://h.test/").name, std::string("http://h.test/"));
    QCOMPARE(m.categories->currentRow(), 0);
    // The five seeded bookmarks and the two new ones.
    QCOMPARE(m.column(0).size(), 7);

    // Everything stored already: all reported, nothing added.
    prompts.clear();
    prompts.answer(path);
    m.click("Import M3U");
    QCOMPARE(prompts.calls()[1].text, QString("Imported 3 stream(s)."));
    QCOMPARE(library->streamFavorites().size(), size_t(7));
}

void StreamBookmarkManagerTest::importRefusals() {
    auto library = seededLibrary("importRefused");
    QVERIFY(library);
    ScriptedPrompts prompts;
    Manager m(library.get());

    prompts.cancel();
    m.click("Import M3U");
    // A cancelled file chooser ends the import without a message.
    QCOMPARE(prompts.kinds(), QStringList{"open"});

    prompts.clear();
    prompts.answer(TestEnvironment::root() + "/missing.m3u");
    m.click("Import M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(prompts.calls()[1].title, QString("Import Error"));
    QCOMPARE(prompts.calls()[1].text, QString("Could not open file."));

    // A valid entry, then filler that brings the file to 25 bytes more than 10 MiB. The file has
    // to be refused for its size.
    QByteArray big = "#EXTM3U\nhttp://big.test/\n";
    big += QByteArray(10 * 1024 * 1024, '#');
    prompts.clear();
    prompts.answer(writeFile("importBig", big));
    m.click("Import M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(prompts.calls()[1].title, QString("Import Error"));
    // The refusal covers the whole file: the valid entry at its start is not stored either.
    QCOMPARE(library->streamFavoriteByUrl("http://big.test/").id, int64_t(0));
    QCOMPARE(library->streamFavorites().size(), size_t(5));
}

void StreamBookmarkManagerTest::importOfBadFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");          // -1: not checked (garbage lines repeat)
    QTest::addColumn<QString>("playedUrl");  // of the last listed import

    // The mark at the start is what lets a reader recognise the encoding.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    QByteArray garbage;
    // A fixed sequence, so every run gets the same bytes: 17, 148, 23 and so on. Because 131 is
    // odd, each of the 256 byte values occurs, 8 times in all, line breaks and zero bytes
    // included.
    for (int i = 0; i < 2048; ++i) garbage += char((i * 131 + 17) & 0xff);
    // The carriage return must not end up in the stored URL.
    QTest::newRow("CRLF") << QByteArray("#EXTM3U\r\n#EXTINF:-1,Z\r\nhttp://z.test/\r\n") << 1 << "http://z.test/";
    // Nor may the three bytes of the mark, which stand directly before the URL.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFhttp://z.test/\n") << 1 << "http://z.test/";
    QTest::newRow("UTF-16") << QByteArray(utf16.encode(u"#EXTINF:-1,Zürich\nhttp://zü.test/\n")) << 1
                            << "http://zü.test/";
    // Lines that are not web addresses are imported too. By URL, "file:" sorts before "z.mp3", so
    // the latter is the last one listed.
    QTest::newRow("file and relative lines") << QByteArray("file:///nowhere/z.mp3\nz.mp3\n") << 2 << "z.mp3";
    // One line without a line break at its end still counts as an entry, and its length must not
    // cut it.
    QTest::newRow("2 MB line") << QByteArray(2 * 1024 * 1024, 'z') << 1 << QString(2 * 1024 * 1024, 'z');
    QTest::newRow("binary garbage") << garbage << -1 << "";
}

void StreamBookmarkManagerTest::importOfBadFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QString, playedUrl);
    // The name is used for folders, so spaces are replaced: "2 MB line" becomes "bad_2_MB_line".
    const QString tag = QString("bad_%1").arg(QTest::currentDataTag()).replace(' ', '_');
    auto library = test::freshLibrary(tag);
    QVERIFY(library);
    ScriptedPrompts prompts;
    Manager m(library.get());
    prompts.answer(writeFile(tag + "_file", bytes));
    m.click("Import M3U");
    QCOMPARE(prompts.kinds(), (QStringList{"open", "information"}));
    const int listed = m.table->model()->rowCount();
    // Holds for the garbage as well: some of its lines are taken as entries.
    QVERIFY(listed > 0);
    if (count >= 0) {
        QCOMPARE(listed, count);
        QCOMPARE(prompts.calls()[1].text, QString("Imported %1 stream(s).").arg(count));
    }

    // Played later, the stored text goes to the player as it stands.
    QSignalSpy played(&m.dialog, &StreamBookmarkManager::playStream);
    // Column 1 is the URL. Sorting by it makes the last row predictable when a file yields several
    // entries.
    m.table->sortByColumn(1, Qt::AscendingOrder);
    m.select({listed - 1});
    m.click("Play");
    QCOMPARE(played.size(), 1);
    if (!playedUrl.isEmpty()) QCOMPARE(played[0][0].toString(), playedUrl);
}

void StreamBookmarkManagerTest::brokenLibraryShowsEmptyLists() {
    auto broken = test::brokenLibrary("broken");
    ScriptedPrompts prompts;
    Manager m(broken.get());
    // The fixed views do not come from the library, so they remain when no category can be read.
    QCOMPARE(m.categoryTexts(), kFixedRows);
    QCOMPARE(m.table->model()->rowCount(), 0);
    {
        // The form still opens and can be saved. The bookmark is not stored, and the dialog has to
        // carry on.
        ModalDriver form(fillForm({{"urlEdit", "http://x.test/"}}));
        m.click("Add");
        QVERIFY(form.done());
    }
    prompts.answer(writeFile("brokenIn", "http://y.test/\n"));
    m.click("Import M3U");
    m.search->setText("x");
    QCOMPARE(m.table->model()->rowCount(), 0);
    // Adding, importing and searching must not have opened the library behind the user's back.
    QVERIFY(!broken->isOpen());
}

}  // namespace qln

using qln::StreamBookmarkManagerTest;
QLN_TEST_MAIN(StreamBookmarkManagerTest)
#include "StreamBookmarkManagerTest.moc"
