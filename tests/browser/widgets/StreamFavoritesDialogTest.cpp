/*
 * Drives a real StreamFavoritesDialog against a throwaway library and checks both what the table
 * shows and what the library holds afterwards. The helpers reach the dialog's widgets by object
 * name or button text, so a test acts through clicks and row selection. Clicks run to completion
 * before returning, so answers for the prompts have to be queued first and results can be compared
 * right after. A library is declared before the dialog that receives its raw pointer, and so is
 * destroyed after it.
 */
#include "browser/widgets/StreamFavoritesDialog.h"

#include "StreamLibraryFixture.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

namespace qln {

using test::ScriptedPrompts;

namespace {

// The object name "table" is part of the contract with the dialog: findChild gives null when
// nothing matches, and the callers dereference the result directly.
QTableView* table(QDialog& dialog) {
    return dialog.findChild<QTableView*>("table");
}

// Reads the display text of each column, so comparisons cover the dialog's formatting too, such as
// a stored 64 appearing as "64 kbps".
QStringList row(QDialog& dialog, int r) {
    const QAbstractItemModel* model = table(dialog)->model();
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c) out << model->index(r, c).data().toString();
    return out;
}

// The label must match exactly. A disabled button ignores click(), so a test may click without a
// selection whether the dialog disables the button or ignores the press. A missing button aborts
// the whole run through qFatal, so a renamed label cannot pass as "nothing happened".
void click(QDialog& dialog, const QString& text) {
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) return button->click();
    }
    qFatal("no button %s", qPrintable(text));
}

void selectRow(QDialog& dialog, int r) {
    table(dialog)->selectRow(r);
}

}  // namespace

// Qt Test finds the private slots through the meta-object and feeds a slot from the one with the
// same name plus _data. Since Q_OBJECT stands in a .cpp file, the .moc include at the end is
// required.
class StreamFavoritesDialogTest : public QObject {
    Q_OBJECT

private slots:
    void listsEveryFavorite();
    void addTakesWhatWasTyped_data();
    void addTakesWhatWasTyped();
    void removeDeletesSelectedWithoutAsking();
    void playingEmitsAndCloses();
    void withoutALibraryNothingIsListedOrAdded();
};

void StreamFavoritesDialogTest::listsEveryFavorite() {
    auto library = test::freshLibrary("list");
    QVERIFY(library);
    // Inserted as Bravo, Alpha, unnamed, so the expected order cannot come from insertion order.
    library->addStreamFavorite("http://b.test/", "Bravo", "Rock", 128);
    library->addStreamFavorite("http://a.test/", "Alpha <b>FM</b>", "", 0);
    library->addStreamFavorite("http://c.test/", "", "News", 64);
    StreamFavoritesDialog dialog(library.get());
    QCOMPARE(dialog.windowTitle(), QString("Stream Favorites"));
    const QAbstractItemModel* model = table(dialog)->model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QString("Bitrate"));
    // Ordered by name within the same sort order; markup is shown as typed.
    QCOMPARE(row(dialog, 0), (QStringList{"", "http://c.test/", "News", "64 kbps"}));
    // A bitrate of 0 is shown as an empty cell, not as "0 kbps".
    QCOMPARE(row(dialog, 1), (QStringList{"Alpha <b>FM</b>", "http://a.test/", "", ""}));
    QCOMPARE(row(dialog, 2), (QStringList{"Bravo", "http://b.test/", "Rock", "128 kbps"}));
}

void StreamFavoritesDialogTest::addTakesWhatWasTyped_data() {
    QTest::addColumn<QVariantList>("answers");  // invalid: cancel
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QStringList>("added");  // url, name; empty when nothing is added

    QTest::newRow("url and name") << QVariantList{"http://x.test/", "X Radio"} << 2
                                  << QStringList{"http://x.test/", "X Radio"};
    QTest::newRow("empty name") << QVariantList{"http://x.test/", ""} << 2 << QStringList{"http://x.test/", ""};
    // Two spaces count as a URL: input is neither trimmed nor treated as empty.
    QTest::newRow("spaces kept") << QVariantList{"  ", " n "} << 2 << QStringList{"  ", " n "};
    QTest::newRow("url cancelled") << QVariantList{QVariant()} << 1 << QStringList();
    // An empty URL stops after the first prompt just as a cancel does, whereas an empty name is
    // accepted.
    QTest::newRow("url empty") << QVariantList{""} << 1 << QStringList();
    QTest::newRow("name cancelled") << QVariantList{"http://x.test/", QVariant()} << 2 << QStringList();
    // The duplicate URL takes both prompts and still adds nothing.
    QTest::newRow("already stored") << QVariantList{"http://stored.test/", "Other"} << 2 << QStringList();
}

