// The generator wizard on a real library file: the rules page's parameters,
// list and estimate, the basics page, the preview's buttons, the finish
// page, and what Finish stores and writes, also when it cannot.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistReader.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/BasicsPage.h"
#include "tools/FinishPage.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/PreviewPage.h"
#include "tools/RulesPage.h"

using namespace qln;
using namespace qln::test;

namespace {

QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// QTableWidget::item() gives a null pointer for a cell that was never filled, so this reads just
// those columns that the page fills in every row.
QStringList column(const QTableWidget* table, int c) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, c)->text();
    return out;
}

// Comparing two of these lists checks the order as well as the tracks, which is what the shuffle
// and the stored positions are tested by.
QList<qint64> ids(const std::vector<TrackRecord>& tracks) {
    QList<qint64> out;
    for (const TrackRecord& t : tracks) out << t.id;
    return out;
}

}  // namespace

// Each test works on a database file of its own, made in init(). Some tests drive a single
// RulesPage, where initializePage() has to be called by hand; the others drive a whole wizard,
// where Next and Back make those calls. Buttons and slots are called directly, and the message
// boxes and file dialogs are answered by ScriptedPrompts.
class PlaylistGeneratorWizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    // Set in init() and holds library.db, the exported files and the paths given to the tracks, so
    // it must be set before addTrack() is used.
    QString dir_;
    // QtTest runs every slot on one object, so this number keeps rising and gives each init() a
    // new directory: wizard1, wizard2 and so on.
    int counter_ = 0;

    // The path is built from the title, so titles within one test must differ for the tracks to
    // have different paths. The default length of one minute makes sums easy: 30 tracks last 30
    // minutes.
    int64_t addTrack(const QString& title, const char* genre, const char* artist, int64_t durationMs = 60000) {
        TrackTags tags =
            makeTags((dir_ + "/" + title + ".mp3").toStdString(), title.toStdString(), artist, "Album", genre);
        // Set after makeTags(), so it replaces whatever length the helper put in.
        tags.duration_ms = durationMs;
        return library_->addTrack(tags);
    }
    // Four tracks: two Rock (one by Nobody), one rock, one Jazz by Nobody.
    void fourTracks() {
        addTrack("A", "Rock", "Alpha");
        addTrack("B", "Rock", "Nobody");
        addTrack("C", "rock", "Gamma");
        addTrack("D", "Jazz", "Nobody");
    }
    // Adds a rule through the page's own widgets. The kind is also the index in the combo box.
    // Kinds other than the artist and genre ones ignore the text and take the values the page
    // starts them with, such as 1980 for the decade.
    static void add(RulesPage* page, int type, const QString& text = QString()) {
        // The kind has to come first, because choosing one sets the parameter values afresh and
        // could undo what was entered before.
        page->ruleTypeBox()->setCurrentIndex(type);
        if (type == ArtistContains) page->artistEdit()->setText(text);
        // In a box that is not editable, setCurrentText() can pick just a listed item, so
        // initializePage() must have read the genres before this.
        if (type == GenreMatch) page->genreBox()->setCurrentText(text);
        page->addRule();
    }
    // The wizard shown and taken to `page` with Next, after a name.
    static void goTo(PlaylistGeneratorWizard& wizard, int page, const QString& name = "Show") {
        // A wizard enters its first page when it is shown; until then currentId() is -1. The loop
        // after this relies on page ids that rise in the order of the visit, and on every next()
        // moving on: a page that refused to validate would keep it running forever.
        wizard.show();
        wizard.basicsPage()->nameEdit()->setText(name);
        while (wizard.currentId() < page) wizard.next();
    }

