// LibraryModel on a real library file: columns, roles, filters, tool tips,
// the drag payload and numeric sorting, watched by Qt's model tester.
#include <QAbstractItemModelTester>
#include <QIcon>
#include <QMimeData>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <memory>

#include "LibraryFixtures.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using qln::LibraryModel;
using qln::MediaLibrary;
using qln::TrackTags;
using qln::test::makeTags;
using qln::test::TestEnvironment;

namespace {

// An int rather than Qt's flags type, so that it goes into a QVariant as a plain number in the
// alignment check.
constexpr int kRightAligned = Qt::AlignRight | Qt::AlignVCenter;

// Adds the fields the model formats or sorts to makeTags(); the genre is the same for every track,
// so it never tells two rows apart.
TrackTags tags(const char* path, const char* title, const char* artist, const char* album, int64_t ms, int bitrate,
               float bpm, int year, int trackNumber, const char* format) {
    TrackTags t = makeTags(path, title, artist, album, "Rock");
    t.duration_ms = ms;
    t.bitrate_kbps = bitrate;
    t.bpm = bpm;
    t.year = year;
    t.track_number = trackNumber;
    t.format = format;
    return t;
}

}  // namespace

// Each test function, and each row of a data-driven one, gets its own library and model from
// init() and loses them in cleanup(), so a test may add tracks or reports without affecting the
// next.
class LibraryModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsEverythingInLibraryOrder();
    // Qt Test calls the function ending in _data first and then runs its namesake once for each
    // row.
    void displayValues_data();
    void displayValues();
    void headersAlignmentAndFlags();
    void intelBadgesAndToolTips();
    void filters();
    void categoryFilterIsSubstringAndKeepsOrder();
    void dragPayloadHasOneLinePerRow();
    void numericColumnsSortAsNumbers_data();
    void numericColumnsSortAsNumbers();
    void outOfRangeAccessorsGiveEmptyRecords();

private:
    int rowOf(const char* path) const;
    QVariant cell(const char* path, int column, int role = Qt::DisplayRole) const;

    // Declared in order of dependence: the model reads the library and the tester watches the
    // model, so destruction in reverse order is also right.
    std::unique_ptr<MediaLibrary> library_;
    std::unique_ptr<LibraryModel> model_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    int64_t heartId_ = 0;
    int64_t categoryId_ = 0;
};

// Stores four tracks whose values sit on the edges the tests look at. They are added in a
// different order from the one the model must show, so insertion order cannot pass for library
// order. A failed check here keeps the test function from running.
void LibraryModelTest::init() {
    library_ = std::make_unique<MediaLibrary>((TestEnvironment::makeDir("lib") + "/library.db").toStdString());
    QVERIFY(library_->open());
    // One millisecond short of a minute and a fraction below 128 BPM: both must be cut down, not
    // rounded up, when shown. The word "beat" occurs only inside the title, which separates word
    // search from substring search.
    TrackTags heart = tags("/m/heart.mp3", "Heartbeat", "Alpha", "One", 59999, 320, 127.9f, 1999, 1, "mp3");
    heart.album_artist = "Various";
    heart.composer = "Comp";
    heart.comment = "Live take";
    heartId_ = library_->addTrack(heart);
    const int64_t beat =
        library_->addTrack(tags("/m/beat.flac", "Beat It", "Beta", "Two", 600000, 96, 0.0f, 0, 0, "flac"));
    // Matches "beat" through its album alone. Its 9:59 and track 104 would sort wrongly as text,
    // next to 10:00 and track 12.
    library_->addTrack(
        tags("/m/ninety.ogg", "Ninety", "Alpha", "Beat Collection", 599000, 96, 99.99f, 2020, 104, "ogg"));
    // Without an artist there is nothing to report on, so this row has neither badge nor tool tip
    // in the intel column.
    library_->addTrack(tags("/m/anon.wav", "Anon", "", "", 3600000, 1411, 0.0f, 0, 12, "wav"));
    library_->setTrackRating(heartId_, 4);
    // A weight of 0 is a real value and must be shown, unlike a year, track number, BPM or rating
    // of 0.
    library_->setAutoDjWeight(beat, 0);
    // Only Alpha has a saved report; Beta has an artist but no report, which gives the two badges
    // a row each.
    qln::ArtistIntelProfile profile;
    profile.artist_name = "Alpha";
    profile.profile_text = "report";
    QVERIFY(library_->saveArtistIntel(profile) > 0);
    categoryId_ = library_->addLibraryCategory("Set", "custom", "#fff", -1);
    QVERIFY(categoryId_ > 0);
    // Every track joins the category, so a category filter without text still leaves all four
    // rows.
    for (const auto& t : library_->allTracks("id")) library_->assignTrackCategory(t.id, categoryId_);

    model_ = std::make_unique<LibraryModel>(library_.get());
    // Attached before the first refresh, so that the tester sees that reset too; in this mode a
    // broken model rule fails the running test.
    tester_ = std::make_unique<QAbstractItemModelTester>(model_.get(),
                                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model_->rowCount(), 0);  // nothing until the first refresh
    model_->refresh();
}

