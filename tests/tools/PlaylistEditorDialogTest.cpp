// The playlist editor on a real library file: its times and verdict, row
// moves, removal and drops, adding, importing, exporting and saving, and the
// bad input each of those meets.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistReader.h"
#include "support/Fixtures.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/PlaylistEditorDialog.h"
#include "tools/PlaylistTrackTable.h"

using namespace qln;
using namespace qln::test;

namespace {

// Texts of one column from top to bottom. The tests use 0 for the row number, 1 title, 2 artist, 3
// album, 4 duration, 5 bpm, 6 key and 7 the start time of the row.
QStringList column(const PlaylistEditorDialog& dialog, int c) {
    QStringList out;
    for (int r = 0; r < dialog.table()->rowCount(); ++r) {
        const QTableWidgetItem* item = dialog.table()->item(r, c);
        out << (item ? item->text() : QString("<none>"));
    }
    return out;
}

QStringList titles(const std::vector<TrackRecord>& tracks) {
    QStringList out;
    for (const TrackRecord& t : tracks) out << QString::fromStdString(t.title);
    return out;
}

QStringList paths(const std::vector<TrackRecord>& tracks) {
    QStringList out;
    for (const TrackRecord& t : tracks) out << QString::fromStdString(t.file_path);
    return out;
}

QStringList locations(const std::vector<PlaylistEntry>& entries) {
    QStringList out;
    for (const PlaylistEntry& e : entries) out << QString::fromStdString(e.location);
    return out;
}

// Replaces the selection with whole rows, picked in the order of the list; {4, 1} selects row 4
// first. It works through the selection model, so rows that are not adjacent can be combined
// without simulated key presses.
void selectRows(PlaylistEditorDialog& dialog, const QList<int>& rows) {
    QTableWidget* table = dialog.table();
    table->clearSelection();
    for (const int r : rows)
        table->selectionModel()->select(table->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The selected rows dragged onto a row, in its upper or lower half: the
// events the view receives from a drag within it.
void dragOnto(PlaylistTrackTable* table, const QMimeData* data, int row, bool lowerHalf) {
    const QRect rect = table->visualRect(table->model()->index(row, 1));
    const QPoint pos(rect.center().x(), lowerHalf ? rect.bottom() - 2 : rect.top() + 2);
    // A drop is sent only after an enter and a move, as in a real drag. Qt's item views accept the
    // drag in these two and work out the drop position while it moves.
    QDragEnterEvent enter(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
    QDropEvent drop(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &drop);
}

void dropSelectionOn(PlaylistTrackTable* table, int row, bool lowerHalf) {
    // mimeData() hands a new object to its caller. In a real drag the QDrag would own it; here
    // nobody else does, so the pointer releases it once the drop has been handled.
    std::unique_ptr<QMimeData> data(table->model()->mimeData(table->selectionModel()->selectedIndexes()));
    dragOnto(table, data.get(), row, lowerHalf);
}

}  // namespace

class PlaylistEditorDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    QString dir_;
    int counter_ = 0;

    // The path lies in the directory of the current test. The same name gives the same path each
    // time, which lets a test pick a file that addTrack() has already put in the library.
    QString pathOf(const QString& name) const { return dir_ + "/" + name + ".mp3"; }
    // The default length of one minute keeps sums easy to check: row n, counted from 0, starts at
    // n minutes, and six tracks last six.
    int64_t addTrack(const QString& name, int64_t durationMs = 60000, float bpm = 0, const char* key = "") {
        TrackTags tags =
            makeTags(pathOf(name).toStdString(), name.toStdString(), "Artist " + name.toStdString(), "Album");
        tags.duration_ms = durationMs;
        tags.bpm = bpm;
        tags.key_sig = key;
        return library_->addTrack(tags);
    }
    // Adds a new track to the library for each name and puts it in the playlist in that order.
    // Position -1 names no slot of its own, unlike the explicit 0, 5 and 9 in saveReplacesEntries.
    int64_t playlistOf(const QStringList& names) {
        const int64_t id = library_->createPlaylist("Show", "");
        for (const QString& name : names) library_->addTrackToPlaylist(id, addTrack(name), -1);
        return id;
    }
    // Reads the stored positions from the database file itself. The library's own track list shows
    // the order but would not reveal a gap in the numbers.
    QStringList positions(int64_t playlist) {
        RawDb raw(dir_ + "/library.db");
        return raw.column(
            QString("SELECT position FROM playlist_tracks WHERE playlist_id=%1 ORDER BY position").arg(playlist));
    }
    QString writeFile(const QString& name, const QByteArray& bytes) { return Fixtures::writeBytes(dir_, name, bytes); }

private slots:
    // Runs before each test and each data row, with a directory and library of its own. If open()
    // fails, Qt Test does not run the test function.
    void init() {
        dir_ = TestEnvironment::makeDir(QString("editor%1").arg(++counter_));
        library_ = std::make_unique<MediaLibrary>((dir_ + "/library.db").toStdString());
        QVERIFY(library_->open());
    }
    void cleanup() { library_.reset(); }

    void times_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("runTime");
        QTest::newRow("zero") << qint64(0) << "0:00"
                              << "";
        // A negative length is treated as zero. A run time of zero is an empty string, which is
        // why the start time of the first row is blank in the table tests.
        QTest::newRow("negative") << qint64(-5000) << "0:00"
                                  << "";
        QTest::newRow("45 s") << qint64(45000) << "0:45"
                              << "45s";
        QTest::newRow("65 s") << qint64(65000) << "1:05"
                              << "1m 5s";
        QTest::newRow("125 s") << qint64(125000) << "2:05"
                               << "2m 5s";
        // Minutes get two digits only behind an hour: 2:05 but 1:02:05. The run time form pads
        // nothing and leaves out leading units that are zero.
        QTest::newRow("an hour on") << qint64(3725000) << "1:02:05"
                                    << "1h 2m 5s";
        // INT64_MAX ms is 9223372036854775 whole seconds. Divided by 3600 that is 2562047788015
        // hours, and the remaining 775 seconds are 12:55. Neither the hours nor the seconds fit in
        // 32 bits.
        QTest::newRow("int64 max") << qint64(INT64_MAX) << "2562047788015:12:55"
                                   << "2562047788015h 12m 55s";
    }
    void times() {
        QFETCH(qint64, ms);
        QFETCH(QString, duration);
        QFETCH(QString, runTime);
        QCOMPARE(formatDuration(ms), duration);
        QCOMPARE(formatRunTime(ms), runTime);
    }

    void verdict_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("expected");
        // The four rows around 60 minutes pin the tolerance: a difference of 29999 ms either way
        // is still on target, and 30000 ms is not.
        QTest::newRow("just under") << qint64(3600000 - 29999) << 60 << "✓ On target";
        QTest::newRow("just over") << qint64(3600000 + 29999) << 60 << "✓ On target";
        QTest::newRow("30 s over") << qint64(3600000 + 30000) << 60 << "⚠ +0:30 over target";
        QTest::newRow("30 s under") << qint64(3600000 - 30000) << 60 << "⏳ 0:30 under target";
        QTest::newRow("empty") << qint64(0) << 60 << "⏳ 1:00:00 under target";
        // A target of 1440 minutes takes 24 hours off the largest total: 2562047788015 - 24 =
        // 2562047787991, with the 12:55 unchanged.
        QTest::newRow("saturated") << qint64(INT64_MAX) << 1440 << "⚠ +2562047787991:12:55 over target";
    }
    void verdict() {
        QFETCH(qint64, total);
        QFETCH(int, target);
        QFETCH(QString, expected);
        QCOMPARE(PlaylistEditorDialog::verdict(total, target), expected);
    }