private slots:
    // Runs before every test function and before every row of a data-driven one, so rows do not
    // see each other's tracks or playlists.
    void init() {
        dir_ = TestEnvironment::makeDir(QString("wizard%1").arg(++counter_));
        library_ = std::make_unique<MediaLibrary>((dir_ + "/library.db").toStdString());
        QVERIFY(library_->open());
    }
    // Runs after a failed test too. Pages and wizards are locals of the tests and are gone by now,
    // so none of them outlives the library it points to.
    void cleanup() { library_.reset(); }

    // Each kind shows its own parameters and sets its ranges and values
    // afresh, whatever was typed before.
    void parameterVisibility_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("shown");  // label texts, or widget names for unlabelled fields
        QTest::addColumn<QList<int>>("spins");   // first min, max, value, second value; or value min, max, value
        using L = QList<int>;
        // The plain numbers are indexes in the kind box. A kind inserted in the middle would shift
        // the rows after it.
        QTest::newRow("genre") << 0 << QStringList{"Genre:", "genre box"} << L{};
        QTest::newRow("artist") << 1 << QStringList{"Artist:", "artist field"} << L{};
        QTest::newRow("decade") << 2 << QStringList{"Decade:", "decade box"} << L{};
        QTest::newRow("year range") << 3 << QStringList{"Year from:", "first", "to:", "second"}
                                    << L{1900, 2099, 1980, 1989};
        QTest::newRow("bpm range") << 4 << QStringList{"BPM from:", "first", "to:", "second"} << L{0, 999, 90, 130};
        QTest::newRow("rating") << 5 << QStringList{"Min stars (1-5):", "value"} << L{1, 5, 3};
        QTest::newRow("never played") << 6 << QStringList{"(no additional parameters)"} << L{};
        QTest::newRow("most played") << 7 << QStringList{"Top N tracks:", "value"} << L{1, 9999, 50};
        QTest::newRow("least played") << 8 << QStringList{"Bottom N tracks:", "value"} << L{1, 9999, 50};
        QTest::newRow("random") << 9 << QStringList{"Max tracks:", "value"} << L{1, 9999, 50};
        QTest::newRow("high energy") << 10 << QStringList{"Min BPM:", "value"} << L{60, 999, 128};
        QTest::newRow("weighted") << 11 << QStringList{"(no additional parameters)"} << L{};
    }
    void parameterVisibility() {
        QFETCH(int, type);
        QFETCH(QStringList, shown);
        QFETCH(QList<int>, spins);
        RulesPage page(library_.get());
        // A new page starts on the random kind, before anything has been chosen.
        QCOMPARE(page.ruleTypeBox()->currentIndex(), int(RandomSelection));
        // Values typed for another kind do not carry over.
        page.ruleTypeBox()->setCurrentIndex(type == YearRange ? BpmRange : YearRange);
        // For most rows the year range is showing, which lifts 5 to its minimum of 1900; for the
        // year row it is the BPM range, which takes 5 as it is. Either way the field no longer
        // holds the value the row expects, 1980 or 90.
        page.firstBoundSpin()->setValue(5);
        // The rows expect 3, 50 or 128 here, so a 2 left over would be noticed.
        page.valueSpin()->setValue(2);
        // The detour also matters for the random row: the page starts there, and setting an index
        // that is already current emits no change signal.
        page.ruleTypeBox()->setCurrentIndex(type);
        QStringList visible;
        for (QWidget* w : page.parameterWidgets()) {
            // The page itself is not shown, so isVisible() would be false for every widget.
            // isHidden() tells which ones the page has hidden on purpose.
            if (w->isHidden()) continue;
            if (auto* label = qobject_cast<QLabel*>(w))
                visible << label->text();
            else if (w == page.genreBox())
                visible << "genre box";
            else if (w == page.artistEdit())
                visible << "artist field";
            else if (w == page.decadeBox())
                visible << "decade box";
            else if (w == page.firstBoundSpin())
                visible << "first";
            else if (w == page.secondBoundSpin())
                visible << "second";
            else if (w == page.valueSpin())
                visible << "value";
        }
        // The order counts too: the widgets must come in the order in which they are read, as in
        // "Year from:", first, "to:", second.
        QCOMPARE(visible, shown);
        if (spins.size() == 4) {
            // For the year row, mid(0, 3) is 1900, 2099, 1980 and is compared with the first
            // field; the remaining 1989 is the second field's value. The second field's range is
            // not compared.
            QCOMPARE(L_(page.firstBoundSpin()), spins.mid(0, 3));
            QCOMPARE(page.secondBoundSpin()->value(), spins[3]);
        } else if (spins.size() == 3) {
            QCOMPARE(L_(page.valueSpin()), spins);
        }
    }

    // The list keeps each item's number; the rules follow the list.
    void addRemoveClear() {
        fourTracks();
        RulesPage page(library_.get());
        // No wizard is there to enter the page, so the genres and the first estimate have to be
        // asked for here.
        page.initializePage();
        // Without rules every track matches.
        QCOMPARE(page.estimateLabel()->text(), QString("~4 matching tracks"));
        // An artist of blanks counts as missing: neither a rule nor a list entry is added.
        add(&page, ArtistContains, "   ");
        QVERIFY(page.rules().empty());
        QCOMPARE(page.rulesList()->count(), 0);
        add(&page, GenreMatch, "Rock");         // A
        add(&page, ArtistContains, "  nob  ");  // B
        add(&page, Decade);                     // C
        // The page starts with AND, so a track has to pass all three rules to be counted, and none
        // does.
        QCOMPARE(page.estimateLabel()->text(), QString("~0 matching tracks"));
        page.rulesList()->setCurrentRow(1);
        QVERIFY(page.removeButton()->isEnabled());
        page.removeSelected();
        // Removing leaves nothing selected, so a second press cannot take away the next rule by
        // accident.
        QVERIFY(!page.removeButton()->isEnabled());
        add(&page, NeverPlayed);  // D
        // The number is part of the item's text, given when the rule is added from the length of
        // the list. Removing "2." leaves "1." and "3."; the next rule is the third in the list and
        // becomes "3." as well. The numbers are therefore labels and must not be used as indexes.
        QCOMPARE(items(page.rulesList()), QStringList({"1. Genre = Rock", "3. Decade: 1980s", "3. Never played"}));
        QCOMPARE(int(page.rules().size()), 3);
        // The decade rule is labelled "3." but has moved up to index 1, and its first value is the
        // year the decade starts with.
        QCOMPARE(page.rules()[1].value1, 1980);
        QCOMPARE(page.rules()[2].type, int(NeverPlayed));
        page.clearAll();
        QVERIFY(page.rules().empty());
        QCOMPARE(page.rulesList()->count(), 0);
        QVERIFY(!page.removeButton()->isEnabled());
        // Clearing also refreshes the estimate, back to the count without rules.
        QCOMPARE(page.estimateLabel()->text(), QString("~4 matching tracks"));
    }

    // Genres trimmed, distinct in case, sorted ignoring case; a library
    // without any shows the placeholder; no library, no estimate.
    void genresAndEstimates() {
        // Of these five, " Rock " and "Rock" become one genre after trimming, "rock" stays apart,
        // and the empty one is left out, which makes three with Ambient.
        addTrack("A", " Rock ", "x");
        addTrack("B", "rock", "x");
        addTrack("C", "Ambient", "x");
        addTrack("D", "", "x");
        addTrack("E", "Rock", "x");
        RulesPage page(library_.get());
        page.initializePage();
        const QStringList genres = items(page.genreBox());
        QCOMPARE(genres.size(), 3);
        QCOMPARE(genres.first(), QString("Ambient"));
        // The sort ignores case, so Rock and rock tie and either may come first. The test asks
        // just that both are there.
        QVERIFY(genres.contains("Rock") && genres.contains("rock"));

        // Called by hand to swap in a new, empty library in another directory for the second half.
        init();
        RulesPage empty(library_.get());
        empty.initializePage();
        QCOMPARE(items(empty.genreBox()), QStringList({"(no genres in library)"}));
        QCOMPARE(empty.estimateLabel()->text(), QString("~0 matching tracks"));

        RulesPage none(nullptr);
        none.initializePage();
        QCOMPARE(items(none.genreBox()), QStringList({"(no genres in library)"}));
        // An empty library is counted as ~0, but with no library there is nothing to count and the
        // label stays blank.
        QCOMPARE(none.estimateLabel()->text(), QString());
    }

    // "AND (all must match)" counts and generates with every rule; OR with
    // any; the estimate is generate's count before the trim.
    void andMeansEveryRule() {
        fourTracks();
        PlaylistGeneratorWizard wizard(library_.get());
        goTo(wizard, PlaylistGeneratorWizard::RulesPageId);
        RulesPage* rules = wizard.rulesPage();
        add(rules, GenreMatch, "Rock");
        add(rules, ArtistContains, "Nobody");
        QVERIFY(rules->andButton()->isChecked());
        // Only B is both Rock and by Nobody. For a count of one the label uses the singular.
        QCOMPARE(rules->estimateLabel()->text(), QString("~1 matching track"));
        wizard.next();
        QCOMPARE(wizard.previewPage()->tracks().size(), size_t(1));
        wizard.back();
        rules->orButton()->setChecked(true);
        // Changing the button updates the estimate at once. The genre rule takes A, B and C, since
        // it ignores case, and the artist rule takes B and D; B is counted once, so the sum is 4
        // and not 5.
        QCOMPARE(rules->estimateLabel()->text(), QString("~4 matching tracks"));
        // Entering the preview again generates afresh, so it follows the change to OR.
        wizard.next();
        QCOMPARE(wizard.previewPage()->tracks().size(), size_t(4));
    }

    void basicsPage() {
        PlaylistGeneratorWizard wizard(library_.get());
        wizard.show();
        BasicsPage* basics = wizard.basicsPage();
        QAbstractButton* next = wizard.button(QWizard::NextButton);
        QVERIFY(!next->isEnabled());
        // Blanks alone do not make a name, so Next stays off.
        basics->nameEdit()->setText("   ");
        QVERIFY(!next->isEnabled());
        basics->nameEdit()->setText(" Morning Drive ");
        QVERIFY(next->isEnabled());
        QCOMPARE(basics->targetSpin()->text(), QString("60 min  (0 = no limit)"));
        basics->targetSpin()->setValue(0);
        // At 0 the special text replaces the number and its suffix together.
        QCOMPARE(basics->targetSpin()->text(), QString("No duration limit"));

        QVERIFY(!basics->pathEdit()->isEnabled() && !basics->browseButton()->isEnabled());
        basics->exportCheck()->setChecked(true);
        QVERIFY(basics->pathEdit()->isEnabled() && basics->browseButton()->isEnabled());
        ScriptedPrompts prompts;
        prompts.answer(dir_ + "/picked.m3u8");
        basics->browseExportPath();
        // The suggested file name is the trimmed playlist name with the ending of the chosen
        // format.
        QCOMPARE(prompts.dirs("save").last(), QString("Morning Drive.m3u8"));
        QCOMPARE(prompts.calls().last().text, QString("Playlist Files (*.m3u8)"));
        QCOMPARE(basics->pathEdit()->text(), dir_ + "/picked.m3u8");
        // A cancelled dialog must leave the earlier path in place. The format is changed in
        // between, so the suggestion now ends in .pls while the field still holds picked.m3u8.
        prompts.cancel();
        basics->formatBox()->setCurrentIndex(2);
        basics->browseExportPath();
        QCOMPARE(prompts.dirs("save").last(), QString("Morning Drive.pls"));
        QCOMPARE(basics->pathEdit()->text(), dir_ + "/picked.m3u8");
    }

    // The preview's cells and summary; Back and Next keep the rules and
    // regenerate; Back from the finish page keeps a shuffled preview.
    void previewAndFinishPages() {
        // With no title the preview falls back to the file name and drops just the last ending, so
        // "Intro.live.mp3" shows as "Intro.live".
        TrackTags untitled = makeTags("/music/Intro.live.mp3", "", "Band", "Live");
        // This is 3665 seconds. The table shows it as 61:05, without turning minutes into hours,
        // while the summary shows 1h 1m and drops the 5 seconds. The track is longer than the
        // default target of 60 minutes and is still kept.
        untitled.duration_ms = (61 * 60 + 5) * 1000;
        library_->addTrack(untitled);
        PlaylistGeneratorWizard wizard(library_.get());
        goTo(wizard, PlaylistGeneratorWizard::PreviewPageId, "<b>Show</b>");
        PreviewPage* preview = wizard.previewPage();
        QCOMPARE(column(preview->table(), 0), QStringList({"Intro.live"}));
        QCOMPARE(column(preview->table(), 3), QStringList({"61:05"}));
        QCOMPARE(preview->summaryLabel()->text(), QString("1 track  ·  1h 1m total"));

        for (int i = 0; i < 30; ++i) addTrack(QString("T%1").arg(i), "Pop", "P");
        // Going back one page would not be enough: QWizard calls initializePage() when a page is
        // entered with Next, so the test goes back to the basics page and enters the rules page
        // again. Without that, Pop would be missing from the genre box.
        wizard.back();
        wizard.back();
        wizard.next();  // the genres read afresh
        add(wizard.rulesPage(), GenreMatch, "Pop");
        wizard.back();
        wizard.next();
        // The rules page was initialized once more on the way, and the rule is still there.
        QCOMPARE(wizard.rulesPage()->rules().size(), size_t(1));
        wizard.next();
        // The 30 Pop tracks last 30 minutes together and fit the 60-minute target; the track by
        // Band is not Pop and drops out.
        QCOMPARE(preview->tracks().size(), size_t(30));

        std::vector<TrackRecord> before = preview->tracks();
        // A shuffle may by chance give the same order again, so up to ten are tried before the
        // test fails.
        int tries = 0;
        while (ids(preview->tracks()) == ids(before) && ++tries < 10) preview->shuffle();
        QVERIFY(ids(preview->tracks()) != ids(before));
        before = preview->tracks();
        wizard.next();
        // The name is typed with tags in it and must appear escaped, since the label's own text is
        // markup.
        QCOMPARE(wizard.finishPage()->summaryLabel()->text(),
                 QString("<b>Playlist:</b> &lt;b&gt;Show&lt;/b&gt;<br><b>Tracks:</b> 30<br><b>Total duration:</b> "
                         "30m 0s<br><br>✅  Will be saved to the Library database<br>"));
        wizard.back();
        QCOMPARE(ids(preview->tracks()), ids(before));

        preview->trimToTarget();  // 60 minutes: all 30 one-minute tracks stay
        QCOMPARE(preview->tracks().size(), size_t(30));
        // The target is changed while the preview is open, so trimToTarget() has to read the field
        // when it is called. Ten minutes leave ten one-minute tracks.
        wizard.basicsPage()->targetSpin()->setValue(10);
        preview->trimToTarget();
        QCOMPARE(preview->tracks().size(), size_t(10));
        // With 0 there is no limit and nothing is cut, but the 20 tracks removed before do not
        // come back either.
        wizard.basicsPage()->targetSpin()->setValue(0);
        preview->trimToTarget();
        QCOMPARE(preview->tracks().size(), size_t(10));
    }

    // Finish stores the preview at positions 0 to k-1 and writes the file;
    // an empty preview gives an empty playlist and an empty file.
    void finishStoresAndWrites_data() {
        QTest::addColumn<bool>("empty");
        QTest::newRow("tracks") << false;
        QTest::newRow("empty preview") << true;
    }
    void finishStoresAndWrites() {
        QFETCH(bool, empty);
        fourTracks();
        PlaylistGeneratorWizard wizard(library_.get());
        // Each call returns an engine with the same seed, so a run can be repeated. It is set
        // before the preview is first generated.
        wizard.setEngineSource([] { return PlaylistGenerator::Engine(9); });
        BasicsPage* basics = wizard.basicsPage();
        basics->exportCheck()->setChecked(true);
        const QString path = dir_ + "/out.m3u8";
        // The blanks around the path must be gone both in the summary and in the name of the file
        // written.
        basics->pathEdit()->setText("  " + path + "  ");
        goTo(wizard, PlaylistGeneratorWizard::RulesPageId, "  Morning Drive ");
        if (empty) add(wizard.rulesPage(), MinRating);  // 3 stars; none has any
        wizard.next();
        wizard.next();
        // Only the end of the summary is compared, since the track count differs between the two
        // rows.
        QVERIFY(wizard.finishPage()->summaryLabel()->text().endsWith("📁  Will be exported to: " + path + "<br>"));
        ScriptedPrompts prompts;
        // This is the call the wizard's Finish button makes.
        wizard.accept();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        // Success is silent: no message was shown and no question asked.
        QVERIFY(prompts.calls().isEmpty());

        const auto playlists = library_->playlists();
        QCOMPARE(playlists.size(), size_t(1));
        QCOMPARE(playlists[0].name, std::string("Morning Drive"));
        const std::vector<TrackRecord>& shown = wizard.previewPage()->tracks();
        QCOMPARE(ids(library_->playlistTracks(playlists[0].id)), ids(shown));
        RawDb raw(dir_ + "/library.db");
        // The table is read directly, because a list of tracks in the right order would not reveal
        // gaps or a start at 1.
        QCOMPARE(raw.column("SELECT position FROM playlist_tracks ORDER BY position"),
                 empty ? QStringList() : QStringList({"0", "1", "2", "3"}));
        QStringList written;
        for (const PlaylistEntry& e : PlaylistReader::read(path.toStdString()))
            written << QString::fromStdString(e.location);
        QStringList expected;
        for (const TrackRecord& t : shown) expected << QString::fromStdString(t.file_path);
        QCOMPARE(written, expected);
        // In the empty row both lists compared above are empty, so this is what shows that a file
        // was written at all.
        QVERIFY(QFileInfo::exists(path));
    }

    // A playlist the library will not take, or a file that cannot be
    // written, is reported and keeps the wizard open; a retry stores one
    // playlist, not two.
    void finishFailures() {
        fourTracks();
        PlaylistGeneratorWizard wizard(library_.get());
        BasicsPage* basics = wizard.basicsPage();
        basics->exportCheck()->setChecked(true);
        // The folder does not exist, so writing the file must fail.
        basics->pathEdit()->setText(dir_ + "/missing/folder/out.m3u8");
        goTo(wizard, PlaylistGeneratorWizard::FinishPageId);
        ScriptedPrompts prompts;
        {
            RawDb raw(dir_ + "/library.db");
            // The trigger sits in the same database file and makes each insert into playlists
            // fail, so the wizard's library runs into it although another connection created it.
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'no'); END"));
            wizard.accept();
            // This is the last message shown, so a failure to store was not followed by an attempt
            // to report on the export.
            QCOMPARE(prompts.calls().last().text, QString("Could not create the playlist \"Show\" in the library."));
            QVERIFY(wizard.isVisible());
            QVERIFY(raw.exec("DROP TRIGGER refuse"));
        }
        // Now the playlist is stored and then the export fails, so the library already holds it
        // while the wizard stays open.
        wizard.accept();
        QCOMPARE(prompts.calls().last().title, QString("Export Failed"));
        QCOMPARE(prompts.calls().last().text, "Could not write:\n" + dir_ + "/missing/folder/out.m3u8");
        QVERIFY(wizard.isVisible());
        QCOMPARE(library_->playlists().size(), size_t(1));

        basics->pathEdit()->setText(dir_ + "/out.m3u8");
        // The second try has to reuse the playlist stored by the first.
        wizard.accept();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(library_->playlists().size(), size_t(1));
        // Four tracks and not eight: the retry did not append them a second time.
        QCOMPARE(library_->playlistTracks(wizard.savedPlaylistId()).size(), size_t(4));

        // Without a library nothing is stored or written, and it still ends.
        PlaylistGeneratorWizard none(nullptr);
        QVERIFY(none.generate({}, false, 0).empty());
        none.accept();
        QCOMPARE(none.result(), int(QDialog::Accepted));
    }

private:
    // Gives minimum, maximum and value, the order in which the data rows list them.
    static QList<int> L_(const QSpinBox* spin) { return {spin->minimum(), spin->maximum(), spin->value()}; }
};

QLN_TEST_MAIN(PlaylistGeneratorWizardTest)
#include "PlaylistGeneratorWizardTest.moc"