// Taken down from the watcher to the watched, so neither the tester nor the model outlives what it
// points to.
void LibraryModelTest::cleanup() {
    tester_.reset();
    model_.reset();
    library_.reset();
}

// Looks a row up by path, as row numbers depend on the sort order and the filter in force.
int LibraryModelTest::rowOf(const char* path) const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->trackAt(row).file_path == path) return row;
    }
    return -1;
}

// An unknown path gives row -1 and so an invalid index. The result is then an invalid value, the
// same as for an empty cell, so a mistyped path can satisfy a check that expects nothing.
QVariant LibraryModelTest::cell(const char* path, int column, int role) const {
    return model_->data(model_->index(rowOf(path), column), role);
}

void LibraryModelTest::loadsEverythingInLibraryOrder() {
    QStringList paths;
    for (int row = 0; row < model_->rowCount(); ++row) paths << model_->filePathAt(row);
    // By artist, album, track number: no artist first, Alpha's "Beat Collection" before "One".
    QCOMPARE(paths, (QStringList{"/m/anon.wav", "/m/ninety.ogg", "/m/heart.mp3", "/m/beat.flac"}));
    QCOMPARE(model_->columnCount(), 14);
    // A cell has no children: the model is a flat table, and only the invalid parent has rows.
    QCOMPARE(model_->rowCount(model_->index(0, 0)), 0);

    // The model does not learn of the new track by itself here; the slot is called by hand to make
    // it reload.
    library_->addTrack(makeTags("/m/new.mp3", "New"));
    model_->onLibraryChanged();
    QCOMPARE(model_->rowCount(), 5);
}

void LibraryModelTest::displayValues_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("expected");
    // An invalid value stands for a cell that shows nothing, as opposed to one that shows 0 or an
    // empty string.
    const QVariant none;
    QTest::newRow("title") << "/m/heart.mp3" << 1 << QVariant("Heartbeat");
    QTest::newRow("album artist") << "/m/heart.mp3" << 3 << QVariant("Various");
    QTest::newRow("year is an integer") << "/m/heart.mp3" << 5 << QVariant(1999);
    QTest::newRow("no year") << "/m/beat.flac" << 5 << none;
    QTest::newRow("track 1 as 01") << "/m/heart.mp3" << 6 << QVariant("01");
    QTest::newRow("track 104") << "/m/ninety.ogg" << 6 << QVariant("104");
    QTest::newRow("track 0 shows nothing") << "/m/beat.flac" << 6 << none;
    QTest::newRow("59,999 ms") << "/m/heart.mp3" << 7 << QVariant("0:59");
    QTest::newRow("an hour has no hours field") << "/m/anon.wav" << 7 << QVariant("60:00");
    QTest::newRow("format upper case") << "/m/beat.flac" << 9 << QVariant("FLAC");
    QTest::newRow("bitrate") << "/m/heart.mp3" << 10 << QVariant("320k");
    QTest::newRow("bpm truncated") << "/m/heart.mp3" << 11 << QVariant("127");
    QTest::newRow("bpm 99.99") << "/m/ninety.ogg" << 11 << QVariant("99");
    QTest::newRow("bpm 0 shows nothing") << "/m/beat.flac" << 11 << none;
    QTest::newRow("stars") << "/m/heart.mp3" << 12 << QVariant(4);
    QTest::newRow("no stars") << "/m/beat.flac" << 12 << none;
    QTest::newRow("weight 0 shows 0") << "/m/beat.flac" << 13 << QVariant(0);
    QTest::newRow("default weight") << "/m/heart.mp3" << 13 << QVariant(50);
    QTest::newRow("intel column has no text") << "/m/heart.mp3" << 0 << none;
}

void LibraryModelTest::displayValues() {
    QFETCH(QString, path);
    QFETCH(int, column);
    QFETCH(QVariant, expected);
    const QVariant got = cell(path.toUtf8().constData(), column);
    QCOMPARE(got, expected);
    // QVariant equality lets different number types match, so the type is compared as well: a year
    // must arrive as an int, not merely as something equal to 1999.
    if (expected.isValid()) QCOMPARE(got.typeId(), expected.typeId());
}