    // -1 and 0 both open a new playlist; saving creates one and never
    // writes to a playlist 0.
    void newPlaylist_data() {
        QTest::addColumn<qint64>("id");
        QTest::newRow("-1") << qint64(-1);
        QTest::newRow("0") << qint64(0);
    }
    // Goes from an empty dialog to a stored playlist. The id starts as -1 for both rows, so 0 is
    // turned into the "new" marker when the dialog opens and is not kept as an id.
    void newPlaylist() {
        QFETCH(qint64, id);
        PlaylistEditorDialog dialog(id, "", library_.get());
        QCOMPARE(dialog.playlistId(), int64_t(-1));
        QCOMPARE(dialog.table()->rowCount(), 0);
        QCOMPARE(dialog.formatCombo()->currentIndex(), 1);
        // An empty total is an empty text, so two spaces meet in front of "total" here and nothing
        // stands between the bold tags below.
        QCOMPARE(dialog.statsLabel()->text(), QString("0 track(s)  ·   total"));
        QCOMPARE(dialog.summaryLabel()->text(),
                 QString("<b>0</b> track(s)<br>Total: <b></b><br>Target: <b>60 min</b><br>⏳ 1:00:00 under target"));
        dialog.targetSpin()->setValue(2);
        QVERIFY(dialog.summaryLabel()->text().endsWith("⏳ 2:00 under target"));

        ScriptedPrompts prompts;
        prompts.answer(QStringList{pathOf("A")});
        // The target is 2 minutes, or 120000 ms. The track is 29999 ms longer, the largest excess
        // still on target, so the label must use the milliseconds and not the rounded minutes.
        addTrack("A", 120000 + 29999);
        dialog.onAddTracks();
        QVERIFY(dialog.summaryLabel()->text().endsWith("✓ On target"));
        dialog.nameEdit()->setText("Fresh");
        dialog.onSaveToLibrary();
        QVERIFY(dialog.playlistId() > 0);
        QCOMPARE(dialog.windowTitle(), QString("Playlist Editor Pro — Fresh"));
        QCOMPARE(library_->playlists().size(), size_t(1));
        QCOMPARE(titles(library_->playlistTracks(dialog.playlistId())), QStringList({"A"}));
    }