void StreamFavoritesDialogTest::addTakesWhatWasTyped() {
    QFETCH(QVariantList, answers);
    QFETCH(int, prompts);
    QFETCH(QStringList, added);
    // The row's tag names the directory, so rows do not see each other's favorites.
    auto library = test::freshLibrary(QTest::currentDataTag());
    QVERIFY(library);
    library->addStreamFavorite("http://stored.test/", "Stored", "", 0);

    ScriptedPrompts scripted;
    for (const QVariant& answer : answers) scripted.answer(answer);
    StreamFavoritesDialog dialog(library.get());
    click(dialog, "Add...");
    // QCOMPARE leaves the function on a mismatch, which keeps the indexing below within the list;
    // each data row expects at least one prompt.
    QCOMPARE(scripted.calls().size(), prompts);
    QCOMPARE(scripted.calls()[0].text, QString("Stream URL:"));
    if (prompts > 1) QCOMPARE(scripted.calls()[1].text, QString("Station Name:"));

    const auto all = library->streamFavorites();
    // One favorite is stored up front, so the total is 1 when nothing was added and 2 otherwise.
    QCOMPARE(int(all.size()), added.isEmpty() ? 1 : 2);
    QCOMPARE(table(dialog)->model()->rowCount(), int(all.size()));
    if (!added.isEmpty()) {
        const StreamFavorite f = library->streamFavoriteByUrl(added[0].toStdString());
        // A positive id is what shows that the lookup found a stored favorite.
        QVERIFY(f.id > 0);
        QCOMPARE(QString::fromStdString(f.name), added[1]);
    }
    // In the "already stored" row this proves that "Other" did not overwrite the existing name.
    QCOMPARE(library->streamFavoriteByUrl("http://stored.test/").name, std::string("Stored"));
}

void StreamFavoritesDialogTest::removeDeletesSelectedWithoutAsking() {
    auto library = test::freshLibrary("remove");
    QVERIFY(library);
    library->addStreamFavorite("http://a.test/", "A", "", 0);
    library->addStreamFavorite("http://b.test/", "B", "", 0);
    ScriptedPrompts prompts;
    StreamFavoritesDialog dialog(library.get());
    // Nothing is selected yet, so both favorites must survive this click.
    click(dialog, "Remove");
    QCOMPARE(library->streamFavorites().size(), size_t(2));

    // Rows are ordered by name, so row 1 is B and A must remain.
    selectRow(dialog, 1);
    click(dialog, "Remove");
    QVERIFY(prompts.calls().isEmpty());
    const auto left = library->streamFavorites();
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].name, std::string("A"));
    QCOMPARE(table(dialog)->model()->rowCount(), 1);
}

void StreamFavoritesDialogTest::playingEmitsAndCloses() {
    auto library = test::freshLibrary("play");
    QVERIFY(library);
    library->addStreamFavorite("http://a.test/", "A", "", 0);
    library->addStreamFavorite("http://b.test/", "B", "", 0);

    StreamFavoritesDialog dialog(library.get());
    QSignalSpy played(&dialog, &StreamFavoritesDialog::playStream);
    // Without show() the dialog would be invisible from the start, and the later checks that it
    // closed would prove nothing.
    dialog.show();
    click(dialog, "Play");
    QVERIFY(played.isEmpty());
    QVERIFY(dialog.isVisible());

    selectRow(dialog, 1);
    click(dialog, "Play");
    QCOMPARE(played.size(), 1);
    QCOMPARE(played[0][0].toString(), QString("http://b.test/"));
    QVERIFY(!dialog.isVisible());

    dialog.show();
    // Column 2 is the genre and row 1 was the last one selected, so the emitted URL has to be
    // looked up from the row of the clicked index.
    const QModelIndex cell = table(dialog)->model()->index(0, 2);
    // Emitting the signal directly sends no mouse event, so the view does not move the selection
    // to row 0 first.
    emit table(dialog)->doubleClicked(cell);
    QCOMPARE(played.size(), 2);
    QCOMPARE(played[1][0].toString(), QString("http://a.test/"));
    QVERIFY(!dialog.isVisible());
}

void StreamFavoritesDialogTest::withoutALibraryNothingIsListedOrAdded() {
    ScriptedPrompts prompts;
    prompts.answer("http://x.test/");
    prompts.answer("X");
    StreamFavoritesDialog none(nullptr);
    click(none, "Add...");
    click(none, "Remove");
    QCOMPARE(table(none)->model()->rowCount(), 0);

    auto broken = test::brokenLibrary("broken");
    prompts.answer("http://x.test/");
    prompts.answer("X");
    StreamFavoritesDialog offline(broken.get());
    click(offline, "Add...");
    QCOMPARE(table(offline)->model()->rowCount(), 0);
    // Four answers were queued for two Add clicks. None left over means that both dialogs asked
    // for URL and name, although neither could store them.
    QCOMPARE(prompts.pending(), 0);
}

}  // namespace qln

using qln::StreamFavoritesDialogTest;
QLN_TEST_MAIN(StreamFavoritesDialogTest)
#include "StreamFavoritesDialogTest.moc"
