// The playlist panel: listing, the placeholder, the context menu's hand-offs,
// and new, rename, delete and export through the prompts, on a real library.
#include <QListWidget>
#include <QSignalSpy>

#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistExporter.h"
#include "library/PlaylistReader.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/PlaylistLibraryWidget.h"

using namespace qln;
using namespace qln::test;

namespace {

QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Keeps the order of the entries, so a comparison also finds tracks written in the wrong order.
QStringList locations(const std::vector<PlaylistEntry>& entries) {
    QStringList out;
    for (const PlaylistEntry& e : entries) out << QString::fromStdString(e.location);
    return out;
}

}  // namespace

// Each test fills a library first and then builds the panel on it, or changes the library through
// the panel's own slots. Menus are answered by a ModalDriver and dialogs by ScriptedPrompts. Both
// must be set up before the call that opens the window, because that call does not return until it
// is answered.
class PlaylistLibraryWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    QString dir_;
    // Lives as long as the test object, so each init() gets a directory not used before.
    int counter_ = 0;

    // Makes a playlist with its own tracks, for example Show-0.mp3 to Show-2.mp3 for three. The
    // name is part of the path, so two playlists of one name would share paths if both had tracks.
    int64_t playlistWith(const char* name, int tracks) {
        const int64_t id = library_->createPlaylist(name, "");
        for (int i = 0; i < tracks; ++i) {
            const std::string path = QString("%1/%2-%3.mp3").arg(dir_, name).arg(i).toStdString();
            library_->addTrackToPlaylist(id, library_->addTrack(makeTags(path, "T")), -1);
        }
        return id;
    }
    // Opens the context menu over the row (or over empty space for -1) and
    // lets the driver answer it.
    void openMenu(PlaylistLibraryWidget& panel, int row) {
        QListWidget* list = panel.list();
        const QPoint pos =
            row < 0 ? QPoint(5, list->viewport()->height() - 5) : list->visualItemRect(list->item(row)).center();
        panel.onContextMenuRequested(pos);
    }
    // A failing QVERIFY leaves just this helper; the test is marked as failed, but the caller goes
    // on.
    static void show(PlaylistLibraryWidget& panel) {
        panel.resize(220, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
    }

private slots:
    // Runs before each test and each data row, so every row starts with an empty library.
    void init() {
        dir_ = TestEnvironment::makeDir(QString("panel%1").arg(++counter_));
        library_ = std::make_unique<MediaLibrary>((dir_ + "/library.db").toStdString());
        QVERIFY(library_->open());
    }
    // The panels are locals of the tests and are already destroyed, so none is left pointing to
    // the library.
    void cleanup() { library_.reset(); }

    void placeholderWhenEmpty() {
        PlaylistLibraryWidget panel(library_.get());
        show(panel);
        QCOMPARE(panel.sizeHint(), QSize(200, 300));
        QListWidget* list = panel.list();
        QCOMPARE(list->count(), 1);
        QListWidgetItem* item = list->item(0);
        QCOMPARE(item->text(), QString("No playlists yet\nRight-click to create one"));
        // Without flags the item cannot be selected or activated by the user.
        QCOMPARE(item->flags(), Qt::NoItemFlags);
        QCOMPARE(item->foreground().color(), QColor("#5A6580"));
        QCOMPARE(Qt::Alignment(item->textAlignment()), Qt::Alignment(Qt::AlignCenter));
        QVERIFY(!item->data(Qt::UserRole).isValid());

        // Even when the placeholder is asked for as the current item, the panel must report no
        // playlist: -1 and an empty name, and not the placeholder's text.
        list->setCurrentItem(item);
        QCOMPARE(panel.currentPlaylistId(), int64_t(-1));
        QCOMPARE(panel.currentPlaylistName(), QString());
        QSignalSpy load(&panel, &PlaylistLibraryWidget::loadRequested);
        // The slot is called directly, since a disabled item would not get this far by mouse. It
        // must not ask for a playlist to be loaded.
        panel.onItemDoubleClicked(item);
        QCOMPARE(load.count(), 0);
        ModalDriver menu(QString{});
        openMenu(panel, 0);
        // Over the placeholder the menu leaves out the entries that need a playlist.
        QCOMPARE(menu.offered(), QStringList({"New Playlist...", "Generate Playlist..."}));

        // Without a library: nothing, not even the placeholder.
        PlaylistLibraryWidget none(nullptr);
        QCOMPARE(none.list()->count(), 0);
    }

    void listsNamesWithCounts() {
        const int64_t b = playlistWith("Beta", 2);
        playlistWith("Alpha", 0);
        playlistWith("Dup", 1);
        playlistWith("Dup", 0);
        PlaylistLibraryWidget panel(library_.get());
        QListWidget* list = panel.list();
        // The list is sorted by name, not by creation, as Beta was made first. Two playlists may
        // share a name and both are listed.
        QCOMPARE(texts(list), QStringList({"Alpha  [0]", "Beta  [2]", "Dup  [1]", "Dup  [0]"}));
        QCOMPARE(list->item(0)->toolTip(), QString("0 track(s)"));
        QCOMPARE(list->item(1)->toolTip(), QString("2 track(s)"));
        list->setCurrentRow(1);
        QCOMPARE(panel.currentPlaylistId(), b);
        // The name comes without the count that the item's text adds.
        QCOMPARE(panel.currentPlaylistName(), QString("Beta"));
    }

    void menuHandsPlaylistsOn_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("signal");
        QTest::newRow("queue") << "Load to Queue"
                               << "load";
        QTest::newRow("cart wall") << "Load to Cart Wall"
                                   << "cart";
        QTest::newRow("editor") << "Open in Playlist Editor Pro..."
                                << "edit";
        QTest::newRow("generate") << "Generate Playlist..."
                                  << "generate";
    }
    // Each row picks one menu entry and checks that its signal is sent and the others are not. The
    // signals for a playlist carry its id and name; for generating, just the number of emissions
    // is checked.
    void menuHandsPlaylistsOn() {
        QFETCH(QString, entry);
        QFETCH(QString, signal);
        playlistWith("Alpha", 0);
        const int64_t b = playlistWith("Beta", 1);
        PlaylistLibraryWidget panel(library_.get());
        show(panel);
        QSignalSpy load(&panel, &PlaylistLibraryWidget::loadRequested);
        QSignalSpy cart(&panel, &PlaylistLibraryWidget::loadToCartWallRequested);
        QSignalSpy edit(&panel, &PlaylistLibraryWidget::editRequested);
        QSignalSpy generate(&panel, &PlaylistLibraryWidget::generateRequested);
        // Slots taking only the id still connect.
        int64_t idOnly = 0;
        connect(&panel, &PlaylistLibraryWidget::loadRequested, this, [&](int64_t id) { idOnly = id; });

        ModalDriver menu(entry);
        // Sorted by name, row 1 is Beta.
        openMenu(panel, 1);
        QCOMPARE(menu.offered(),
                 QStringList({"New Playlist...", "Generate Playlist...", "Load to Queue", "Load to Cart Wall",
                              "Open in Playlist Editor Pro...", "Export As", "Rename...", "Delete Playlist"}));
        // No row was chosen beforehand; opening the menu over Beta is what makes it the current
        // playlist, which the entries then act on.
        QCOMPARE(panel.currentPlaylistId(), b);
        QSignalSpy* spies[] = {&load, &cart, &edit};
        const QStringList names{"load", "cart", "edit"};
        for (int i = 0; i < 3; ++i) {
            // In the "generate" row none of the three names matches, so all of these must stay at
            // 0.
            QCOMPARE(spies[i]->count(), names[i] == signal ? 1 : 0);
            if (names[i] == signal) QCOMPARE(spies[i]->first(), QVariantList({QVariant::fromValue(b), "Beta"}));
        }
        QCOMPARE(generate.count(), signal == "generate" ? 1 : 0);
        // Stays 0 unless the load entry was picked, so the other rows also show that the slot was
        // not called.
        QCOMPARE(idOnly, signal == "load" ? b : 0);

        panel.onItemDoubleClicked(panel.list()->item(0));
        // A double click asks for loading as well. The last emission is read, because in the
        // "queue" row the menu has already caused one.
        QCOMPARE(load.last().at(1).toString(), QString("Alpha"));
    }

    // New, rename and delete write to the library and list the result
    // before playlistsChanged; blank names and No change nothing.
    void newRenameDelete() {
        PlaylistLibraryWidget panel(library_.get());
        ScriptedPrompts prompts;
        // Holds the list's texts as they were while the signal was being sent. If the panel told
        // others before listing the change, this would keep the old texts and the comparisons
        // would fail.
        QStringList seenAtSignal;
        connect(&panel, &PlaylistLibraryWidget::playlistsChanged, this, [&] { seenAtSignal = texts(panel.list()); });
        QSignalSpy changed(&panel, &PlaylistLibraryWidget::playlistsChanged);

        prompts.answer("   ");
        panel.onNewPlaylist();
        prompts.cancel();
        panel.onNewPlaylist();
        // Neither the blank name nor the cancelled dialog may report a change.
        QCOMPARE(changed.count(), 0);
        QVERIFY(library_->playlists().empty());

        prompts.answer("  Morning Drive  ");
        panel.onNewPlaylist();
        QCOMPARE(prompts.calls().last().title, QString("New Playlist"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(seenAtSignal, QStringList({"Morning Drive  [0]"}));
        QCOMPARE(library_->playlists().at(0).name, std::string("Morning Drive"));

        // Rename and delete work on the current row, and it is chosen anew after each change
        // because the items have been listed again.
        panel.list()->setCurrentRow(0);
        prompts.answer(" Evening ");
        panel.onRenamePlaylist();
        QCOMPARE(seenAtSignal, QStringList({"Evening  [0]"}));

        panel.list()->setCurrentRow(0);
        prompts.answer(QMessageBox::No);
        panel.onDeletePlaylist();
        QCOMPARE(library_->playlists().size(), size_t(1));
        // The row is not chosen again here: answering No changed nothing, so Evening is still
        // current.
        prompts.answer(QMessageBox::Yes);
        panel.onDeletePlaylist();
        QCOMPARE(prompts.calls().last().text, QString("Delete \"Evening\"? This cannot be undone."));
        QVERIFY(library_->playlists().empty());
        // One each for new, rename and delete. The blank name, the cancelled dialog and the answer
        // No add none.
        QCOMPARE(changed.count(), 3);
        // With the last playlist gone the placeholder is back before the signal is sent.
        QCOMPARE(seenAtSignal, QStringList({"No playlists yet\nRight-click to create one"}));
    }

    // Awkward names are stored as typed (trimmed) and never turn the
    // suggested export file name into a path.
    void awkwardNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("long") << QString(10000, 'x');
        QTest::newRow("slash") << "Rock/Pop";
        QTest::newRow("markup") << "<b>Bold</b>";
        QTest::newRow("non-ascii") << "Ünïcødé ☃ 日本";
        // Never taken for the count's placeholder.
        QTest::newRow("placeholders") << "Top %1 of %2";
        QTest::newRow("percent signs") << "100%% %1";
    }
    void awkwardNames() {
        QFETCH(QString, name);
        PlaylistLibraryWidget panel(library_.get());
        show(panel);
        ScriptedPrompts prompts;
        prompts.answer(name);
        panel.onNewPlaylist();
        // None of the names has blanks at its ends, so trimming leaves them as they were typed.
        QCOMPARE(QString::fromStdString(library_->playlists().at(0).name), name);
        // Filling in the name and then the count with two arg() calls would put the count into the
        // name: "Top %1 of %2" would begin as "Top 0 of %2".
        QCOMPARE(panel.list()->item(0)->text(), name + "  [0]");
        // Export opens a save dialog, which needs an answer. Cancelling is enough, since just the
        // suggested name is looked at.
        prompts.cancel();
        ModalDriver menu(QStringList{"Export As", "PLS Winamp (.pls)"});
        openMenu(panel, 0);
        QCOMPARE(prompts.dirs("save").size(), 1);
        // A slash kept from "Rock/Pop" would make the suggestion point into a folder called Rock.
        QVERIFY(!prompts.dirs("save").first().contains('/'));
        QVERIFY(prompts.dirs("save").first().endsWith(".pls"));
    }

    // Each format through the menu, read back to the same files; an empty
    // playlist still writes a file; a place that cannot be written is reported.
    void exportFormats_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("ext");
        QTest::newRow("m3u") << "M3U Playlist (.m3u)"
                             << "m3u";
        QTest::newRow("m3u8") << "M3U8 Playlist UTF-8 (.m3u8)"
                              << "m3u8";
        QTest::newRow("pls") << "PLS Winamp (.pls)"
                             << "pls";
        QTest::newRow("xspf") << "XSPF XML (.xspf)"
                              << "xspf";
        QTest::newRow("asx") << "ASX Windows Media (.asx)"
                             << "asx";
    }
    void exportFormats() {
        QFETCH(QString, entry);
        QFETCH(QString, ext);
        // Sorted by name, Empty is row 0 and Show is row 1, although Show is created first.
        const int64_t id = playlistWith("Show", 3);
        playlistWith("Empty", 0);
        PlaylistLibraryWidget panel(library_.get());
        show(panel);
        ScriptedPrompts prompts;

        const QString path = dir_ + "/out." + ext;
        prompts.answer(path);
        {
            // The driver is answered through the submenu, first "Export As" and then the format.
            // The block ends its life before the slots are called directly below.
            ModalDriver menu(QStringList{"Export As", entry});
            openMenu(panel, 1);
        }
        // The suggestion takes its ending from the format picked in the menu.
        QCOMPARE(prompts.dirs("save").last(), "Show." + ext);
        QCOMPARE(prompts.calls().last().kind, QString("information"));
        QCOMPARE(prompts.calls().last().title, QString("Export Complete"));
        QCOMPARE(prompts.calls().last().text, "Playlist exported to:\n" + path);
        QStringList expected;
        for (const TrackRecord& t : library_->playlistTracks(id)) expected << QString::fromStdString(t.file_path);
        // The asx file is not read back; the test asks just that it is not empty.
        if (ext != "asx")
            QCOMPARE(locations(PlaylistReader::read(path.toStdString())), expected);
        else
            QVERIFY(QFile(path).size() > 0);

        const QString empty = dir_ + "/empty." + ext;
        prompts.answer(empty);
        panel.list()->setCurrentRow(0);
        // Called without the menu, so the row has to be made current first; the format is worked
        // out from the ending of the path.
        panel.onExportPlaylist(PlaylistExporter::formatFromPath(empty));
        QCOMPARE(prompts.calls().last().title, QString("Export Complete"));
        // An empty playlist must still leave a file behind, besides the message that says so.
        QVERIFY(QFileInfo::exists(empty));

        // One path lies in a folder that does not exist, the other is a directory itself. Neither
        // can be opened as a file for writing.
        for (const QString& bad : {dir_ + "/missing/folder/x." + ext, dir_}) {
            prompts.answer(bad);
            panel.onExportPlaylist(0);
            QCOMPARE(prompts.calls().last().kind, QString("warning"));
            QCOMPARE(prompts.calls().last().title, QString("Export Failed"));
            // The message repeats the path exactly as it was chosen, with no ending added to the
            // directory's name.
            QCOMPARE(prompts.calls().last().text, "Could not write to:\n" + bad);
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated moc code has to be included
// after it.
QLN_TEST_MAIN(PlaylistLibraryWidgetTest)
#include "PlaylistLibraryWidgetTest.moc"