void LibraryModelTest::headersAlignmentAndFlags() {
    QStringList headers;
    for (int c = 0; c < 14; ++c) headers << model_->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Intel", "Title", "Artist", "Album Artist", "Album", "Year", "#", "Duration",
                                   "Genre", "Fmt", "kbps", "BPM", "Stars", "DJ Wt"}));
    // Only horizontal display headers of columns 0 to 13 exist; another orientation, role or
    // column gives nothing.
    QVERIFY(!model_->headerData(1, Qt::Vertical).isValid());
    QVERIFY(!model_->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model_->headerData(14, Qt::Horizontal).isValid());

    // Collects the right-aligned columns instead of testing each one, so a wrongly aligned column
    // shows up in the failure message whichever way it is wrong.
    QList<int> right;
    for (int c = 0; c < 14; ++c) {
        if (model_->data(model_->index(0, c), Qt::TextAlignmentRole) == QVariant(kRightAligned)) right << c;
    }
    QCOMPARE(right, (QList<int>{5, 6, 7, 10, 11, 12, 13}));
    QVERIFY(!model_->data(model_->index(0, 1), Qt::FontRole).isValid());

    QVERIFY(model_->flags(model_->index(0, 3)).testFlag(Qt::ItemIsDragEnabled));
    QVERIFY(model_->flags(model_->index(0, 3)).testFlag(Qt::ItemIsSelectable));
    // The invalid index must not offer dragging or selection.
    QCOMPARE(model_->flags(QModelIndex()), Qt::ItemFlags());
    QCOMPARE(model_->supportedDragActions(), Qt::CopyAction);
    QCOMPARE(model_->mimeTypes(), QStringList{"application/x-quillon-track-ids"});
}

void LibraryModelTest::intelBadgesAndToolTips() {
    // A QIcon made from a missing file is still not null, so the null checks below would not
    // notice a lost resource.
    QVERIFY(QFile::exists(":/icons/ai_intel_badge.svg"));
    QVERIFY(QFile::exists(":/icons/get_intel_badge.svg"));
    const QIcon saved = cell("/m/heart.mp3", 0, Qt::DecorationRole).value<QIcon>();
    const QIcon get = cell("/m/beat.flac", 0, Qt::DecorationRole).value<QIcon>();
    QVERIFY(!saved.isNull() && !get.isNull());
    // Copies of one QIcon share a cache key. Different keys prove two badges, and the equal key
    // for the other Alpha track proves that the icon is reused.
    QVERIFY(saved.cacheKey() != get.cacheKey());
    QCOMPARE(cell("/m/ninety.ogg", 0, Qt::DecorationRole).value<QIcon>().cacheKey(), saved.cacheKey());  // made once
    QVERIFY(!cell("/m/anon.wav", 0, Qt::DecorationRole).isValid());
    QVERIFY(!cell("/m/heart.mp3", 1, Qt::DecorationRole).isValid());

    QCOMPARE(cell("/m/heart.mp3", 0, Qt::ToolTipRole), QVariant("View saved AI Intel report for Alpha"));
    QCOMPARE(cell("/m/beat.flac", 0, Qt::ToolTipRole), QVariant("Generate AI Intel report for Beta"));
    QVERIFY(!cell("/m/anon.wav", 0, Qt::ToolTipRole).isValid());
    // The title's tool tip has one line for each filled field; Beat It has none of the three and
    // so gets no tool tip at all.
    QCOMPARE(cell("/m/heart.mp3", 1, Qt::ToolTipRole),
             QVariant("Album Artist: Various\nComposer: Comp\nComment: Live take"));
    QVERIFY(!cell("/m/beat.flac", 1, Qt::ToolTipRole).isValid());
    QVERIFY(!cell("/m/heart.mp3", 2, Qt::ToolTipRole).isValid());

    // A report saved later shows after the next refresh.
    qln::ArtistIntelProfile beta;
    // No profile text is set: a stored record for the artist is enough to count as a saved report.
    beta.artist_name = "Beta";
    library_->saveArtistIntel(beta);
    model_->onLibraryChanged();
    QCOMPARE(cell("/m/beat.flac", 0, Qt::ToolTipRole), QVariant("View saved AI Intel report for Beta"));
}

