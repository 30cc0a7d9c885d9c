// The tag manager's other row sources (library picker, playlists and
// categories, drops), its file-name patterns and its AI look-up against a
// scripted chat server on loopback.
#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include <memory>

#include "LibraryFixtures.h"
#include "intel/AiService.h"
#include "library/MediaLibrary.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedChatServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"
#include "tools/TrackPickerDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

// Returns nullptr when no toolbar entry has this text. The callers dereference the result at once,
// so the text must match exactly, emoji and double spaces included.
QAction* action(QWidget* dialog, const QString& text) {
    for (QAction* a : dialog->findChild<QToolBar*>()->actions())
        if (a->text() == text) return a;
    return nullptr;
}
// Goes through the named bottom bar because the dialog has other labels, such as the pattern
// preview, that a plain findChild could return first.
QString status(QWidget* dialog) {
    return dialog->findChild<QWidget*>("tagBottomBar")->findChild<QLabel*>()->text();
}
// This entry is a button widget placed in the toolbar, so it is searched among the toolbar's
// children and not through action().
QToolButton* libraryButton(QWidget* dialog) {
    for (QToolButton* b : dialog->findChild<QToolBar*>()->findChildren<QToolButton*>())
        if (b->text() == "📚  Add from Library ▾") return b;
    return nullptr;
}
QProgressBar* progress(QWidget* dialog) {
    return dialog->findChild<QProgressBar*>();
}
// The label is recognised by its text alone: either the placeholder or the "Filename: " line that
// opens a preview. A change to either wording makes this return nullptr.
QLabel* preview(QWidget* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text().startsWith("Filename: ") || label->text() == "(select a row to preview)") return label;
    return nullptr;
}
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
// Reads the text shown in the table, not the row data behind it. Each cell in the column must have
// an item.
QStringList column(TagManagerDialog& dialog, int col) {
    QStringList texts;
    for (int r = 0; r < dialog.table()->rowCount(); ++r) texts << dialog.table()->item(r, col)->text();
    return texts;
}
// Rows named as given; the files need not exist (their tags read as empty).
QStringList names(const QString& dir, const QStringList& baseNames) {
    QStringList paths;
    for (const QString& name : baseNames) paths << dir + "/" + name + ".mp3";
    return paths;
}
// A drop event does not own its mime data. sendEvent() returns only after the event is handled, so
// the data can be deleted straight afterwards.
void drop(QWidget* target, const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    delete data;
}

}  // namespace

// Each test builds its own dialog from initial track ids, a library and an AI service, passing
// null for the parts it does not need. The tests drive it through toolbar actions, buttons and
// events, then read the table, the row data and the status line. Test functions share only the
// directory path and the database counter.
class TagManagerSourcesTest : public QObject {
    Q_OBJECT

    QString dir_;
    // Raised before use, so the databases are sources1.db, sources2.db and so on, and no test sees
    // another's tracks.
    int counter_ = 0;

    // Gives nullptr if the database cannot be opened, which callers check with QVERIFY. They
    // declare the library before the dialog that holds its raw pointer, so the dialog is destroyed
    // first.
    std::unique_ptr<MediaLibrary> makeLibrary() {
        auto library = std::make_unique<MediaLibrary>(
            QString("%1/sources%2.db").arg(TestEnvironment::appDir()).arg(++counter_).toStdString());
        if (!library->open()) return nullptr;
        return library;
    }

private slots:
    void initTestCase() { dir_ = TestEnvironment::makeDir("names"); }

