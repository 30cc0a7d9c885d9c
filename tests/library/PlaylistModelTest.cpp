// PlaylistModel: columns, editing operations, drops of library ids, and rows
// dragged within the playlist (moved, not copied), watched by Qt's model
// tester.
#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "support/TestMain.h"

using qln::MediaLibrary;
using qln::PlaylistModel;
using qln::TrackRecord;
using qln::test::makeTags;
using qln::test::TestEnvironment;

namespace {

const QString kMime = QStringLiteral("application/x-quillon-track-ids");

std::unique_ptr<QMimeData> payload(const QByteArray& bytes) {
    auto data = std::make_unique<QMimeData>();
    data->setData(kMime, bytes);
    return data;
}

}  // namespace

class PlaylistModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void columnsAndFlags();
    void appendInsertRemoveClear();
    void appendTracksIsOneInsertion();
    void moveRow_data();
    void moveRow();
    void setTracksFromPaths();
    void dropOfLibraryIds();
    void dropsThatInsertNothing();
    void dragWithinThePlaylistMoves_data();
    void dragWithinThePlaylistMoves();
    void outOfRangeAccessorsGiveEmptyRecords();
    void batchRowsAreWholeThroughTrackAt_data();
    void batchRowsAreWholeThroughTrackAt();
    void batchRowOfDeletedTrackKeepsItsFields();

private:
    // The titles of the rows, in order.
    QString titles() const;
    void fill(const QStringList& titles);

    std::unique_ptr<MediaLibrary> library_;
    std::unique_ptr<PlaylistModel> model_;
    // The tester compares the first column of the rows next to an insertion
    // before and after it; the "#" column renumbers those rows by design, so
    // the tester watches the model through a proxy without that column.
    class WithoutRowNumbers : public QSortFilterProxyModel {
    protected:
        bool filterAcceptsColumn(int column, const QModelIndex&) const override { return column != 0; }
    };
    std::unique_ptr<WithoutRowNumbers> watched_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::vector<int64_t> ids_;  // library tracks L0..L9
};