    // The three tracks are chosen for their edges: a bpm that rounds up, one below 1 that is shown
    // as blank, and a length that is not a whole second.
    void opensStoredPlaylist() {
        const int64_t id = library_->createPlaylist("Show", "");
        library_->addTrackToPlaylist(id, addTrack("A", 205000, 127.5f, "Am"), -1);
        library_->addTrackToPlaylist(id, addTrack("B", 60000, 0.5f), -1);
        library_->addTrackToPlaylist(id, addTrack("C", 1500, 90.2f), -1);
        PlaylistEditorDialog dialog(id, "Show", library_.get());
        QCOMPARE(dialog.windowTitle(), QString("Playlist Editor Pro — Show"));
        QCOMPARE(dialog.nameEdit()->text(), QString("Show"));
        QCOMPARE(column(dialog, 0), QStringList({"1", "2", "3"}));
        QCOMPARE(column(dialog, 1), QStringList({"A", "B", "C"}));
        QCOMPARE(column(dialog, 2), QStringList({"Artist A", "Artist B", "Artist C"}));
        QCOMPARE(column(dialog, 4), QStringList({"3:25", "1:00", "0:01"}));
        QCOMPARE(column(dialog, 5), QStringList({"128", "", "90"}));
        QCOMPARE(column(dialog, 6), QStringList({"Am", "", ""}));
        // The start time of a row is the sum of the lengths above it: nothing, then 205 s, then
        // 265 s. The last track adds 1.5 s to reach 266500 ms, which the label cuts down to 4m
        // 26s.
        QCOMPARE(column(dialog, 7), QStringList({"", "3m 25s", "4m 25s"}));
        QCOMPARE(dialog.totalMs(), int64_t(266500));
        QCOMPARE(dialog.statsLabel()->text(), QString("3 track(s)  ·  4m 26s total"));
        const QTableWidgetItem* first = dialog.table()->item(0, 0);
        QCOMPARE(first->data(Qt::UserRole).toLongLong(), dialog.trackList()[0].id);
        QCOMPARE(first->data(Qt::UserRole + 1).toString(), pathOf("A"));
        // The flags include neither editing nor dropping on the item. Cells cannot be typed over,
        // and in Qt's views a drop then lands between rows rather than on a cell.
        QCOMPARE(first->flags(), Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);

        QVERIFY(!dialog.removeButton()->isEnabled());
        selectRows(dialog, {1});
        QVERIFY(dialog.removeButton()->isEnabled() && dialog.upButton()->isEnabled() &&
                dialog.downButton()->isEnabled());
        // The buttons must follow the selection in both directions, so clearing it has to switch
        // them off again.
        dialog.table()->clearSelection();
        QVERIFY(!dialog.upButton()->isEnabled());
    }