    // The three names cover a match, a miss and a match containing markup. With "{artist} -
    // {title}" rows 0 and 2 are filled and row 1 is left alone, hence the count of 2.
    void patternPreviewAndApply() {
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles(names(dir_, {"Some Band - A Song", "07. Intro", "<b>x<b> - Tune"}));
        auto* edit = dialog.findChild<QLineEdit*>();
        QCOMPARE(edit->text(), QString("{artist} - {title}"));
        QCOMPARE(preview(&dialog)->text(),
                 QString("Filename: Some Band - A Song\nArtist:  Some Band\nTitle:   A Song"));
        // File names are foreign text. With plain format the "<b>" of the third name is shown as
        // characters and not rendered.
        QCOMPARE(preview(&dialog)->textFormat(), Qt::PlainText);
        dialog.table()->selectRow(1);
        QCOMPARE(preview(&dialog)->text(), QString("Filename: 07. Intro\n(no match — adjust pattern)"));
        // With an empty pattern, the name that just failed to match is split by guesswork: "07.
        // Intro" gives track 7, without the leading zero, and title "Intro".
        edit->clear();  // the heuristic
        QCOMPARE(preview(&dialog)->text(), QString("Filename: 07. Intro\nTitle:   Intro\nTrack:   7"));
        // Choosing a preset writes its pattern into the edit, replacing what was there, so the
        // test has to set its own pattern again before applying.
        dialog.findChild<QComboBox*>()->setCurrentIndex(1);
        QCOMPARE(edit->text(), QString("{tracknum}. {title}"));

        edit->setText("{artist} - {title}");
        button(&dialog, "▶  Apply to All Rows")->click();
        QCOMPARE(status(&dialog), QString("Pattern applied to 2 row(s). Review and Save."));
        QCOMPARE(column(dialog, ColArtist), (QStringList{"Some Band", "", "<b>x<b>"}));
        QCOMPARE(column(dialog, ColTitle), (QStringList{"A Song", "", "Tune"}));
        // A row that did not match must not be flagged as modified.
        QVERIFY(!dialog.tagRows()[1].modified);
        // The tint is per cell: the artist cell that was written has the colour, while the album
        // cell of the same row keeps no brush.
        QCOMPARE(dialog.table()->item(0, ColArtist)->background().color(), TagManagerDialog::kModifiedColor);
        QCOMPARE(dialog.table()->item(0, ColAlbum)->background().style(), Qt::NoBrush);
        QVERIFY(action(&dialog, "💾  Save All")->isEnabled());

        // Save All was enabled by the previous apply. After an apply with no matches it is
        // expected to be disabled again.
        edit->setText("{tracknum} = {title}");  // matches none
        button(&dialog, "▶  Apply to All Rows")->click();
        QCOMPARE(status(&dialog), QString("Pattern applied to 0 row(s). Review and Save."));
        QVERIFY(!action(&dialog, "💾  Save All")->isEnabled());

        // Two of the three names fit "{artist} - {title}". Detection has to replace the useless
        // pattern in the edit and name its choice in the status line.
        button(&dialog, "🔍 Auto-Detect Pattern")->click();
        QCOMPARE(edit->text(), QString("{artist} - {title}"));
        QCOMPARE(status(&dialog), QString("Auto-detected pattern: {artist} - {title}"));
    }

    // Of the eight URLs dropped, a.mp3, B.MP3 and c.flac become rows. The text file, the directory
    // and the remote URL are passed over, and the first image becomes the pending art.
    void drops() {
        const QString dir = TestEnvironment::makeDir("drops");
        // One colour per file shows which image was taken. PNG is lossless, so the later
        // comparison with pure blue can be exact.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(dir + "/first.png"));
        image.fill(Qt::red);
        QVERIFY(image.save(dir + "/second.jpg"));
        QList<QUrl> urls;
        for (const QString& name : {"first.png", "a.mp3", "B.MP3", "second.jpg", "c.flac", "notes.txt"}) {
            // The images are already saved and must not be overwritten. For the others one byte is
            // enough, since they only have to exist.
            if (!name.endsWith(".png") && !name.endsWith(".jpg")) Fixtures::writeBytes(dir, name, "x");
            urls << QUrl::fromLocalFile(dir + "/" + name);
        }
        // A directory with an audio suffix: a check of the suffix alone would let it in as a
        // track.
        QDir(dir).mkdir("folder.mp3");
        urls << QUrl::fromLocalFile(dir + "/folder.mp3") << QUrl("https://example.invalid/song.mp3");

        TagManagerDialog dialog({}, nullptr, nullptr);
        auto* data = new QMimeData;
        data->setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &enter);
        QVERIFY(enter.isAccepted());
        // The first event has been handled by now, so the same mime data can be refilled. With
        // text and no URLs, the drag must be refused.
        data->clear();
        data->setText("plain text");
        QDragEnterEvent text(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &text);
        QVERIFY(!text.isAccepted());
        delete data;