// Counts model resets to tell a reload from a call that changes nothing, and checks which rows
// each filter leaves.
void LibraryModelTest::filters() {
    QSignalSpy resets(model_.get(), &QAbstractItemModel::modelReset);
    // Outside a category the text is a full-text search of whole words (the
    // last one a prefix): "beat" finds "Beat It" and the album "Beat
    // Collection", not "Heartbeat".
    model_->setFilterText("beat");
    QStringList titles;
    for (int row = 0; row < model_->rowCount(); ++row) titles << QString::fromStdString(model_->trackAt(row).title);
    // Sorted here because this test is about which tracks are found, not their order.
    titles.sort();
    QCOMPARE(titles, (QStringList{"Beat It", "Ninety"}));
    model_->setFilterText("beat");
    QCOMPARE(resets.count(), 2);  // the same text reloads

    model_->setCategoryFilter(categoryId_);
    QCOMPARE(resets.count(), 3);
    model_->setCategoryFilter(categoryId_);
    QCOMPARE(resets.count(), 3);  // the same category does not

    // Clearing the text reloads within the category, the fourth reset. Category -5 is stored as
    // -1, no category, and makes the fifth; setting -1 again then matches the stored value and
    // adds none.
    model_->setFilterText(QString());
    model_->setCategoryFilter(-5);
    QCOMPARE(model_->categoryFilter(), -1);
    QCOMPARE(model_->rowCount(), 4);
    model_->setCategoryFilter(-1);
    QCOMPARE(resets.count(), 5);
}

// Within a category the text matches anywhere in a field and regardless of case, so "BEAT" also
// finds Heartbeat, which the full-text search passes over. Rows still come by artist, then album.
void LibraryModelTest::categoryFilterIsSubstringAndKeepsOrder() {
    model_->setCategoryFilter(categoryId_);
    model_->setFilterText("BEAT");
    QStringList paths;
    for (int row = 0; row < model_->rowCount(); ++row) paths << model_->filePathAt(row);
    QCOMPARE(paths, (QStringList{"/m/ninety.ogg", "/m/heart.mp3", "/m/beat.flac"}));
    // Category records carry no composer or comment.
    QCOMPARE(cell("/m/heart.mp3", 1, Qt::ToolTipRole), QVariant("Album Artist: Various"));
}

void LibraryModelTest::dragPayloadHasOneLinePerRow() {
    QModelIndexList cells;
    // A selection arrives as one index per cell, here 14 for each row. The rows are out of order
    // on purpose: the payload must follow the order in which they first appear, 2, 0, 3.
    for (const int row : {2, 0, 3}) {
        for (int c = 0; c < 14; ++c) cells << model_->index(row, c);
    }
    // Lands among the cells of row 2 and must be passed over without adding a line or repeating
    // that row.
    cells.insert(5, QModelIndex());
    // The caller owns the object that mimeData() returns.
    std::unique_ptr<QMimeData> data(model_->mimeData(cells));
    const QByteArray expected = QByteArray::number(model_->trackIdAt(2)) + "\n" +
                                QByteArray::number(model_->trackIdAt(0)) + "\n" +
                                QByteArray::number(model_->trackIdAt(3)) + "\n";
    QCOMPARE(data->data("application/x-quillon-track-ids"), expected);
    QCOMPARE(data->formats(), QStringList{"application/x-quillon-track-ids"});
}

// Through a sorting proxy on the model's sort role, numbers sort as numbers
// while the cells still show their text.
void LibraryModelTest::numericColumnsSortAsNumbers_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("expected");
    // As text, 10:00 and 60:00 would both come before 9:59.
    QTest::newRow("duration") << 7 << QStringList{"0:59", "9:59", "10:00", "60:00"};
    QTest::newRow("bitrate") << 10 << QStringList{"96k", "96k", "320k", "1411k"};
    // Track 0 shows nothing yet sorts as the lowest number; as text, 104 would come before 12.
    QTest::newRow("track number") << 6 << QStringList{"", "01", "12", "104"};
    QTest::newRow("title stays text") << 1 << QStringList{"Anon", "Beat It", "Heartbeat", "Ninety"};
}

// The proxy compares values of the sort role, but the cells are read back with the display role,
// so the expected lists hold formatted text in numeric order.
void LibraryModelTest::numericColumnsSortAsNumbers() {
    QFETCH(int, column);
    QFETCH(QStringList, expected);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(model_.get());
    proxy.setSortRole(LibraryModel::SortRole);
    proxy.sort(column, Qt::AscendingOrder);
    QStringList shown;
    for (int row = 0; row < proxy.rowCount(); ++row) shown << proxy.index(row, column).data().toString();
    QCOMPARE(shown, expected);
}

void LibraryModelTest::outOfRangeAccessorsGiveEmptyRecords() {
    // With four rows loaded, 4 is the first row past the end.
    for (const int row : {-1, 4, 1000}) {
        QCOMPARE(model_->trackAt(row).id, 0);
        QVERIFY(model_->trackAt(row).file_path.empty());
        QCOMPARE(model_->trackIdAt(row), 0);
        QVERIFY(model_->filePathAt(row).isEmpty());
    }
    // The same holds one past the last row and one past the last column, where index() has no cell
    // to name.
    QVERIFY(!model_->data(model_->index(4, 1)).isValid());
    QVERIFY(!model_->data(model_->index(0, 14)).isValid());
}

QLN_TEST_MAIN(LibraryModelTest)
#include "LibraryModelTest.moc"