void PlaylistModelTest::init() {
    library_ = std::make_unique<MediaLibrary>((TestEnvironment::makeDir("lib") + "/library.db").toStdString());
    QVERIFY(library_->open());
    ids_.clear();
    for (int i = 0; i < 10; ++i) {
        auto tags = makeTags("/lib/" + std::to_string(i) + ".mp3", "L" + std::to_string(i), "Artist");
        tags.duration_ms = 62 * 60000 + 5000;
        ids_.push_back(library_->addTrack(tags));
    }
    model_ = std::make_unique<PlaylistModel>(library_.get());
    watched_ = std::make_unique<WithoutRowNumbers>();
    watched_->setSourceModel(model_.get());
    tester_ = std::make_unique<QAbstractItemModelTester>(watched_.get(),
                                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void PlaylistModelTest::cleanup() {
    tester_.reset();
    watched_.reset();
    model_.reset();
    library_.reset();
}

QString PlaylistModelTest::titles() const {
    QStringList out;
    for (int row = 0; row < model_->rowCount(); ++row) out << QString::fromStdString(model_->trackAt(row).title);
    return out.join(' ');
}

void PlaylistModelTest::fill(const QStringList& titles) {
    for (const QString& title : titles) {
        TrackRecord t;
        t.title = title.toStdString();
        t.file_path = "/p/" + t.title + ".mp3";
        model_->appendTrack(t);
    }
}

void PlaylistModelTest::columnsAndFlags() {
    model_->insertTrackById(ids_[3], -1);
    fill({"Bare"});
    QCOMPARE(model_->columnCount(), 4);
    QCOMPARE(model_->data(model_->index(1, 0)), QVariant(2));
    QCOMPARE(model_->data(model_->index(0, 1)), QVariant("L3"));
    QCOMPARE(model_->data(model_->index(0, 2)), QVariant("Artist"));
    QCOMPARE(model_->data(model_->index(0, 3)), QVariant("62:05"));
    QCOMPARE(model_->data(model_->index(1, 3)), QVariant("0:00"));
    for (int c = 0; c < 4; ++c) {
        const QVariant align = model_->data(model_->index(0, c), Qt::TextAlignmentRole);
        QCOMPARE(align, (c == 0 || c == 3) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant());
    }
    QVERIFY(!model_->data(model_->index(0, 1), Qt::ToolTipRole).isValid());
    QVERIFY(!model_->data(model_->index(0, 1), Qt::DecorationRole).isValid());
    QCOMPARE(model_->headerData(3, Qt::Horizontal).toString(), QString("Duration"));
    QCOMPARE(model_->headerData(0, Qt::Horizontal).toString(), QString("#"));
    QVERIFY(!model_->headerData(0, Qt::Vertical).isValid());

    const Qt::ItemFlags item = model_->flags(model_->index(0, 1));
    QVERIFY(item.testFlag(Qt::ItemIsDragEnabled) && item.testFlag(Qt::ItemIsDropEnabled));
    // A drop below the last row is accepted.
    QCOMPARE(model_->flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsDropEnabled));
    QCOMPARE(model_->supportedDragActions(), Qt::MoveAction);
    QCOMPARE(model_->supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
}

void PlaylistModelTest::appendInsertRemoveClear() {
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    fill({"A", "B"});
    model_->insertTrackById(ids_[1], 1);
    model_->insertTrackById(ids_[2], 99);  // past the end: appended
    model_->insertTrackById(999999, 0);    // not in the library: nothing
    QCOMPARE(titles(), QString("A L1 B L2"));
    QCOMPARE(changed.count(), 4);

    model_->removeRow(4);
    model_->removeRow(-1);
    QCOMPARE(changed.count(), 4);
    model_->removeRow(1);
    QCOMPARE(titles(), QString("A B L2"));
    QCOMPARE(changed.count(), 5);

    model_->clear();
    QCOMPARE(model_->rowCount(), 0);
    QCOMPARE(changed.count(), 6);
}

// A batch is one insertion and one change, however many tracks it holds.
void PlaylistModelTest::appendTracksIsOneInsertion() {
    fill({"A"});
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
    std::vector<TrackRecord> batch(3);
    for (size_t i = 0; i < batch.size(); ++i) batch[i].title = std::string(1, char('X' + i));
    model_->appendTracks(batch);
    QCOMPARE(titles(), QString("A X Y Z"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);

    model_->appendTracks({});
    QCOMPARE(changed.count() + inserted.count(), 2);
}

void PlaylistModelTest::moveRow_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0 to 3") << 0 << 3 << "B C D A E";
    QTest::newRow("4 to 0") << 4 << 0 << "E A B C D";
    QTest::newRow("2 to 2 does nothing") << 2 << 2 << "";
    QTest::newRow("-1 to 0 does nothing") << -1 << 0 << "";
    QTest::newRow("1 to 5 does nothing") << 1 << 5 << "";
}

void PlaylistModelTest::moveRow() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    fill({"A", "B", "C", "D", "E"});
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    model_->moveRow(from, to);
    QCOMPARE(titles(), expected.isEmpty() ? QString("A B C D E") : expected);
    QCOMPARE(changed.count(), expected.isEmpty() ? 0 : 1);
}

void PlaylistModelTest::setTracksFromPaths() {
    fill({"Old"});
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    model_->setTracksFromPaths({"/lib/4.mp3", "/new/dir/take one.mp3", "C:\\music\\win.mp3", "/lib/4.MP3"});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(titles(), QString("L4 take one.mp3 C:\\music\\win.mp3 4.MP3"));
    QCOMPARE(model_->trackAt(0).id, ids_[4]);
    QCOMPARE(model_->trackAt(1).id, 0);
    QCOMPARE(model_->filePathAt(1), QString("/new/dir/take one.mp3"));
}

// Ids that parse and that the library holds are inserted at the drop row in
// payload order; everything else is skipped.
void PlaylistModelTest::dropOfLibraryIds() {
    fill({"A", "B", "C"});
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
    const auto data =
        payload(QByteArray::number(ids_[7]) + "\n\nabc\n99999\n12x\n" + QByteArray::number(ids_[2]) + "\n");
    QVERIFY(model_->canDropMimeData(data.get(), Qt::CopyAction, 2, 0, QModelIndex()));
    QVERIFY(model_->dropMimeData(data.get(), Qt::CopyAction, 2, 0, QModelIndex()));
    QCOMPARE(titles(), QString("A B L7 L2 C"));
    QCOMPARE(changed.count(), 1);
    // The dropped tracks arrive as one block of rows.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);

    // Onto an item, or onto the empty area below: appended.
    QVERIFY(
        model_->dropMimeData(payload(QByteArray::number(ids_[5])).get(), Qt::MoveAction, -1, -1, model_->index(0, 0)));
    QVERIFY(
        model_->dropMimeData(payload(QByteArray::number(ids_[6]) + "\n").get(), Qt::CopyAction, -1, -1, QModelIndex()));
    QCOMPARE(titles(), QString("A B L7 L2 C L5 L6"));
}

void PlaylistModelTest::dropsThatInsertNothing() {
    fill({"A"});
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    QMimeData text;
    text.setText(QString::number(ids_[1]));
    QVERIFY(!model_->canDropMimeData(&text, Qt::CopyAction, 0, 0, QModelIndex()));
    QVERIFY(!model_->dropMimeData(&text, Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(changed.count(), 0);

    // A bare row (not a library track) drags as the line 0, which inserts
    // nothing when dropped elsewhere; the drop still reports a change.
    std::unique_ptr<QMimeData> drag(model_->mimeData({model_->index(0, 0), model_->index(0, 2)}));
    QCOMPARE(drag->data(kMime), QByteArray("0\n"));
    QVERIFY(model_->dropMimeData(payload("0\n").get(), Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(titles(), QString("A"));
    QCOMPARE(changed.count(), 1);
}

// Rows dragged within the playlist arrive as a move: they change place and
// the view's removal of the "moved" rows that follows changes nothing.
void PlaylistModelTest::dragWithinThePlaylistMoves_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("parentRow");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two rows down") << QList<int>{0, 2} << 4 << -1 << "B D A C E";
    QTest::newRow("two rows up") << QList<int>{3, 1} << 0 << -1 << "B D A C E";
    QTest::newRow("around the destination") << QList<int>{1, 4} << 3 << -1 << "A C B E D";
    QTest::newRow("below the last row") << QList<int>{0} << -1 << -1 << "B C D E A";
    QTest::newRow("onto an item: before it") << QList<int>{4} << -1 << 1 << "A E B C D";
    QTest::newRow("onto itself") << QList<int>{2} << 2 << -1 << "A B C D E";
}

void PlaylistModelTest::dragWithinThePlaylistMoves() {
    QFETCH(QList<int>, rows);
    QFETCH(int, row);
    QFETCH(int, parentRow);
    QFETCH(QString, expected);
    fill({"A", "B", "C", "D", "E"});
    QModelIndexList cells;
    for (const int r : rows) {
        for (int c = 0; c < 4; ++c) cells << model_->index(r, c);
    }
    std::unique_ptr<QMimeData> data(model_->mimeData(cells));
    QSignalSpy changed(model_.get(), &PlaylistModel::playlistChanged);
    const QModelIndex parent = parentRow >= 0 ? model_->index(parentRow, 0) : QModelIndex();
    QVERIFY(model_->dropMimeData(data.get(), Qt::MoveAction, row, 0, parent));
    QCOMPARE(titles(), expected);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!model_->removeRows(0, 2));  // what a view does after a move
    QCOMPARE(titles(), expected);

    // A copy from the playlist itself inserts library tracks by id, like any drop.
    model_->clear();
    model_->insertTrackById(ids_[0], -1);
    std::unique_ptr<QMimeData> copy(model_->mimeData({model_->index(0, 0)}));
    QVERIFY(model_->dropMimeData(copy.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    QCOMPARE(titles(), QString("L0 L0"));
}

void PlaylistModelTest::outOfRangeAccessorsGiveEmptyRecords() {
    fill({"A"});
    for (const int row : {-1, 1, 50}) {
        QCOMPARE(model_->trackAt(row).id, 0);
        QVERIFY(model_->trackAt(row).title.empty());
        QVERIFY(model_->filePathAt(row).isEmpty());
    }
}

namespace {

// The ways a batch of library tracks enters the model holding only the
// queue's fields.
enum class Batch { Drop, Paths, QueueFields };

void addBatch(PlaylistModel& model, MediaLibrary& library, Batch batch, const std::vector<int64_t>& ids) {
    switch (batch) {
        case Batch::Drop: {
            QByteArray bytes;
            for (const int64_t id : ids) bytes += QByteArray::number(id) + '\n';
            model.dropMimeData(payload(bytes).get(), Qt::CopyAction, -1, -1, QModelIndex());
            break;
        }
        case Batch::Paths: {
            std::vector<std::string> paths;
            for (const int64_t id : ids) paths.push_back(library.trackById(id).file_path);
            model.setTracksFromPaths(paths);
            break;
        }
        case Batch::QueueFields:
            model.appendQueueFields(library.queueFieldsByIds(ids));
            break;
    }
}

}  // namespace

void PlaylistModelTest::batchRowsAreWholeThroughTrackAt_data() {
    QTest::addColumn<int>("batch");
    QTest::newRow("drop of ids") << int(Batch::Drop);
    QTest::newRow("list of paths") << int(Batch::Paths);
    QTest::newRow("queue fields appended") << int(Batch::QueueFields);
}

// A batch row holds the queue's fields until someone asks for the track;
// then it is the library's whole record, whatever moved in between, and the
// queue's own readers never force that.
void PlaylistModelTest::batchRowsAreWholeThroughTrackAt() {
    QFETCH(int, batch);
    for (const int64_t id : {ids_[1], ids_[2]}) {
        auto tags = makeTags(library_->trackById(id).file_path, "Whole " + std::to_string(id), "Band", "Album", "Jazz");
        tags.year = 1999;
        tags.lyrics = "la la";
        tags.bpm = 120;
        tags.duration_ms = 1000 * id;
        library_->updateTrackTags(id, tags);
        library_->setTrackRating(id, 4);
    }
    addBatch(*model_, *library_, Batch(batch), {ids_[1], ids_[2]});
    QCOMPARE(model_->rowCount(), 2);
    QVERIFY(model_->isIncomplete(0) && model_->isIncomplete(1));
    // The queue's readers see its fields and leave the rows as they are.
    QCOMPARE(model_->data(model_->index(1, 1)).toString(), QString("Whole %1").arg(ids_[2]));
    QCOMPARE(model_->trackIdAt(1), ids_[2]);
    QCOMPARE(model_->queueFieldsAt(0).album, std::string("Album"));
    QVERIFY(model_->queueFieldsAt(0).genre.empty());
    QVERIFY(!model_->filePathAt(0).isEmpty());
    std::unique_ptr<QMimeData> drag(model_->mimeData({model_->index(0, 1)}));
    QVERIFY(model_->isIncomplete(0) && model_->isIncomplete(1));

    // The mark travels with its row.
    model_->moveRow(1, 0);
    QVERIFY(model_->isIncomplete(0));
    // Re-tagged after the batch: the record handed out is the library's, and
    // the view hears of the new title.
    auto retagged = makeTags(library_->trackById(ids_[2]).file_path, "Retitled", "Band", "Album", "Jazz");
    retagged.year = 2001;
    retagged.lyrics = "la la";
    library_->updateTrackTags(ids_[2], retagged);
    QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
    const TrackRecord& first = model_->trackAt(0);
    QCOMPARE(first.id, ids_[2]);
    QCOMPARE(first.genre, std::string("Jazz"));
    QCOMPARE(first.year, 2001);
    QCOMPARE(first.lyrics, std::string("la la"));
    QCOMPARE(first.rating, 4);
    QCOMPARE(first.format, library_->trackById(ids_[2]).format);
    QVERIFY(!model_->isIncomplete(0));
    QVERIFY(model_->isIncomplete(1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model_->data(model_->index(0, 1)).toString(), QString("Retitled"));

    const TrackRecord& second = model_->trackAt(1);
    QCOMPARE(second.genre, std::string("Jazz"));
    QCOMPARE(second.year, 1999);
    QCOMPARE(second.bpm, 120.0f);
    QCOMPARE(second.rating, 4);
    QCOMPARE(changed.count(), 1);  // nothing shown changed
}

// The track leaves the library before its row is completed: the row keeps
// what it holds and is not asked again.
void PlaylistModelTest::batchRowOfDeletedTrackKeepsItsFields() {
    addBatch(*model_, *library_, Batch::QueueFields, {ids_[3], ids_[4]});
    library_->deleteTrack(ids_[3]);
    const TrackRecord& kept = model_->trackAt(0);
    QCOMPARE(kept.id, ids_[3]);
    QCOMPARE(kept.title, std::string("L3"));
    QCOMPARE(kept.file_path, std::string("/lib/3.mp3"));
    QCOMPARE(kept.duration_ms, int64_t(62 * 60000 + 5000));
    QVERIFY(!model_->isIncomplete(0));
    QCOMPARE(model_->trackAt(1).title, std::string("L4"));
    QCOMPARE(titles(), QString("L3 L4"));
}

QLN_TEST_MAIN(PlaylistModelTest)
#include "PlaylistModelTest.moc"
