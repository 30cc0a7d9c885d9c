// The tag manager on real tagged files: rows, cell edits and their colours,
// column operations, Save All and what reaches each file (only the dialog's
// fields; everything else of the file kept), revert, remove, the close
// guard, the artwork panel, and broken input.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "LibraryFixtures.h"
#include "library/AlbumArtCache.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "support/CraftedPictures.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

// Looks in the first toolbar found under the dialog and compares the whole text, emoji and double
// space included. Callers use the result without a null check, so a label changed in the dialog
// must be changed in these tests too.
QAction* action(QWidget* dialog, const QString& text) {
    for (QAction* a : dialog->findChild<QToolBar*>()->actions())
        if (a->text() == text) return a;
    return nullptr;
}
// Searches all descendants, not just direct children. Toolbar entries are drawn by QToolButton, so
// "💾  Save All" here finds the push button, while action() finds the toolbar's entry of the same
// text.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
// Relies on the status text being the first label found under "tagBottomBar". Another label found
// before it there would make the status checks read the wrong text.
QString status(QWidget* dialog) {
    return dialog->findChild<QWidget*>("tagBottomBar")->findChild<QLabel*>()->text();
}
// The art label is recognised by its fixed 150 x 150 size, both as its current and as its minimum
// size. A second label of that size could be taken for it, and a resized panel gives nullptr.
QLabel* artLabel(QWidget* dialog) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->width() == 150 && l->height() == 150 && l->minimumSize() == QSize(150, 150)) return l;
    return nullptr;
}
// The art panel shows what came of its latest request, a picture or a text:
// a row's picture is read on the dialog's art threads.
bool artSettled(QWidget* dialog) {
    // A QLabel holds either a text or a pixmap, so having neither means the request is still under
    // way. "No artwork" counts as settled just as a picture does.
    return !artLabel(dialog)->text().isEmpty() || !artLabel(dialog)->pixmap().isNull();
}
// A picture Browse or a drop loads comes from the dialog's art thread.
bool artLoaded(const TagManagerDialog& dialog) {
    // Gives false when the image is still loading after the scaled ten seconds. It tells that
    // loading ended, not that it succeeded, so callers go on to check the status or the pending
    // image.
    return waitUntil([&] { return !dialog.isLoadingArt(); }, scaledMs(10000));
}

// Every field a save could touch or must keep.
QStringList fieldsOf(const TrackTags& t) {
    // The order is part of the contract: the first twelve entries follow the table's columns after
    // File, so column c is entry c - 1. Genre, column 8, is entry 7. The last eight have no column
    // and must come after these, or savesOnlyTheEditedColumn would replace the wrong entry.
    return {QString::fromStdString(t.title),
            QString::fromStdString(t.artist),
            QString::fromStdString(t.album_artist),
            QString::fromStdString(t.album),
            QString::number(t.year),
            QString::number(t.track_number),
            QString::number(t.disc_number),
            QString::fromStdString(t.genre),
            QString::number(double(t.bpm)),
            QString::fromStdString(t.key_sig),
            QString::fromStdString(t.composer),
            QString::fromStdString(t.comment),
            QString::fromStdString(t.label),
            QString::fromStdString(t.lyrics),
            QString::fromStdString(t.isrc),
            QString::fromStdString(t.copyright),
            QString::fromStdString(t.encoder),
            QString::fromStdString(t.language),
            QString::number(t.compilation),
            QString::number(t.has_art)};
}
// Reads from disk on each call, so a check made with it sees what a save wrote and not what the
// dialog holds in memory. The result of readTags is dropped, so a failed read shows up in the
// caller's comparison.
TrackTags readFile(const QString& path) {
    TrackTags tags;
    TagIO().readTags(path.toStdString(), tags, false);
    return tags;
}