    // Only the first selected row moves, never past an edge; removal takes
    // every selected row whatever the order of selection.
    void moveAndRemove() {
        const int64_t id = playlistOf({"A", "B", "C", "D", "E", "F"});
        PlaylistEditorDialog dialog(id, "Show", library_.get());
        // Rows 1 and 2 are B and C, but B alone changes places with A. C stays where it is,
        // although it was selected too.
        selectRows(dialog, {1, 2});
        dialog.onMoveUp();
        QCOMPARE(column(dialog, 1), QStringList({"B", "A", "C", "D", "E", "F"}));
        QCOMPARE(titles(dialog.trackList()), column(dialog, 1));
        QCOMPARE(column(dialog, 0), QStringList({"1", "2", "3", "4", "5", "6"}));
        QCOMPARE(column(dialog, 7), QStringList({"", "1m 0s", "2m 0s", "3m 0s", "4m 0s", "5m 0s"}));
        // This also shows that the selection went along with B. Had it stayed on row 1, the call
        // would have moved A up again and restored the old order.
        dialog.onMoveUp();  // B is on top now
        QCOMPARE(column(dialog, 1), QStringList({"B", "A", "C", "D", "E", "F"}));
        selectRows(dialog, {5});
        dialog.onMoveDown();
        QCOMPARE(column(dialog, 1), QStringList({"B", "A", "C", "D", "E", "F"}));
        selectRows(dialog, {4});
        dialog.onMoveDown();
        QCOMPARE(column(dialog, 1), QStringList({"B", "A", "C", "D", "F", "E"}));

        // Row 4 is F and row 1 is A. Removing row 1 first would shift the others up and make index
        // 4 mean E, so the rows must be taken out in an order that keeps the remaining indices
        // valid. Four tracks of one minute are left, 240000 ms.
        selectRows(dialog, {4, 1});
        dialog.onRemoveTracks();
        QCOMPARE(column(dialog, 1), QStringList({"B", "C", "D", "E"}));
        QCOMPARE(titles(dialog.trackList()), column(dialog, 1));
        QCOMPARE(dialog.totalMs(), int64_t(240000));
    }

    // A drag within the table moves whole rows: no track is written over
    // and no row is left empty.
    void dropMovesWholeRows() {
        const int64_t id = playlistOf({"A", "B", "C", "D"});
        PlaylistEditorDialog dialog(id, "Show", library_.get());
        // visualRect() and the drop position depend on a table that has been laid out, so the
        // window has to be on screen before the first drag.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        selectRows(dialog, {0});
        // The upper half of row 2 means before C. A leaves row 0, the rows above the target close
        // up, and the result is B, A, C, D.
        dropSelectionOn(dialog.table(), 2, false);
        QCOMPARE(column(dialog, 1), QStringList({"B", "A", "C", "D"}));
        // Rows 0 and 2 are B and C, which are not adjacent. Dropped on the lower half of D they
        // land behind it, together and in their former order: A, D, B, C.
        selectRows(dialog, {0, 2});
        dropSelectionOn(dialog.table(), 3, true);
        QCOMPARE(column(dialog, 1), QStringList({"A", "D", "B", "C"}));
        QCOMPARE(titles(dialog.trackList()), column(dialog, 1));
        QCOMPARE(column(dialog, 0), QStringList({"1", "2", "3", "4"}));
        QCOMPARE(column(dialog, 2), QStringList({"Artist A", "Artist D", "Artist B", "Artist C"}));

        // Another source's data is not taken for rows of this table.
        QMimeData foreign;
        // Carries both a plain text that equals a title and bytes in a custom row format, so
        // neither of them alone may be enough to move rows.
        foreign.setText("B");
        foreign.setData("application/x-quillon-playlist-rows", "1234");
        dragOnto(dialog.table(), &foreign, 0, false);
        QCOMPARE(column(dialog, 1), QStringList({"A", "D", "B", "C"}));

        ScriptedPrompts prompts;
        dialog.onSaveToLibrary();
        // Saving after the drops shows that the list behind the table was reordered too, and not
        // just the cells.
        QCOMPARE(titles(library_->playlistTracks(id)), QStringList({"A", "D", "B", "C"}));
    }