        // B.MP3 in second place shows that the suffix is matched without regard to case and that
        // rows keep the order of the drop.
        drop(&dialog, urls);
        QCOMPARE(dialog.table()->rowCount(), 3);
        QCOMPARE(dialog.tagRows()[1].path, dir + "/B.MP3");
        // The image is read on the dialog's art thread; the rows' line stands.
        QVERIFY(waitUntil([&] { return !dialog.isLoadingArt(); }));
        QCOMPARE(status(&dialog), QString("Loaded 3 file(s)"));
        QCOMPARE(dialog.pendingImage().pixelColor(1, 1), QColor(Qt::blue));

        // Nothing usable: nothing added, nothing said.
        drop(&dialog, {QUrl::fromLocalFile(dir + "/notes.txt"), QUrl::fromLocalFile(dir + "/folder.mp3")});
        QCOMPARE(dialog.table()->rowCount(), 3);
        QCOMPARE(status(&dialog), QString("Loaded 3 file(s)"));
    }

    // Titles, artists and paths sort differently from the picking order used below, so the
    // resulting rows can only match if that order was kept.
    void picker() {
        auto library = makeLibrary();
        QVERIFY(library);
        library->addTrack(makeTags("/m/1.mp3", "Alpha", "Zed"));
        library->addTrack(makeTags("/m/2.mp3", "Beta", "Amy"));
        library->addTrack(makeTags("/m/3.mp3", "Gamma", "Bob"));
        TagManagerDialog dialog({}, library.get(), nullptr);
        {
            // Picked in the order Gamma, Alpha; Alpha hidden by the filter afterwards.
            ModalDriver driver([](QDialog* d) {
                auto* picker = qobject_cast<TrackPickerDialog*>(d);
                QCOMPARE(picker->windowTitle(), QString("Add Tracks from Library"));
                QListView* list = picker->listView();
                QCOMPARE(list->model()->rowCount(), 3);
                // The title is stored as "Gamma", so finding it with "GAMMA" shows that the filter
                // ignores case.
                picker->filterEdit()->setText("GAMMA");
                QCOMPARE(list->model()->rowCount(), 1);
                list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
                picker->filterEdit()->setText("alpha");
                // Select adds to the selection without clearing it. Gamma is filtered out at this
                // moment, so its pick has to be remembered outside the visible list.
                list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
                // With this filter the list is empty when the picker is accepted, yet both picks
                // must still become rows.
                picker->filterEdit()->setText("zzz");
                QCOMPARE(list->model()->rowCount(), 0);
                picker->accept();
            });
            dialog.onAddFromLibrary();
            // Without this check, a picker that never opened would skip the comparisons inside the
            // function unnoticed.
            QVERIFY(driver.done());
        }
        QCOMPARE(dialog.table()->rowCount(), 2);
        QCOMPARE(dialog.tagRows()[0].path, QString("/m/3.mp3"));
        QCOMPARE(dialog.tagRows()[1].path, QString("/m/1.mp3"));
        {
            // Everything is selected and then cancelled, so the row count must stay at 2.
            ModalDriver driver([](QDialog* d) {
                auto* picker = qobject_cast<TrackPickerDialog*>(d);
                picker->listView()->selectAll();
                picker->reject();
            });
            dialog.onAddFromLibrary();
        }
        QCOMPARE(dialog.table()->rowCount(), 2);
        // Closed pickers may linger as children until their deferred deletion runs. That event is
        // not delivered by ordinary event processing at this level, so it is sent explicitly
        // before the count must reach 0.
        QVERIFY(dialog.findChildren<TrackPickerDialog*>().size() <= 2);
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dialog.findChildren<TrackPickerDialog*>().size(), 0);
    }

    // Checks the menu twice: with no playlists, where a disabled placeholder stands in, and with a
    // filled library, where triggering entries adds tracks.
    void libraryMenu() {
        auto library = makeLibrary();
        QVERIFY(library);
        const int64_t a = library->addTrack(makeTags("/m/a.mp3", "A"));
        const int64_t b = library->addTrack(makeTags("/m/b.mp3", "B"));
        {
            TagManagerDialog bare({}, library.get(), nullptr);
            QToolButton* button = libraryButton(&bare);
            QVERIFY(button);
            QCOMPARE(button->text(), QString("📚  Add from Library ▾"));
            QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
            const QList<QAction*> entries = button->menu()->actions();
            QCOMPARE(entries[0]->text(), QString("🔍  Search Library..."));
            QCOMPARE(entries[1]->text(), QString("🎵  From Playlist"));
            // The category entry only when the library has categories.
            QCOMPARE(entries.size(), library->libraryCategories().empty() ? 2 : 3);
            QMenu* playlists = entries[1]->menu();
            QCOMPARE(playlists->actions().front()->text(), QString("(no playlists)"));
            QVERIFY(!playlists->actions().front()->isEnabled());
        }
        const int64_t list = library->createPlaylist("Both", "");
        library->addTrackToPlaylist(list, a, -1);
        library->addTrackToPlaylist(list, b, -1);
        library->createPlaylist("Empty", "");
        const int64_t category = library->addLibraryCategory("Jazz", "genre", "#ffffff", 0);
        library->assignTrackCategory(b, category);

        // Built after the playlists and the category exist, so its menu has to list them. The ids
        // given here make both tracks rows from the start.
        TagManagerDialog dialog({a, b}, library.get(), nullptr);
        QCOMPARE(dialog.table()->rowCount(), 2);
        QMenu* menu = libraryButton(&dialog)->menu();
        QCOMPARE(menu->actions().size(), 3);
        QMenu* playlists = menu->actions()[1]->menu();
        QMenu* categories = menu->actions()[2]->menu();
        QAction* jazz = nullptr;
        // The category is found by its text because the library may hold others before it. The
        // "(1)" is its number of tracks: only b was assigned.
        for (QAction* entry : categories->actions())
            if (entry->text() == "Jazz  (1)") jazz = entry;
        QVERIFY(jazz);
        playlists->actions()[0]->trigger();  // both tracks are rows already
        // The message counts the tracks the playlist supplied, not new rows: it says 2 although
        // the table stays at 2 rows.
        QCOMPARE(status(&dialog), QString("Added 2 track(s)."));
        QCOMPARE(dialog.table()->rowCount(), 2);
        playlists->actions()[1]->trigger();
        QCOMPARE(status(&dialog), QString("No tracks found."));
        jazz->trigger();
        QCOMPARE(status(&dialog), QString("Added 1 track(s)."));
    }

    // An empty status means the reply changes nothing, so the loading message must remain. "parse
    // error" asks only for the message's beginning, and "*" accepts any result that does not
    // crash.
    void applyAiReply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("cells");  // "column=text" written
        QTest::addColumn<QString>("status");
        const QString filled = "AI filled tags for: Row";
        QTest::newRow("code fence") << "```json\n{\"title\": \"T\", \"artist\": \"A\"}\n```"
                                    << QStringList{"1=T", "2=A"} << filled;
        QTest::newRow("prose around") << "Sure! {\"album\": \"Al\"} Hope it helps." << QStringList{"4=Al"} << filled;
        // Both objects reach the parser as one text, hence the complaint about trailing garbage.
        // Taking the first object alone would have filled in "a".
        QTest::newRow("two objects") << "{\"title\": \"a\"} {\"title\": \"b\"}" << QStringList{}
                                     << "AI JSON parse error for Row: garbage at the end of the document";
        QTest::newRow("no json") << "I do not know." << QStringList{} << "AI response for Row had no JSON — skipping.";
        // Both braces are present, but the closing one comes first, so there is nothing between
        // them to parse.
        QTest::newRow("brace order") << "} {" << QStringList{} << "AI response for Row had no JSON — skipping.";
        // Years must be JSON numbers, and the bounds are exclusive: 1900 and 2100 are both
        // refused, as is the string "1999".
        QTest::newRow("year 1999") << "{\"year\": 1999}" << QStringList{"5=1999"} << filled;
        QTest::newRow("year string") << "{\"year\": \"1999\"}" << QStringList{} << "";
        QTest::newRow("year 1900") << "{\"year\": 1900}" << QStringList{} << "";
        QTest::newRow("year 2100") << "{\"year\": 2100}" << QStringList{} << "";
        // Tempo follows the same scheme, with 10 and 300 both refused. An accepted value is shown
        // with one decimal, so 128 becomes "128.0".
        QTest::newRow("bpm 128") << "{\"bpm\": 128}" << QStringList{"9=128.0"} << filled;
        QTest::newRow("bpm 10") << "{\"bpm\": 10}" << QStringList{} << "";
        QTest::newRow("bpm 300") << "{\"bpm\": 300}" << QStringList{} << "";
        QTest::newRow("bpm string") << "{\"bpm\": \"120\"}" << QStringList{} << "";
        // A track number must be whole and above zero: 3.0 is written as "3", while 0 and 2.5 are
        // dropped.
        QTest::newRow("track 0") << "{\"track_num\": 0}" << QStringList{} << "";
        QTest::newRow("track 3.0") << "{\"track_num\": 3.0}" << QStringList{"6=3"} << filled;
        QTest::newRow("track 2.5") << "{\"track_num\": 2.5}" << QStringList{} << "";
        QTest::newRow("blank title") << "{\"title\": \"   \"}" << QStringList{} << "";
        QTest::newRow("composer")
            << "{\"composer\": \"C\", \"key\": \"Am\", \"genre\": \"G\", \"album_artist\": \"AA\"}"
            << QStringList{"11=C", "10=Am", "8=G", "3=AA"} << filled;
        // Text fields are more lenient than numeric ones: 42 and true are turned into text, while
        // null leaves the cell untouched.
        QTest::newRow("number as text") << "{\"title\": 42, \"artist\": true, \"album\": null}"
                                        << QStringList{"1=42", "2=true"} << filled;
        // Numbers in text fields take their shortest exact form, so 0.1 must not turn into a long
        // run of digits.
        QTest::newRow("fraction as text") << "{\"title\": 0.1, \"composer\": 1e21, \"album\": 123456789.25}"
                                          << QStringList{"1=0.1", "4=123456789.25", "11=1e+21"} << filled;
        // 1e308 fits no integer, and converting it unchecked would be undefined behaviour, so the
        // range has to be tested on the double. Minus zero counts as zero.
        QTest::newRow("1e308 and -0") << "{\"year\": 1e308, \"track_num\": -0, \"bpm\": 1e308}" << QStringList{} << "";
        // An object cannot begin with another brace, so this is invalid as well as deep. It must
        // end in an error message and not exhaust the stack.
        QTest::newRow("nested braces") << QString(10000, '{') + QString(10000, '}') << QStringList{} << "parse error";
        // The length of 17 is given because the embedded NUL would otherwise end the string early.
        QTest::newRow("nul and bad utf-8")
            << QString::fromUtf8(QByteArray("{\"title\": \"a\0b\xff\"}", 17)) << QStringList{"*"} << "*";
        QTest::newRow("markup shown as text") << "{\"title\": \"<b>x</b>\"}" << QStringList{"1=<b>x</b>"} << filled;
        // The long comment has no effect on the cells: only the title that follows it is written.
        QTest::newRow("1 MB answer") << "{\"comment\": \"" + QString(1 << 20, 'c') + "\", \"title\": \"Big\"}"
                                     << QStringList{"1=Big"} << filled;
    }
    void applyAiReply() {
        QFETCH(QString, reply);
        QFETCH(QStringList, cells);
        QFETCH(QString, status);
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles(names(dir_, {"Row"}));
        // Written cells are found by comparing texts before and after. Column 0 is left out, so
        // column c is at index c - 1.
        QStringList before;
        for (int c = 1; c < ColCount; ++c) before << dialog.table()->item(0, c)->text();
        dialog.applyAiReply(0, reply);
        dialog.applyAiReply(5, reply);  // not a row: nothing
        QStringList written;
        for (int c = 1; c < ColCount; ++c)
            if (dialog.table()->item(0, c)->text() != before[c - 1])
                written << QString("%1=%2").arg(c).arg(dialog.table()->item(0, c)->text());
        if (cells == QStringList{"*"}) return;  // any outcome but a crash
        // Both lists are sorted as text, where "10=Am" comes before "3=AA". The table order of the
        // one and the listed order of the other then do not matter.
        std::sort(written.begin(), written.end());
        std::sort(cells.begin(), cells.end());
        QCOMPARE(written, cells);
        QCOMPARE(dialog.tagRows()[0].modified, !cells.isEmpty());
        // The fetched string hides the helper of the same name, so the helper is called as
        // ::status.
        if (status == "parse error")
            QVERIFY2(::status(&dialog).startsWith("AI JSON parse error for Row: "), qPrintable(::status(&dialog)));
        else if (!status.isEmpty())
            QCOMPARE(::status(&dialog), status);
        else
            QCOMPARE(::status(&dialog), QString("Loaded 1 file(s)"));
    }

    // A streamed answer fills the row; another request's tokens are ignored;
    // an empty final answer takes the streamed text.
    void singleLookupOverLoopback() {
        ScriptedChatServer server(ChatWire::Ollama);
        // The JSON is cut in the middle of a value, "Fo" and "und", so neither piece can be parsed
        // alone and the title "Found" proves they were joined.
        server.setChatReply(
            ScriptedChatServer::streamed(ChatWire::Ollama, {"{\"title\": \"Fo", "und\", \"year\": 2001}"}));
        AiService service;
        AiConfig config;
        config.ollamaUrl = server.baseUrl();
        service.setConfig(config);
        TagManagerDialog dialog({}, nullptr, &service);
        QVERIFY(action(&dialog, "🤖  AI Lookup Selected")->isEnabled());
        // The "%1" in the name would be replaced if it went through a further arg() call. Status
        // line and request must both show it unchanged.
        dialog.addFiles(names(dir_, {"Band - 100% %1 Song", "Other"}));
        action(&dialog, "🤖  AI Lookup Selected")->trigger();
        QCOMPARE(status(&dialog), QString("🤖 Looking up: Band - 100% %1 Song..."));
        // The dialog is never shown, so isVisible() is false for its children. isHidden() tells
        // whether the bar itself was hidden, and that decides this check.
        QVERIFY(progress(&dialog)->isVisible() || !progress(&dialog)->isHidden());
        QVERIFY(waitUntil([&] { return status(&dialog) == "AI filled tags for: Band - 100% %1 Song"; }));
        QCOMPARE(dialog.table()->item(0, ColTitle)->text(), QString("Found"));
        QCOMPARE(dialog.table()->item(0, ColYear)->text(), QString("2001"));
        QVERIFY(progress(&dialog)->isHidden());
        // The body is JSON, so line breaks in the prompt appear as a backslash and an n. The
        // current title and artist are empty because the file has no tags.
        const QByteArray body = server.requests().front().body;
        QVERIFY2(body.contains("File: Band - 100% %1 Song\\nCurrent title: \\nCurrent artist: \\n"), body.constData());

        // Signals of other ids change nothing; an empty final answer uses the tokens.
        dialog.table()->selectRow(1);
        // The server now fails, so the look-up for the second row must end in an error, hide the
        // progress bar and leave the row unmodified.
        server.setChatReply(ScriptedChatServer::plain(500, "{}"));
        action(&dialog, "🤖  AI Lookup Selected")->trigger();
        QVERIFY(waitUntil([&] { return status(&dialog).startsWith("AI error: "); }));
        QVERIFY(progress(&dialog)->isHidden());
        QVERIFY(!dialog.tagRows()[1].modified);
        // The id comes from a request the dialog did not start. Feeding its token and end to the
        // dialog by hand must not write "Wrong" into the row.
        const int current = service.sendRequest("s", "u");  // a later id, not the dialog's
        dialog.onAiToken(current, "{\"title\": \"Wrong\"}");
        dialog.onAiDone(current, "");
        QCOMPARE(dialog.table()->item(1, ColTitle)->text(), QString());
    }

    // With this configuration requests fail at once: the first status is read without waiting. A
    // batch must still go through all three rows and report completion.
    void noBackendConfigured() {
        AiService service;
        AiConfig config;
        config.backend = 0;
        service.setConfig(config);
        TagManagerDialog dialog({}, nullptr, &service);
        dialog.addFiles(names(dir_, {"One", "Two", "Three"}));
        dialog.table()->selectRow(1);
        action(&dialog, "🤖  AI Lookup Selected")->trigger();
        QCOMPARE(status(&dialog), QString("AI error: No AI backend configured"));
        QVERIFY(progress(&dialog)->isHidden());

        QElapsedTimer clock;
        clock.start();
        QList<qint64> errorsAt;
        // Connected after the single look-up, so its error is not counted and exactly one per
        // batch row remains.
        connect(&service, &AiService::requestError, &dialog, [&] { errorsAt << clock.elapsed(); });
        action(&dialog, "🤖  Batch Lookup All")->trigger();
        QVERIFY(waitUntil([&] { return status(&dialog) == "Batch AI lookup complete."; }, 5000));
        QCOMPARE(errorsAt.size(), 3);
        // Three errors have two gaps of 200 ms, 400 ms in total; 380 leaves some room for timer
        // inaccuracy.
        QVERIFY(errorsAt[2] - errorsAt[0] >= 380);  // 200 ms apart
        QVERIFY(progress(&dialog)->isHidden());
    }

    // A request that never answers ends at the service's inactivity limit,
    // and a batch moves on; a single look-up during a batch ends the batch.
    void silentServerAndBatchInterrupted() {
        ScriptedChatServer server(ChatWire::Ollama);
        ScriptedChatServer::Reply silent;
        silent.silent = true;
        server.setChatReply(silent);
        AiService service;
        AiConfig config;
        config.ollamaUrl = server.baseUrl();
        service.setConfig(config);
        // Short limits let the first silent request expire quickly. The "[2/2]" status can appear
        // only once that has happened and the batch has moved on.
        service.setInactivityLimits(300, 300);
        TagManagerDialog dialog({}, nullptr, &service);
        dialog.addFiles(names(dir_, {"First", "Second"}));
        action(&dialog, "🤖  Batch Lookup All")->trigger();
        QCOMPARE(status(&dialog), QString("🤖 [1/2] Looking up: First"));
        QVERIFY(waitUntil([&] { return status(&dialog) == "🤖 [2/2] Looking up: Second"; }, 5000));

        // The batch's request keeps its short limit; the look-up that is
        // answered must not race it.
        service.setInactivityLimits(kAnsweredLimitMs, kAnsweredLimitMs);
        server.setChatReply(ScriptedChatServer::streamed(ChatWire::Ollama, {"{\"artist\": \"Solo\"}"}));
        dialog.table()->selectRow(0);
        // Started while the batch still waits for "Second". From here on the dialog must follow
        // this request only.
        action(&dialog, "🤖  AI Lookup Selected")->trigger();
        QVERIFY(waitUntil([&] { return status(&dialog) == "AI filled tags for: First"; }, 5000));
        // The wait is longer than the 300 ms limit of the abandoned request, so its end falls
        // within it. Neither the status line nor the second row may change.
        QTest::qWait(700);  // the batch's pending request ends meanwhile, ignored
        QCOMPARE(status(&dialog), QString("AI filled tags for: First"));
        QVERIFY(!dialog.tagRows()[1].modified);
    }

    void withoutService() {
        TagManagerDialog dialog({}, nullptr, nullptr);
        QVERIFY(!action(&dialog, "🤖  AI Lookup Selected")->isEnabled());
        QVERIFY(!action(&dialog, "🤖  Batch Lookup All")->isEnabled());
        QCOMPARE(action(&dialog, "🤖  Batch Lookup All")->toolTip(),
                 QString("Look up tags for ALL rows sequentially"));
        dialog.addFiles(names(dir_, {"x"}));
        // Triggering a disabled action does nothing, so the slot is called directly to show that
        // it copes with a null service and leaves the status alone.
        dialog.onAiLookupBatch();
        QCOMPARE(status(&dialog), QString("Loaded 1 file(s)"));
    }
};

QLN_TEST_MAIN(TagManagerSourcesTest)
#include "TagManagerSourcesTest.moc"