// Encodes a single-colour picture in memory. One plain colour lets a test check a single pixel
// after scaling or lossy compression and still know which picture it is looking at.
QByteArray imageBytes(const char* format, const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes through a pointer, so bytes has to be declared first
    // and outlive it. Without the open call for writing, save would have nowhere to put the
    // picture.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

// The masters are made once and then just copied, so each test edits files of its own and none
// depends on what another one saved. Most tests keep the dialog on the stack, drive it through its
// table, actions and slots, and then read the files back.
class TagManagerDialogTest : public QObject {
    Q_OBJECT

    QMap<QString, QString> masters_;
    // The directory of the working copies, apart from the masters, so that a save made by a test
    // does not reach a master.
    QString files_;
    // Counts up over the whole run and is not reset between tests, which keeps the names of the
    // copies distinct.
    int counter_ = 0;

    // Without a stem the first copy is t1, the next t2, whatever their formats. An empty string
    // comes back when the copy fails, also for a format that has no master, since the source path
    // is then empty.
    QString copyOf(const QString& format, const QString& stem = QString()) {
        const QString name = stem.isEmpty() ? QString("t%1").arg(++counter_) : stem;
        const QString path = QString("%1/%2.%3").arg(files_, name, format);
        // QFile::copy refuses to overwrite, so a file left under the same name has to go first.
        QFile::remove(path);
        return QFile::copy(masters_.value(format), path) ? path : QString();
    }
    // Sets the item's text directly, which makes the table emit itemChanged as a finished cell
    // edit does. It needs no open editor, so it works even while the table's edit triggers are
    // off.
    static void edit(TagManagerDialog& dialog, int row, int col, const QString& text) {
        dialog.table()->item(row, col)->setText(text);
    }
    // Save All writes the files on a worker lane: waits for its end.
    static void saveAll(TagManagerDialog& dialog) {
        // The spy has to be connected before the save starts: a signal emitted inside onSaveAll
        // would otherwise be missed and the wait below would run to its end.
        QSignalSpy finished(&dialog, &TagManagerDialog::saveAllFinished);
        dialog.onSaveAll();
        // The first test covers a save that has already ended when onSaveAll returns; waiting then
        // would look for a second signal. QVERIFY leaves just this helper, so the calling test is
        // marked failed but still runs on.
        QVERIFY(!finished.isEmpty() || finished.wait(30000));
    }
    // Emits the header's signal itself, with a point five pixels inside the section in viewport
    // coordinates, in place of a real right click. A ModalDriver must exist before the call,
    // because it has to deal with the menu that this call opens.
    static void openHeaderMenu(TagManagerDialog& dialog, int col) {
        QHeaderView* header = dialog.table()->horizontalHeader();
        const QPoint pos(header->sectionViewportPosition(col) + 5, 5);
        emit header->customContextMenuRequested(pos);
    }

private slots:
    void initTestCase() {
        // A skip inside initTestCase skips the whole class, so no test runs with masters_ empty.
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
        const QString dir = TestEnvironment::makeDir("masters");
        files_ = TestEnvironment::makeDir("rows");
        // Each entry pairs a file extension with the encoder arguments ffmpeg needs for it. The
        // extension is also the key under which the finished master is stored and the argument
        // copyOf takes.
        const QList<QPair<QString, QStringList>> formats = {
            {"mp3", {"-id3v2_version", "3"}}, {"flac", {}}, {"ogg", {"-c:a", "libvorbis"}}, {"m4a", {"-c:a", "aac"}}};
        for (const auto& [format, args] : formats) {
            AudioSpec spec;
            spec.fileName = "master." + format;
            spec.seconds = 0.3;
            spec.codecArgs = args;
            // These values are the starting point many tests expect to find again, such as "Song"
            // after a revert or a discarded edit and "2001" in the Year cell. Changing one here
            // changes what those tests must compare with.
            spec.tags = {{"title", "Song"}, {"artist", "Artist"}, {"album", "Album"}, {"genre", "Jazz"},
                         {"date", "2001"},  {"track", "7"},       {"comment", "Note"}};
            const QString path = Fixtures::generate(dir, spec);
            QVERIFY(!path.isEmpty());
            // Fields without a column, which a save must keep.
            TrackTags tags = readFile(path);
            // The struct comes from a fresh read, so it already carries the title, artist and
            // other values given to ffmpeg; the write then takes those along with the ones added
            // here.
            tags.album_artist = "Band";
            tags.composer = "Writer";
            tags.disc_number = 2;
            tags.bpm = 120.0f;
            tags.key_sig = "Am";
            tags.label = "Label";
            tags.lyrics = "la la";
            tags.isrc = "USRC17607839";
            tags.copyright = "2001 Someone";
            tags.encoder = "Encoder";
            tags.language = "eng";
            tags.compilation = true;
            QVERIFY(TagIO().writeTags(path.toStdString(), tags));
            // Registered only once the extra fields are written: a failed check above leaves the
            // function, so a half-prepared master is not handed out.
            masters_[format] = path;
        }
    }

    void construction() {
        TagManagerDialog dialog({}, nullptr, nullptr);
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — Quillon"));
        QCOMPARE(dialog.minimumSize(), QSize(900, 580));
        QVERIFY(dialog.acceptDrops());
        // The tests create dialogs on the stack and use them after closing. With delete-on-close
        // set, closing would delete an object that was not allocated with new.
        QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
        QTableWidget* table = dialog.table();
        QCOMPARE(table->columnCount(), 13);
        const QStringList headers{"File", "Title", "Artist", "Album Artist", "Album",    "Year",   "Track",
                                  "Disc", "Genre", "BPM",    "Key",          "Composer", "Comment"};
        // Twelve widths for thirteen columns: the last one, Comment, is left out, which is why the
        // second loop below stops at 12.
        const int widths[] = {180, 160, 140, 120, 140, 50, 45, 45, 90, 55, 50, 120};
        for (int c = 0; c < 13; ++c) QCOMPARE(table->horizontalHeaderItem(c)->text(), headers[c]);
        for (int c = 0; c < 12; ++c) QCOMPARE(table->columnWidth(c), widths[c]);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(!table->verticalHeader()->isVisible());
        QVERIFY(!action(&dialog, "💾  Save All")->isEnabled());
        QVERIFY(action(&dialog, "➕  Add Files"));
        QCOMPARE(status(&dialog), QString("Ready — drag audio files or click Add Files"));
        // Asks isHidden because isVisible is false for every child of a dialog not yet shown and
        // would prove nothing about the bar.
        QVERIFY(dialog.findChild<QProgressBar*>()->isHidden());

        // Track ids come through the library, in order; without one they are ignored.
        MediaLibrary library(QString("%1/manager.db").arg(TestEnvironment::appDir()).toStdString());
        QVERIFY(library.open());
        const QString a = copyOf("mp3"), b = copyOf("flac");
        const int64_t ia = library.addTrack(makeTags(a.toStdString(), "A"));
        const int64_t ib = library.addTrack(makeTags(b.toStdString(), "B"));
        // The ids are given in the reverse of the order they were added, so a dialog that listed
        // tracks in library order would put a first and fail the path check. The library has no
        // track 999, and that id yields no row rather than an empty one.
        TagManagerDialog withLibrary({ib, ia, 999}, &library, nullptr);
        QCOMPARE(int(withLibrary.tagRows().size()), 2);
        QCOMPARE(withLibrary.tagRows()[0].path, b);
        TagManagerDialog without({ib, ia}, nullptr, nullptr);
        QCOMPARE(int(without.tagRows().size()), 0);
    }

    void addingRows() {
        const QString a = copyOf("mp3"), b = copyOf("flac");
        // A file without a title shows an empty title, not its file name.
        TrackTags untitled = readFile(b);
        // With title and year taken out of the file, the second row can show how missing values
        // look: an empty Title cell, and an empty Year cell where the number is 0.
        untitled.title.clear();
        untitled.year = 0;
        QVERIFY(TagIO().writeTags(b.toStdString(), untitled));

        TagManagerDialog dialog({}, nullptr, nullptr);
        // The path of a comes twice on purpose: the second mention must be dropped, leaving two
        // rows and a status that counts rows, not paths given.
        dialog.addFiles({a, b, a});
        QCOMPARE(dialog.table()->rowCount(), 2);
        QCOMPARE(status(&dialog), QString("Loaded 2 file(s)"));
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 2 file(s) loaded"));
        // Adding files to an empty table selects the first row. Other tests lean on this: the art
        // panel has a row to show without selecting one.
        QCOMPARE(dialog.table()->selectionModel()->selectedRows().value(0).row(), 0);
        QTableWidget* t = dialog.table();
        QCOMPARE(t->item(0, ColFile)->text(), QFileInfo(a).fileName());
        QVERIFY(!(t->item(0, ColFile)->flags() & Qt::ItemIsEditable));
        QCOMPARE(t->item(0, ColFile)->background().color(), TagManagerDialog::kFileColor);
        QCOMPARE(t->item(0, ColYear)->text(), QString("2001"));
        // BPM is shown with one decimal, so 120 reads "120.0", while the whole-number columns have
        // none.
        QCOMPARE(t->item(0, ColBpm)->text(), QString("120.0"));
        QCOMPARE(t->item(0, ColDisc)->text(), QString("2"));
        QCOMPARE(t->item(1, ColTitle)->text(), QString());
        QCOMPARE(t->item(1, ColYear)->text(), QString());
        QCOMPARE(dialog.tagRows()[1].baseName, QFileInfo(b).completeBaseName());

        dialog.addFiles({b});  // nothing new: title and status stay
        QCOMPARE(status(&dialog), QString("Loaded 2 file(s)"));
        QCOMPARE(t->rowCount(), 2);

        ScriptedPrompts prompts;
        // The answer must be queued before the action is triggered, since the file prompt is asked
        // inside that call. It is a list because this prompt can return several files.
        prompts.answer(QStringList{copyOf("ogg")});
        action(&dialog, "➕  Add Files")->trigger();
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(prompts.calls().front().title, QString("Add Audio Files"));
    }

    // One column edited, per format: a fresh read shows exactly that field
    // changed; lyrics, ISRC, copyright, encoder, language and the
    // compilation flag are kept.
    void savesOnlyTheEditedColumn_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        for (const QString format : {"mp3", "flac", "ogg", "m4a"}) {
            const bool mp4 = format == "m4a";
            // Returning the QTestData reference lets each call below be followed by << with the
            // four column values. The format becomes part of the row's name, as in "flac year
            // letters", which keeps the names distinct across the four formats.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(format), name);
            };
            row("title") << format << int(ColTitle) << "New"
                         << "New";
            row("artist") << format << int(ColArtist) << "Someone"
                          << "Someone";
            row("album artist") << format << int(ColAlbumArtist) << "Group"
                                << "Group";
            row("album") << format << int(ColAlbum) << "Other"
                         << "Other";
            row("year") << format << int(ColYear) << "1999"
                        << "1999";
            // The Year column takes a number, so text without digits is not refused but ends up as
            // year 0 in the file. The save still counts as a success.
            row("year letters") << format << int(ColYear) << "abc"
                                << "0";
            row("track") << format << int(ColTrack) << "5"
                         << "5";
            // An emptied number cell clears the field: fieldsOf prints the missing disc as "0",
            // not as an empty string.
            row("disc") << format << int(ColDisc) << ""
                        << "0";
            row("genre") << format << int(ColGenre) << "Rock"
                         << "Rock";
            // The cell shows a decimal but fieldsOf formats the number itself, so 99 is expected
            // here and not "99.0".
            row("bpm") << format << int(ColBpm) << "99"
                       << "99";
            // For m4a the key reads back empty after the save, although the save is reported as
            // successful; the other three formats return the edited value.
            row("key") << format << int(ColKey) << "Gm" << (mp4 ? "" : "Gm");
            // The spaces around the text must be gone in the file while the one between the words
            // stays.
            row("composer") << format << int(ColComposer) << " Someone Else "
                            << "Someone Else";
            row("comment") << format << int(ColComment) << ""
                           << "";
        }
    }
    void savesOnlyTheEditedColumn() {
        QFETCH(QString, format);
        QFETCH(int, col);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString path = copyOf(format);
        // The expectation starts from what this very copy reads as, not from the values set on the
        // master. A field that a format does not give back is therefore equal on both sides and
        // does not fail the comparison.
        QStringList before = fieldsOf(readFile(path));
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({path});
        edit(dialog, 0, col, text);
        QVERIFY(dialog.tagRows()[0].modified);
        QVERIFY(action(&dialog, "💾  Save All")->isEnabled());
        QCOMPARE(dialog.table()->item(0, col)->background().color(), TagManagerDialog::kModifiedColor);
        saveAll(dialog);
        QCOMPARE(status(&dialog), QString("Saved 1 file(s) successfully."));
        QVERIFY(!dialog.tagRows()[0].modified);
        // The Artist cell is looked at whichever column was edited, so the saved colour has to
        // cover more of the row than the changed cell. The check must come soon after the save,
        // because the colour fades away again.
        QCOMPARE(dialog.table()->item(0, ColArtist)->background().color(), TagManagerDialog::kSavedColor);
        // Column 0 is the file name and has no entry in the list, hence the shift by one. Editing
        // Year, column 5, replaces entry 4; every other entry must come back as it was.
        before[col - 1] = expected;
        QCOMPARE(fieldsOf(readFile(path)), before);
    }

    void cellEditsAndFlash() {
        const QString a = copyOf("ogg"), b = copyOf("ogg");
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({a, b});
        // Back to the old text is still an edit.
        edit(dialog, 0, ColArtist, "Changed");
        edit(dialog, 0, ColArtist, "Artist");
        QVERIFY(dialog.tagRows()[0].modified);
        // The title counts unsaved files, not edits: two edits of one cell make one.
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 2 file(s) loaded, 1 unsaved"));
        saveAll(dialog);
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 2 file(s) loaded"));
        QVERIFY(!action(&dialog, "💾  Save All")->isEnabled());
        // After the flash the cell has the theme's own colours again.
        QVERIFY(waitUntil(
            [&] {
                // An invalid variant means the item has no brush of its own. Comparing with some
                // fixed colour would tie the test to one theme and miss a leftover brush that
                // happens to look the same.
                const QTableWidgetItem* item = dialog.table()->item(0, ColArtist);
                return !item->data(Qt::BackgroundRole).isValid() && !item->data(Qt::ForegroundRole).isValid();
            },
            3000));

        // Nothing unsaved: Save All reports 0 and disables the action.
        saveAll(dialog);
        QCOMPARE(status(&dialog), QString("Saved 0 file(s) successfully."));
    }

    void columnOperations() {
        const QString a = copyOf("flac"), b = copyOf("flac"), c = copyOf("flac");
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({a, b, c});
        // Row 0 now holds "Soul" while the other two keep "Jazz" from their masters. With no row
        // selected, it is row 0's value that the menu entry below spreads to all rows.
        edit(dialog, 0, ColGenre, "Soul");
        dialog.table()->clearSelection();
        {
            // Created before the menu opens, so it is ready to pick the entry with this text;
            // done() then tells whether it did. The block ends its life before the next menu is
            // driven.
            ModalDriver menu("Apply \"Genre\" column value to ALL rows");
            openHeaderMenu(dialog, ColGenre);
            QVERIFY(menu.done());
            QCOMPARE(menu.offered(), QStringList({"Apply \"Genre\" column value to ALL rows",
                                                  "Clear \"Genre\" column in selected rows"}));
        }
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(dialog.table()->item(r, ColGenre)->text(), QString("Soul"));
            QVERIFY(dialog.tagRows()[size_t(r)].modified);
        }
        QCOMPARE(status(&dialog), QString("Applied \"Soul\" to all rows in column Genre."));
        // Clears the modified flags of all three rows, so that the flags checked after the next
        // menu command come from that command alone.
        saveAll(dialog);

        // Clearing marks only the selected rows whose cell was not empty.
        edit(dialog, 2, ColComposer, "");
        // Row 2 gets an empty composer and is saved that way, which makes it the selected row with
        // nothing to clear.
        saveAll(dialog);
        dialog.table()->selectRow(1);
        // Row 2 is added through the selection model because a second selectRow would replace the
        // selection of row 1.
        dialog.table()->selectionModel()->select(dialog.table()->model()->index(2, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        {
            ModalDriver menu("Clear \"Composer\" column in selected rows");
            openHeaderMenu(dialog, ColComposer);
            QVERIFY(menu.done());
        }
        // The three rows cover the three cases: row 0 has a composer but is not selected, row 1 is
        // selected and loses "Writer", and row 2 is selected but was empty already and so must not
        // count as unsaved.
        QVERIFY(!dialog.tagRows()[0].modified);
        QVERIFY(dialog.tagRows()[1].modified);
        QVERIFY(!dialog.tagRows()[2].modified);
        QCOMPARE(dialog.table()->item(1, ColComposer)->text(), QString());

        // No menu for the file column.
        ModalDriver none("");
        openHeaderMenu(dialog, ColFile);
        QVERIFY(!none.done());
    }

    void revertAndRemove() {
        QStringList paths;
        for (int i = 0; i < 6; ++i) paths << copyOf("mp3");
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles(paths);
        ScriptedPrompts prompts;
        dialog.onRevertAll();  // nothing unsaved: no question
        QVERIFY(prompts.calls().isEmpty());

        edit(dialog, 1, ColTitle, "Edited");
        // Answering No has to leave the edit in place; the same question is then answered Yes, so
        // the two outcomes are compared on one and the same edit.
        prompts.answer(QMessageBox::No);
        dialog.onRevertAll();
        QCOMPARE(dialog.table()->item(1, ColTitle)->text(), QString("Edited"));
        prompts.answer(QMessageBox::Yes);
        dialog.onRevertAll();
        QCOMPARE(prompts.calls().last().title, QString("Revert All"));
        QCOMPARE(prompts.calls().last().text, QString("Discard all unsaved changes?"));
        QCOMPARE(dialog.table()->item(1, ColTitle)->text(), QString("Song"));
        QVERIFY(!dialog.tagRows()[1].modified);
        QCOMPARE(status(&dialog), QString("Reverted all changes."));

        dialog.table()->clearSelection();
        dialog.table()->selectRow(2);
        // Two rows that are not neighbours, the second of them the last. Once row 2 is gone, the
        // old row 5 stands at 4, so a removal that went upwards without allowing for the shift
        // would miss it.
        dialog.table()->selectionModel()->select(dialog.table()->model()->index(5, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        action(&dialog, "✕  Remove")->trigger();
        QCOMPARE(dialog.table()->rowCount(), 4);
        QStringList left;
        for (const TagRow& row : dialog.tagRows()) left << row.path;
        // The paths are compared, not just the count, to show that rows 2 and 5 were the ones
        // removed and that the rest kept their order.
        QCOMPARE(left, (QStringList{paths[0], paths[1], paths[3], paths[4]}));
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 4 file(s) loaded"));
    }

    // A failed row stays unsaved, with its edits and its colour, and is
    // named with why; the close guard asks again, Cancel keeps everything,
    // and its Save keeps the dialog open while the row still fails.
    void failuresAndCloseGuard() {
        const QString dir = TestEnvironment::makeDir("broken");
        const QString bad = Fixtures::writeBytes(dir, "broken.mp3", QByteArray(4096, '\x5a'));
        const QString a = copyOf("mp3"), b = copyOf("m4a");
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({a, bad, b});
        // The broken file stands between two good ones, so the save has to carry on past the
        // failure to reach a count of two saved.
        for (int r = 0; r < 3; ++r) edit(dialog, r, ColArtist, "X");
        ScriptedPrompts prompts;
        saveAll(dialog);
        QCOMPARE(status(&dialog), QString("Saved 2, failed 1. Check file permissions."));
        QCOMPARE(prompts.kinds(), QStringList{"warning"});
        QCOMPARE(prompts.calls().last().title, QString("Tag Write Error"));
        QVERIFY2(prompts.calls().last().text.startsWith("Could not write tags to:\n" + bad + ": "),
                 qPrintable(prompts.calls().last().text));
        // Character 10 is the line feed. Exactly one means that the path and its reason share the
        // line after the heading and that no other file is listed.
        QCOMPARE(int(prompts.calls().last().text.count(QChar(10))), 1);
        QVERIFY(dialog.tagRows()[1].modified);
        QCOMPARE(dialog.table()->item(1, ColArtist)->background().color(), TagManagerDialog::kModifiedColor);
        // A second file with the same 4096 bytes is written and both digests compared, which shows
        // that the failed save left the broken file byte for byte as it was.
        QCOMPARE(fileDigest(bad), fileDigest(Fixtures::writeBytes(dir, "same.mp3", QByteArray(4096, '\x5a'))));

        // The dialog is shown first because the checks below tell a refused close by the window
        // still being visible.
        dialog.show();
        prompts.clear();
        prompts.answer(QMessageBox::Cancel);
        QVERIFY(!dialog.close());
        QCOMPARE(prompts.calls().last().title, QString("Unsaved Changes"));
        QCOMPARE(prompts.calls().last().text, QString("You have unsaved tag changes. Save before closing?"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.table()->rowCount(), 3);
        QVERIFY(dialog.tagRows()[1].modified);
        QCOMPARE(dialog.table()->item(1, ColArtist)->text(), QString("X"));
        // False after Cancel, since the user chose to stay; it becomes true further down, where
        // the close was meant to go ahead and a failed row held it back.
        QVERIFY(!dialog.closeKeptUnsavedRows());

        prompts.answer(QMessageBox::Save);
        QVERIFY(!dialog.close());
        QVERIFY(dialog.isVisible());
        // Counted since the clear above: one question answered Cancel, one answered Save, then the
        // warning of the save that this second answer started. The warning is there when close()
        // returns, so the guard sees the save through before it decides.
        QCOMPARE(prompts.kinds(), (QStringList{"question", "question", "warning"}));
        QCOMPARE(status(&dialog), QString(TagManagerDialog::kNotClosedText).arg(1));
        QVERIFY(dialog.closeKeptUnsavedRows());
        QVERIFY(dialog.tagRows()[1].modified);
        QCOMPARE(dialog.table()->item(1, ColArtist)->text(), QString("X"));
    }

    // A read-only file among the rows, the dialog closed by Escape or its
    // close button and the guard answered Save: the other files are
    // written, the dialog stays open and says so, the warning names the
    // file with why, and the row keeps its edit. Once the file can be
    // written, Save closes it.
    void readOnlyFileKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close button") << "close";
    }
    void readOnlyFileKeepsTheDialogOpen() {
        QFETCH(QString, road);
        const QStringList paths{copyOf("mp3"), copyOf("flac"), copyOf("ogg")};
        ReadOnlyFile readOnly(paths[1]);
        // Where the file cannot be made unwritable for this process, the save would succeed and
        // the test would prove nothing, so it is skipped with the reason.
        if (!readOnly.active()) QSKIP(qPrintable(readOnly.why()));
        const QByteArray before = fileDigest(paths[1]);
        TagManagerDialog dialog({}, nullptr, nullptr);
        // A dialog that stays open must not report a result either. Watching the signal catches a
        // close that finishes the dialog even though the window still seems to be there.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.addFiles(paths);
        for (int r = 0; r < 3; ++r) edit(dialog, r, ColAlbum, "Kept");
        dialog.show();
        // Both ways have to lead to the same guard: the key goes to the dialog itself, the button
        // is clicked like any other.
        const auto closeBy = [&] {
            if (road == "Escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                button(&dialog, "Close")->click();
        };
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Save);
        closeBy();
        QCOMPARE(prompts.kinds(), (QStringList{"question", "warning"}));
        // The full text is compared, with the system's own reason taken from the helper, so the
        // user is told why and not just that it failed.
        QCOMPARE(prompts.calls().last().text, "Could not write tags to:\n" + paths[1] +
                                                  ": it cannot be opened for writing: " + readOnly.openError());
        QVERIFY(dialog.isVisible());
        QVERIFY(finished.isEmpty());
        QCOMPARE(status(&dialog), QString(TagManagerDialog::kNotClosedText).arg(1));
        // The files before and after the read-only one are both written: one failure does not end
        // the batch.
        QCOMPARE(readFile(paths[0]).album, std::string("Kept"));
        QCOMPARE(readFile(paths[2]).album, std::string("Kept"));
        QCOMPARE(fileDigest(paths[1]), before);
        QVERIFY(dialog.tagRows()[1].modified);
        QCOMPARE(dialog.table()->item(1, ColAlbum)->text(), QString("Kept"));
        QCOMPARE(dialog.table()->item(1, ColAlbum)->background().color(), TagManagerDialog::kModifiedColor);
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 3 file(s) loaded, 1 unsaved"));

        // The same dialog goes on with the row that failed, so the second Save has just that one
        // row to write and the edit comes from what the dialog kept.
        readOnly.release();
        prompts.answer(QMessageBox::Save);
        closeBy();
        // The list was not cleared, so it holds both attempts: question and warning of the first,
        // then a lone question. A fourth entry would mean that the retry failed too.
        QCOMPARE(prompts.kinds(), (QStringList{"question", "warning", "question"}));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(readFile(paths[1]).album, std::string("Kept"));
    }

    void closeGuardDiscard() {
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({copyOf("ogg")});
        dialog.show();
        ScriptedPrompts prompts;
        QVERIFY(dialog.close());  // nothing unsaved: no question
        QVERIFY(prompts.calls().isEmpty());
        // The closed dialog is used again with its row still loaded, which works because closing
        // does not delete it.
        dialog.show();
        edit(dialog, 0, ColTitle, "Unsaved");
        prompts.answer(QMessageBox::Discard);
        QVERIFY(dialog.close());
        QCOMPARE(readFile(dialog.tagRows()[0].path).title, std::string("Song"));
    }

    // Escape, reject() and the window's close all pass the one guard: with an
    // unsaved row the question comes (Cancel keeps everything, Discard
    // closes); while Save All runs the dialog stays and says why, and every
    // file is written before it can go.
    void everyCloseRoadPassesTheGuard_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("reject") << "reject";
        QTest::newRow("close button") << "close";
    }
    void everyCloseRoadPassesTheGuard() {
        QFETCH(QString, road);
        // The same function serves all three closes in the test, so each road is tried with an
        // unsaved row, during a save and with a discarded edit.
        const auto closeBy = [&road](TagManagerDialog& dialog) {
            if (road == "Escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (road == "reject")
                dialog.reject();
            else
                dialog.close();
        };
        TagManagerDialog dialog({}, nullptr, nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        const QStringList paths{copyOf("mp3"), copyOf("flac"), copyOf("mp3")};
        dialog.addFiles(paths);
        dialog.show();
        ScriptedPrompts prompts;
        edit(dialog, 0, ColTitle, "Unsaved");
        prompts.answer(QMessageBox::Cancel);
        closeBy(dialog);
        QCOMPARE(prompts.calls().size(), 1);
        QCOMPARE(prompts.calls().last().title, QString("Unsaved Changes"));
        QVERIFY(dialog.isVisible());
        QVERIFY(finished.isEmpty());
        QCOMPARE(dialog.table()->item(0, ColTitle)->text(), QString("Unsaved"));
        QVERIFY(dialog.tagRows()[0].modified);

        // Row 0 still carries its title edit from before, so this save writes that along with the
        // album; the other two rows change their album only.
        for (int r = 0; r < 3; ++r) edit(dialog, r, ColAlbum, "Batch");
        QSignalSpy saved(&dialog, &TagManagerDialog::saveAllFinished);
        // Called directly and not through saveAll, because that helper returns after the save has
        // ended and the close must be tried while it runs.
        dialog.onSaveAll();
        QVERIFY(dialog.isSaving());
        closeBy(dialog);
        // Still one prompt in total: during a save the close is turned down by the status text
        // alone, without the question about unsaved changes.
        QCOMPARE(prompts.calls().size(), 1);
        QVERIFY(dialog.isVisible());
        QVERIFY(finished.isEmpty());
        QCOMPARE(status(&dialog), QString(TagManagerDialog::kStillSavingText));
        QVERIFY(saved.wait(30000));
        for (const QString& path : paths) QCOMPARE(readFile(path).album, std::string("Batch"));
        QCOMPARE(dialog.savedPaths().size(), 3);

        // A new edit after the finished save, so that the guard has something to ask about again.
        // Discard must then leave "Song" in the file, although the album of the same file was
        // saved.
        edit(dialog, 1, ColTitle, "Dropped");
        prompts.answer(QMessageBox::Discard);
        closeBy(dialog);
        QCOMPARE(prompts.calls().size(), 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(readFile(paths[1]).title, std::string("Song"));
    }

    // Anything that changes rows while Save All writes the files is refused,
    // editing cells included.
    void saveAllIsNotReentrant() {
        TagManagerDialog dialog({}, nullptr, nullptr);
        const QStringList paths{copyOf("flac"), copyOf("flac"), copyOf("flac")};
        dialog.addFiles(paths);
        for (int r = 0; r < 3; ++r) edit(dialog, r, ColAlbum, "Batch");
        // With every row selected, Remove would have something to take away. The three rows
        // counted at the end therefore show a refusal and not an empty selection.
        dialog.table()->selectAll();
        QSignalSpy finished(&dialog, &TagManagerDialog::saveAllFinished);
        dialog.onSaveAll();
        // Until the GUI thread hears from the lane, the save is running.
        QVERIFY(dialog.isSaving());
        QVERIFY(!action(&dialog, "✕  Remove")->isEnabled());
        QVERIFY(!button(&dialog, "💾  Save All")->isEnabled());
        // This keeps the user from opening an editor in a cell, but does not stop code from
        // setting an item's text, which the edit further down makes use of.
        QCOMPARE(dialog.table()->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The slots are called directly, past the disabled action and button, so each must check
        // for the running save by itself. No answer is scripted for a question here.
        dialog.onRemoveSelected();
        dialog.onSaveAll();
        dialog.onRevertAll();
        QVERIFY(!dialog.close());
        // A cell that changes meanwhile (an AI answer arriving) keeps its row unsaved.
        edit(dialog, 0, ColAlbum, "Later");
        QVERIFY(finished.wait(30000));
        // A single signal shows that the second onSaveAll neither started another run nor queued
        // one.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.table()->rowCount(), 3);
        QCOMPARE(status(&dialog), QString("Saved 3 file(s) successfully."));
        QVERIFY(action(&dialog, "✕  Remove")->isEnabled());
        // File 0 also holds "Batch" and not "Later": the save writes the values the rows had when
        // it began. The later text stays in the table, which is why row 0 is still unsaved below.
        for (const QString& path : paths) QCOMPARE(readFile(path).album, std::string("Batch"));
        QVERIFY(dialog.tagRows()[0].modified);
        QVERIFY(!dialog.tagRows()[1].modified);
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 3 file(s) loaded, 1 unsaved"));
    }

    // Art applied, saved and read back from the file and through the art
    // cache, then removed; revert restores the previous art.
    void artworkPanel() {
        const QString path = copyOf("mp3");
        const QString other = copyOf("flac");
        const QString image = Fixtures::writeBytes(TestEnvironment::makeDir("images"), "cover.png",
                                                   imageBytes("PNG", QSize(40, 40), Qt::red));
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({path, other});
        QLabel* art = artLabel(&dialog);
        QVERIFY(art);
        QCOMPARE(art->text(), QString("No artwork\n(drag image or Browse)"));

        dialog.onApplyArtToSelected();
        QCOMPARE(status(&dialog), QString("Browse or drag an image first."));
        ScriptedPrompts prompts;
        prompts.answer(image);
        button(&dialog, "🖼  Browse...")->click();
        QCOMPARE(prompts.calls().front().title, QString("Select Album Art"));
        QVERIFY(artLoaded(dialog));
        QVERIFY(!dialog.pendingImage().isNull());
        QCOMPARE(status(&dialog), QString("Art loaded — click 'Apply to Selected' to write to selected rows."));
        // Having an image and having a selection are separate conditions, and this takes away only
        // the second. The loaded image stays pending and is applied below without browsing again.
        dialog.table()->clearSelection();
        dialog.onApplyArtToSelected();
        QCOMPARE(status(&dialog), QString("Select one or more rows first."));

        dialog.table()->selectRow(0);
        dialog.onApplyArtToSelected();
        // Applied twice to see that repeating it does no harm: the status again names one row and
        // the title counts one unsaved file.
        dialog.onApplyArtToSelected();
        QCOMPARE(status(&dialog), QString("Artwork applied to 1 row(s)."));
        QCOMPARE(dialog.windowTitle(), QString("🏷  Tag Manager — 2 file(s) loaded, 1 unsaved"));
        // Waited for, since the label does not have to carry the picture at the moment the apply
        // returns.
        QVERIFY(waitUntil([&] { return !art->pixmap().isNull(); }));
        saveAll(dialog);
        QCOMPARE(status(&dialog), QString("Saved 1 file(s) successfully."));

        std::vector<uint8_t> bytes;
        std::string mime;
        QVERIFY(TagIO().readEmbeddedArt(path.toStdString(), bytes, mime));
        // The chosen image was a PNG, yet the file holds a JPEG: the dialog encodes the picture
        // anew and does not copy the bytes of the image file.
        QCOMPARE(mime, std::string("image/jpeg"));
        QImage written;
        QVERIFY(written.loadFromData(bytes.data(), int(bytes.size())));
        // JPEG does not keep colours exactly, so the centre pixel of the 40 x 40 picture may be
        // off by up to 15 from full red.
        QVERIFY(qAbs(written.pixelColor(20, 20).red() - 255) < 16);
        // The cache gets a directory of its own, so the picture can only come from the file just
        // saved and not from an entry stored earlier.
        AlbumArtCache cache(TestEnvironment::makeDir("art_cache").toStdString());
        const QImage cached = cache.pixmapFor(path.toStdString(), 40).toImage();
        QVERIFY(qAbs(cached.pixelColor(20, 20).red() - 255) < 16);
        QVERIFY(qAbs(cached.pixelColor(20, 20).green()) < 16);
        QVERIFY(!readFile(other).has_art);
        {
            // A fresh dialog reads the file's cover when the row is shown.
            TagManagerDialog fresh({}, nullptr, nullptr);
            fresh.addFiles({path});
            QVERIFY(fresh.tagRows()[0].current.hasArt());
            // Having art and holding the decoded picture are two things: after adding, the row
            // knows that its file has a cover, but the image itself is still null until it is read
            // for display.
            QVERIFY(fresh.tagRows()[0].current.art.isNull());
            QVERIFY(waitUntil([&] { return artSettled(&fresh); }));
            QCOMPARE(artLabel(&fresh)->pixmap().toImage().pixelColor(75, 75).red() > 200, true);
        }

        // Apply, then revert: the row has its saved art again.
        dialog.table()->selectRow(1);
        // Uses the image browsed at the start, which is still pending after the save. Row 1 has no
        // cover of its own, so the revert must bring it back to none, not to the applied picture.
        dialog.onApplyArtToSelected();
        ScriptedPrompts yes;
        yes.answer(QMessageBox::Yes);
        dialog.onRevertAll();
        QVERIFY(!dialog.tagRows()[1].artChanged);
        QVERIFY(!dialog.tagRows()[1].current.hasArt());
        QCOMPARE(art->text(), QString("No artwork\n(drag image or Browse)"));

        // Remove Art on both rows, one of which has none: both marked.
        dialog.table()->selectAll();
        dialog.onRemoveArt();
        QCOMPARE(status(&dialog), QString("Artwork removed from 2 row(s) — Save to write."));
        // The row is marked although it had nothing to remove, so Remove Art counts selected rows,
        // unlike clearing a column, which passes over empty cells.
        QVERIFY(dialog.tagRows()[1].artChanged);
        saveAll(dialog);
        QVERIFY(!readFile(path).has_art);
        // Removing the picture rewrites the tags of the file, so a field without a column is
        // checked once more for having survived.
        QCOMPARE(readFile(path).lyrics, std::string("la la"));
    }

    // Pictures that cannot or must not be decoded are refused by message,
    // never allocated.
    void browseRefusesBadImages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not an image") << QByteArray("plain text, not a picture");
        // A PNG header announcing 20,000 x 20,000 pixels.
        QByteArray huge("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x4e\x20\x00\x00\x4e\x20\x08\x02\x00\x00\x00",
                        29);
        // The first four zero bytes stand where the header's checksum goes and 64 more follow, 97
        // bytes in all. They announce 400 million pixels, which at four bytes each would take 1.6
        // GB, so the size must be judged before memory is taken for it.
        huge += QByteArray(4, '\0') + QByteArray(64, '\0');
        QTest::newRow("20000 x 20000") << huge;
        QTest::newRow("SVG with a data: PNG") << CraftedPictures::bytes("SVG with a data: PNG of 4000");
        QTest::newRow("ICO holding a PNG") << CraftedPictures::bytes("ICO holding a 4000 PNG");
    }
    void browseRefusesBadImages() {
        QFETCH(QByteArray, bytes);
        const QString good = Fixtures::writeBytes(TestEnvironment::makeDir("good"), "good.png",
                                                  imageBytes("PNG", QSize(8, 8), Qt::green));
        // Each row's bytes get the name bad.png, whatever they contain, so the SVG and the ICO
        // arrive under an extension that does not match them.
        const QString bad = Fixtures::writeBytes(TestEnvironment::makeDir("bad"), "bad.png", bytes);
        TagManagerDialog dialog({}, nullptr, nullptr);
        ScriptedPrompts prompts;
        prompts.answer(good);
        dialog.onBrowseArt();
        QVERIFY(artLoaded(dialog));
        // A good image is loaded first so that there is something to lose: a refused file must
        // leave the earlier choice in place, compared below by its pixels.
        const QImage before = dialog.pendingImage();
        prompts.answer(bad);
        dialog.onBrowseArt();
        QVERIFY(artLoaded(dialog));
        QCOMPARE(status(&dialog), QString("Failed to load image: %1").arg(bad));
        QCOMPARE(dialog.pendingImage(), before);
    }

    // A genuine large cover (a 4000-pixel baseline JPEG, which decodes
    // scaled) is taken, at the decoder's half: fitted to the largest picture
    // the program holds it would take more memory than a decode may.
    void browseTakesALargeCover() {
        const QString path = Fixtures::writeBytes(TestEnvironment::makeDir("large"), "large.jpg",
                                                  CraftedPictures::genuine(QSize(4000, 4000), "JPEG", false));
        TagManagerDialog dialog({}, nullptr, nullptr);
        ScriptedPrompts prompts;
        prompts.answer(path);
        dialog.onBrowseArt();
        QVERIFY(artLoaded(dialog));
        QCOMPARE(status(&dialog), QString("Art loaded — click 'Apply to Selected' to write to selected rows."));
        QCOMPARE(dialog.pendingImage().size(), QSize(2000, 2000));
        // The panel's size does not follow the picture: the 2000-pixel image kept for the tags is
        // scaled down to the label for display alone.
        QCOMPARE(artLabel(&dialog)->pixmap().size(), QSize(150, 150));
    }

    // Broken input: each file still becomes a row, the save counts it, and
    // nothing crashes (see also the AddressSanitizer build).
    void badInput_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("saved");  // -1: either outcome is sound
        QTest::newRow("zero bytes") << "zero" << 0;
        QTest::newRow("random bytes") << "random" << 0;
        QTest::newRow("truncated flac") << "truncated" << -1;
        QTest::newRow("20 MB picture") << "bigpicture" << 1;
        QTest::newRow("picture not an image") << "badpicture" << 1;
        QTest::newRow("1 MB field") << "bigfield" << 1;
        QTest::newRow("name not UTF-8") << "badname" << -1;
        QTest::newRow("deleted before save") << "deleted" << 0;
    }
    void badInput() {
        QFETCH(QString, kind);
        QFETCH(int, saved);
        const QString dir = TestEnvironment::makeDir("bad-" + kind);
        QString path;
        if (kind == "zero") path = Fixtures::writeBytes(dir, "zero.mp3", {});
        if (kind == "random") path = Fixtures::writeBytes(dir, "random.mp3", QByteArray(8192, '\x33'));
        // Keeps the start of a real file and cuts it at 3000 bytes, so the tags may be readable
        // while the rest is missing. That is why the table accepts both outcomes.
        if (kind == "truncated") path = Fixtures::truncatedCopy(copyOf("flac"), dir, "cut.flac", 3000);
        if (kind == "deleted") path = copyOf("ogg");
        if (kind == "bigpicture" || kind == "badpicture" || kind == "bigfield") {
            // The length of a FLAC metadata block has 24 bits, at most 16,777,215 bytes. The
            // picture of 20 << 20, or 20,971,520 bytes, would not fit one, so this case uses an
            // mp3.
            path = copyOf(kind == "bigpicture" ? "mp3" : "flac");
            TrackTags tags = readFile(path);
            const QByteArray picture = kind == "bigpicture" ? QByteArray(20 << 20, '\x7f') : QByteArray("nope");
            if (kind == "bigfield")
                tags.comment.assign(1 << 20, 'c');
            else
                tags.art.assign(picture.begin(), picture.end()), tags.art_mime = "image/jpeg";
            // The call has to match what was changed: the long comment goes in as a plain tag
            // write, a picture through the call that writes pictures as well. A failure here means
            // the input was not made, so the test stops before the dialog is tried.
            QVERIFY(kind == "bigfield" ? TagIO().writeTags(path.toStdString(), tags)
                                       : TagIO().writeTagsAndPicture(path.toStdString(), tags));
        }
        if (kind == "badname") {
            // The bytes ff and fe do not occur in UTF-8. The name is put together as bytes because
            // a QString could not carry them, and the space after \xfe also ends the escape, which
            // would otherwise take in a following hex digit.
            const QByteArray name = QFile::encodeName(dir) + "/bad\xff\xfe name.mp3";
            QVERIFY(QFile::copy(copyOf("mp3"), dir + "/plain.mp3"));
            // The system call takes the bytes as they are. The copy is made under a plain name
            // first, since Qt's own file functions would encode the name from a QString.
            QVERIFY(::rename(QFile::encodeName(dir + "/plain.mp3").constData(), name.constData()) == 0);
            // Decoding may replace the two odd bytes, and the result may then no longer lead to
            // the file. Both outcomes of the save are therefore accepted for this row.
            path = QFile::decodeName(name);
        }
        QVERIFY(!path.isEmpty());

        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({path});
        QCOMPARE(dialog.table()->rowCount(), 1);
        dialog.table()->selectRow(0);  // shows the row's art, if it can
        QVERIFY(waitUntil([&] { return artSettled(&dialog); }));
        // Deleted after the row was loaded and its art settled, so the dialog knows a file that is
        // gone by the time it saves.
        if (kind == "deleted") QVERIFY(QFile::remove(path));
        edit(dialog, 0, ColArtist, "Edited");
        ScriptedPrompts prompts;
        saveAll(dialog);
        // A failed file is named, with why.
        QCOMPARE(int(prompts.calls().size()), dialog.tagRows()[0].modified ? 1 : 0);
        // For the rows with either outcome there may be no prompt at all, and front() on an empty
        // list is not allowed, hence the condition.
        if (!prompts.calls().isEmpty())
            QVERIFY2(prompts.calls().front().text.startsWith("Could not write tags to:\n" + path + ": "),
                     qPrintable(prompts.calls().front().text));
        // The two checks cover the rows with a fixed outcome. With -1 neither applies, and the
        // link between the modified flag and the number of warnings is what remains to be checked.
        if (saved == 1) QCOMPARE(status(&dialog), QString("Saved 1 file(s) successfully."));
        if (saved == 0) QCOMPARE(status(&dialog), QString("Saved 0, failed 1. Check file permissions."));
        // A failed save must not bring the file back, for instance as one that holds tags but no
        // sound.
        if (kind == "deleted") QVERIFY(!QFile::exists(path));
        if (kind == "bigpicture") QVERIFY(readFile(path).has_art);
        // All 1,048,576 characters have to survive a save that changed another field, so the long
        // comment is neither cut nor dropped.
        if (kind == "bigfield") QCOMPARE(readFile(path).comment.size(), size_t(1) << 20);
        // Removed by its raw bytes for the same reason it was created that way: a clean-up that
        // goes through a decoded name might not find it.
        if (kind == "badname") ::unlink(QFile::encodeName(dir).append("/bad\xff\xfe name.mp3").constData());
    }
};

// The include below is needed because the class with Q_OBJECT stands in this .cpp and not in a
// header; without it the generated meta-object code would be missing when the test is linked.
QLN_TEST_MAIN(TagManagerDialogTest)
#include "TagManagerDialogTest.moc"