    void addTracks() {
        addTrack("Known", 185000, 120.f, "C#m");
        PlaylistEditorDialog dialog(-1, "", library_.get());
        ScriptedPrompts prompts;
        prompts.cancel();
        dialog.onAddTracks();
        QCOMPARE(dialog.table()->rowCount(), 0);
        // The first file is in the library and fills its row from there. The second is unknown:
        // its title is the file name without the last extension, so the dot after "01" stays, and
        // the other cells are blank or 0:00.
        prompts.answer(QStringList{pathOf("Known"), dir_ + "/01. Intro.mp3"});
        dialog.onAddTracks();
        QCOMPARE(prompts.calls().last().title, QString("Add Tracks to Playlist"));
        QCOMPARE(column(dialog, 1), QStringList({"Known", "01. Intro"}));
        QCOMPARE(column(dialog, 2), QStringList({"Artist Known", ""}));
        QCOMPARE(column(dialog, 3), QStringList({"Album", ""}));
        QCOMPARE(column(dialog, 4), QStringList({"3:05", "0:00"}));
        QCOMPARE(column(dialog, 5), QStringList({"120", ""}));
        QCOMPARE(column(dialog, 6), QStringList({"C#m", ""}));
        QCOMPARE(column(dialog, 7), QStringList({"", "3m 5s"}));
        // Id 0 marks a row the library does not know. Such rows can be shown, moved and exported,
        // but saving treats them apart, as saveReplacesEntries shows.
        QCOMPARE(dialog.trackList()[1].id, int64_t(0));
    }

    // Streams are skipped; entries outside the library keep their own title
    // and duration through moves and export.
    void importPlaylist() {
        addTrack("Known", 100000);
        // Three kinds of entry: a relative path with its own title and length, a stream, and a
        // file the library knows. The last has no #EXTINF line, so its title and length of 100000
        // ms must come from the library.
        const QString m3u = writeFile("show.m3u",
                                      "#EXTM3U\n#EXTINF:95,Guest - Song\nguest.mp3\n"
                                      "http://radio.example/stream\n" +
                                          pathOf("Known").toUtf8() + "\n");
        PlaylistEditorDialog dialog(-1, "", library_.get());
        ScriptedPrompts prompts;
        prompts.answer(m3u);
        dialog.onImportPlaylist();
        QCOMPARE(prompts.calls().last().kind, QString("information"));
        QCOMPARE(prompts.calls().last().text, "Imported 2 track(s) from:\n" + m3u);
        QCOMPARE(column(dialog, 1), QStringList({"Guest - Song", "Known"}));
        QCOMPARE(column(dialog, 4), QStringList({"1:35", "1:40"}));
        // 95 s from the file plus 100 s from the library. The stream adds nothing.
        QCOMPARE(dialog.totalMs(), int64_t(195000));

        const QString streams = writeFile("streams.pls", "[playlist]\nFile1=https://a.example/\nNumberOfEntries=1\n");
        prompts.answer(streams);
        dialog.onImportPlaylist();
        // The file does hold an entry, so the message counts 0 imported tracks. A file without
        // entries gets "No tracks found in:" instead, as in badImports.
        QCOMPARE(prompts.calls().last().text, "Imported 0 track(s) from:\n" + streams);
        QCOMPARE(dialog.table()->rowCount(), 2);

        selectRows(dialog, {1});
        dialog.onMoveUp();
        QCOMPARE(dialog.totalMs(), int64_t(195000));
        // The relative guest.mp3 has become a full path in the directory of the playlist file. The
        // export below writes to that place, and a later reader finds the same file.
        QCOMPARE(paths(dialog.trackList()), QStringList({pathOf("Known"), dir_ + "/guest.mp3"}));
        const QString out = dir_ + "/out.m3u8";
        prompts.answer(out);
        dialog.onExportPlaylist();
        // A dialog without a name suggests "playlist", and the extension comes from the format
        // that is selected at the start, index 1.
        QCOMPARE(prompts.dirs("save").last(), QString("playlist.m3u8"));
        QCOMPARE(prompts.calls().last().text, "Exported to:\n" + out);
        // Reading the export back checks the file as another import would see it. The guest track
        // is now second and must still have its 95 seconds, a value the library cannot supply.
        const auto entries = PlaylistReader::read(out.toStdString());
        QCOMPARE(locations(entries), paths(dialog.trackList()));
        QCOMPARE(entries.at(1).duration_secs, 95);
    }

    // The numbers are positions in the format combo box, so its order is part of what is tested.
    void exportFormats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("ext");
        QTest::newRow("m3u") << 0 << "m3u";
        QTest::newRow("m3u8") << 1 << "m3u8";
        QTest::newRow("pls") << 2 << "pls";
        QTest::newRow("xspf") << 3 << "xspf";
        QTest::newRow("asx") << 4 << "asx";
    }
    void exportFormats() {
        QFETCH(int, format);
        QFETCH(QString, ext);
        PlaylistEditorDialog empty(-1, "", library_.get());
        ScriptedPrompts prompts;
        // With no rows the slot stops at a message. No path was queued, as it must not ask for
        // one.
        empty.onExportPlaylist();
        QCOMPARE(prompts.calls().last().text, QString("Add at least one track before exporting."));

        const int64_t id = playlistOf({"A", "B", "C"});
        PlaylistEditorDialog dialog(id, "Rock/Pop", library_.get());
        dialog.formatCombo()->setCurrentIndex(format);
        const QString out = dir_ + "/out." + ext;
        prompts.answer(out);
        dialog.onExportPlaylist();
        QCOMPARE(prompts.calls().last().title, QString("Export"));
        // A slash would split the suggested name into a folder and a file, so it becomes an
        // underscore there. The text written into the file keeps the name as typed, which the asx
        // branch checks.
        QCOMPARE(prompts.dirs("save").last(), "Rock_Pop." + ext);
        if (ext == "asx") {
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            QVERIFY(text.contains(pathOf("C").toUtf8()) && text.contains("Rock/Pop"));
        } else {
            QCOMPARE(locations(PlaylistReader::read(out.toStdString())), paths(dialog.trackList()));
        }
        // Two paths that cannot be opened for writing: a file in a directory that does not exist,
        // and a directory itself. Both must end in a message that names the path.
        for (const QString& bad : {dir_ + "/missing/out." + ext, dir_}) {
            prompts.answer(bad);
            dialog.onExportPlaylist();
            QCOMPARE(prompts.calls().last().title, QString("Export Failed"));
            QCOMPARE(prompts.calls().last().text, "Could not write:\n" + bad);
        }
    }

    // A first save stores positions 0, 1, 2; a later one replaces every
    // stored entry, whatever gaps the stored positions had; a row outside
    // the library is left out and keeps its position empty.
    void saveReplacesEntries() {
        const int64_t id = library_->createPlaylist("Old", "");
        const int64_t a = addTrack("A");
        const int64_t b = addTrack("B");
        const int64_t c = addTrack("C");
        // Positions 0, 5 and 9 leave gaps on purpose. A save that only updated the slots 0 to 2
        // would leave the entries at 5 and 9 behind.
        library_->addTrackToPlaylist(id, a, 0);
        library_->addTrackToPlaylist(id, b, 5);
        library_->addTrackToPlaylist(id, c, 9);
        // The first round closes the gaps. The second saves a playlist already stored as 0, 1, 2,
        // where entries that were not cleared first would collide or appear twice.
        for (int round = 0; round < 2; ++round) {
            PlaylistEditorDialog dialog(id, "Old", library_.get());
            ScriptedPrompts prompts;
            dialog.nameEdit()->setText("  Morning  ");
            dialog.onSaveToLibrary();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(prompts.calls().last().text, QString("Playlist \"Morning\" saved — 3 track(s)."));
            QCOMPARE(positions(id), QStringList({"0", "1", "2"}));
            QCOMPARE(titles(library_->playlistTracks(id)), QStringList({"A", "B", "C"}));
        }
        QCOMPARE(library_->playlists().at(0).name, std::string("Morning"));

        PlaylistEditorDialog dialog(id, "Morning", library_.get());
        ScriptedPrompts prompts;
        prompts.answer(QStringList{dir_ + "/outside.mp3", pathOf("A")});
        dialog.onAddTracks();
        // The rows are A, B, C, outside, A at this point. Row 1 is B, so A, C, outside, A remain.
        selectRows(dialog, {1});
        dialog.onRemoveTracks();
        dialog.onSaveToLibrary();
        QCOMPARE(prompts.calls().last().text, QString("Playlist \"Morning\" saved — 4 track(s)."));
        QCOMPARE(titles(library_->playlistTracks(id)), QStringList({"A", "C", "A"}));
        // The outside file held row 2, so the last A keeps position 3 and is not moved up. The
        // message above still counts 4 because it counts the rows of the dialog.
        QCOMPARE(positions(id), QStringList({"0", "1", "3"}));

        // A file the library has taken in since it was added is stored.
        PlaylistEditorDialog later(id, "Morning", library_.get());
        prompts.answer(QStringList{dir_ + "/late.mp3"});
        later.onAddTracks();
        // The file is added to the dialog first and to the library after that, so the row started
        // without an id. Being stored shows that saving looks up such paths again.
        library_->addTrack(makeTags((dir_ + "/late.mp3").toStdString(), "Late"));
        later.onSaveToLibrary();
        QCOMPARE(titles(library_->playlistTracks(id)), QStringList({"A", "C", "A", "Late"}));
    }

    // Saves the library cannot take are reported and keep the dialog and
    // its rows; nothing half-written is left behind.
    void saveRefusals() {
        const int64_t id = playlistOf({"A", "B"});
        {
            PlaylistEditorDialog dialog(id, "Show", library_.get());
            dialog.show();
            // Keyboard focus exists only in an active window, so hasFocus() below means nothing
            // before this. Focus then goes to the table, which shows that the refused save moved
            // it to the name field.
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            ScriptedPrompts prompts;
            dialog.nameEdit()->setText("   ");
            dialog.table()->setFocus();
            dialog.onSaveToLibrary();
            QCOMPARE(prompts.calls().last().text, QString("Please enter a playlist name."));
            QVERIFY(dialog.nameEdit()->hasFocus());
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        {
            RawDb raw(dir_ + "/library.db");
            // The trigger is part of the database file, so it also applies to the library's own
            // connection. It rejects new playlists but leaves reading and the playlist made above
            // untouched, which is the one still counted below.
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'no'); END"));
            PlaylistEditorDialog dialog(-1, "", library_.get());
            ScriptedPrompts prompts;
            prompts.answer(QStringList{pathOf("A")});
            dialog.onAddTracks();
            dialog.nameEdit()->setText("New");
            dialog.onSaveToLibrary();
            QCOMPARE(prompts.calls().last().kind, QString("warning"));
            QCOMPARE(prompts.calls().last().text, QString("Could not create the playlist \"New\" in the library."));
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            // The id must stay -1, so that another attempt creates the playlist instead of writing
            // to one that was never stored.
            QCOMPARE(dialog.playlistId(), int64_t(-1));
            QCOMPARE(dialog.table()->rowCount(), 1);
            QCOMPARE(library_->playlists().size(), size_t(1));
            QVERIFY(raw.exec("DROP TRIGGER refuse"));
        }
        {
            const QString notADatabase = writeFile("broken.db", QByteArray(4096, 'x'));
            MediaLibrary closed(notADatabase.toStdString());
            QVERIFY(!closed.open());
            // The id belongs to the good library, while the dialog is given the one that failed to
            // open. The table stays empty, and saving that empty table must not report success.
            PlaylistEditorDialog dialog(id, "Show", &closed);
            QCOMPARE(dialog.table()->rowCount(), 0);
            ScriptedPrompts prompts;
            dialog.onSaveToLibrary();
            QCOMPARE(prompts.calls().last().kind, QString("warning"));
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(dialog.playlistId(), id);
        }
        // Checked after all three refusals: the stored playlist still has its two tracks.
        QCOMPARE(titles(library_->playlistTracks(id)), QStringList({"A", "B"}));
    }

    // Whatever the file holds, import ends in a message and rows that match
    // the list behind them.
    void badImports_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");  // empty for no file written
        QTest::addColumn<QString>("message");   // the start of the message
        QTest::addColumn<QStringList>("durations");
        QTest::newRow("missing") << "missing.m3u" << QByteArray() << "No tracks found in: " << QStringList();
        QTest::newRow("directory") << "" << QByteArray() << "No tracks found in: " << QStringList();
        QTest::newRow("empty") << "empty.m3u" << QByteArray("") << "No tracks found in: " << QStringList();
        // Unknown (-1) and zero lengths both show as 0:00. 2147483647 s is the largest 32-bit
        // value; times 1000 it is 2147483647000 ms, which needs 64 bits and shows as 596523:14:07.
        QTest::newRow("durations") << "d.m3u"
                                   << QByteArray(
                                          "#EXTINF:-1,A\na.mp3\n#EXTINF:0,B\nb.mp3\n#EXTINF:2147483647,C\nc.mp3\n")
                                   << "Imported 3 track(s)"
                                   << QStringList({"0:00", "0:00", formatDuration(2147483647000LL)});
        // The files need not exist to be imported. The first relative path is checked at the end
        // of the test, where it must be joined to the directory of the playlist.
        QTest::newRow("relative and missing paths") << "r.m3u" << QByteArray("sub/x.mp3\n../up.mp3\n/nowhere/y.flac\n")
                                                    << "Imported 3 track(s)" << QStringList({"0:00", "0:00", "0:00"});
        QByteArray many;
        for (int i = 0; i < 20000; ++i) many += "#EXTINF:1,T\nt" + QByteArray::number(i) + ".mp3\n";
        QTest::newRow("20,000 entries") << "many.m3u" << many << "Imported 20000 track(s)" << QStringList();
        QByteArray noise(4096, '\0');
        // A fixed formula, so each run sees the same bytes. As 7919 is odd, any 256 bytes in a row
        // hold each value once, and the 4096 bytes hold each of them 16 times, line breaks and
        // zero bytes included.
        for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 256);
        QTest::newRow("random bytes") << "noise.m3u" << noise << "" << QStringList();
    }
    void badImports() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QStringList, durations);
        // isNull() and not isEmpty() decides whether a file is written: the "empty" row needs a
        // real file of zero bytes, while "missing" must have none. A row without a file name
        // imports the directory itself.
        const QString path = file.isEmpty() ? dir_ : bytes.isNull() ? dir_ + "/" + file : writeFile(file, bytes);
        PlaylistEditorDialog dialog(-1, "", library_.get());
        ScriptedPrompts prompts;
        prompts.answer(path);
        dialog.onImportPlaylist();
        // One call for the file dialog and one for the message. Even 20,000 entries or unreadable
        // input must not bring up a second message.
        QCOMPARE(prompts.calls().size(), 2);
        QVERIFY2(prompts.calls().last().text.startsWith(message), qPrintable(prompts.calls().last().text));
        // The table and the list behind it are filled together, and moves, removal and saving use
        // the same index for both, so their lengths must agree after any import.
        QCOMPARE(int(dialog.trackList().size()), dialog.table()->rowCount());
        if (!durations.isEmpty()) QCOMPARE(column(dialog, 4), durations);
        if (file == "durations") QCOMPARE(dialog.totalMs(), int64_t(2147483647000LL));
        if (file.startsWith('r')) QCOMPARE(dialog.trackList().at(0).file_path, (dir_ + "/sub/x.mp3").toStdString());
    }
};

QLN_TEST_MAIN(PlaylistEditorDialogTest)
#include "PlaylistEditorDialogTest.moc"
