// PlaylistQueue over a real PlaylistModel: order, repeat modes, history,
// shuffle with a fixed seed, and how the queue follows edits of the play
// list so that "next" plays the track the user expects.
#include <QSignalSpy>

#include <algorithm>
#include <memory>

#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "support/TestMain.h"

using qln::PlaylistModel;
using qln::PlaylistQueue;
using qln::TrackRecord;

namespace {

TrackRecord bare(int n) {
    TrackRecord t;
    t.file_path = "/t/" + std::to_string(n) + ".mp3";
    t.title = std::to_string(n);
    return t;
}

// The track number a path names ("/t/7.mp3" -> 7), -1 for an empty path.
int trackOf(const QString& path) {
    return path.isEmpty() ? -1 : path.section('/', -1).section('.', 0, 0).toInt();
}

bool isPermutation(QList<int> order, int n) {
    std::sort(order.begin(), order.end());
    for (int i = 0; i < n; ++i) {
        if (order.value(i, -1) != i) return false;
    }
    return order.size() == n;
}

}  // namespace

class PlaylistQueueTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void nothingToPlay();
    void repeatOffAndAll_data();
    void repeatOffAndAll();
    void repeatOne();
    void previousAndHistory();
    void historyKeepsTheLast100();
    void jumpTo();
    void signalsOnModeAndModelChanges();
    void shuffleKeepsTheCurrentTrack();
    void shuffleIsSeededAndRepeatAllDrawsANewCycle();
    void shuffleOffContinuesAfterThePlayingTrack();
    void editsKeepTheCurrentTrack_data();
    void editsKeepTheCurrentTrack();
    void removingThePlayingRowPlaysItsFollower_data();
    void removingThePlayingRowPlaysItsFollower();
    void aNewPlaylistStartsFromItsBeginning();
    void previousAfterAReshuffleGivesThePlayedTrack();
    void batchAppendPlaysLikeOneByOne_data();
    void batchAppendPlaysLikeOneByOne();

private:
    void fill(int n);
    int current() const { return trackOf(queue_->currentPath()); }

    std::unique_ptr<PlaylistModel> model_;
    std::unique_ptr<PlaylistQueue> queue_;
};

void PlaylistQueueTest::init() {
    queue_ = std::make_unique<PlaylistQueue>();
    model_ = std::make_unique<PlaylistModel>(nullptr);
    queue_->setRandomSeed(1234);
}

void PlaylistQueueTest::fill(int n) {
    for (int i = 0; i < n; ++i) model_->appendTrack(bare(i));
    queue_->setModel(model_.get());
}

void PlaylistQueueTest::nothingToPlay() {
    QVERIFY(queue_->next().isEmpty());
    QVERIFY(queue_->previous().isEmpty());
    QVERIFY(queue_->jumpTo(0).isEmpty());
    queue_->setModel(model_.get());
    QVERIFY(queue_->next().isEmpty());
    QCOMPARE(queue_->position(), -1);
    QVERIFY(queue_->history().isEmpty());
}

void PlaylistQueueTest::repeatOffAndAll_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("sixth");
    QTest::newRow("off: nothing after the last") << int(qln::RepeatOff) << -1;
    QTest::newRow("all: the first again") << int(qln::RepeatAll) << 0;
}

void PlaylistQueueTest::repeatOffAndAll() {
    QFETCH(int, mode);
    QFETCH(int, sixth);
    fill(5);
    queue_->setRepeatMode(qln::RepeatMode(mode));
    for (int i = 0; i < 5; ++i) QCOMPARE(trackOf(queue_->next()), i);
    QCOMPARE(trackOf(queue_->next()), sixth);
    QCOMPARE(queue_->position(), sixth);
    QCOMPARE(queue_->history(), (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(trackOf(queue_->next()), sixth + 1);
}

void PlaylistQueueTest::repeatOne() {
    fill(5);
    queue_->setRepeatMode(qln::RepeatOne);
    QVERIFY(queue_->next().isEmpty());  // nothing current yet
    QCOMPARE(trackOf(queue_->jumpTo(2)), 2);
    for (int i = 0; i < 3; ++i) QCOMPARE(trackOf(queue_->next()), 2);
    QVERIFY(queue_->history().isEmpty());
}

void PlaylistQueueTest::previousAndHistory() {
    fill(5);
    QVERIFY(queue_->previous().isEmpty());  // position -1, no history
    QCOMPARE(queue_->position(), -1);
    queue_->next();
    QVERIFY(queue_->previous().isEmpty());  // position 0, no history
    QCOMPARE(queue_->position(), 0);
    queue_->next();
    queue_->next();
    QCOMPARE(trackOf(queue_->previous()), 1);
    QCOMPARE(trackOf(queue_->previous()), 0);
    QCOMPARE(queue_->history(), QList<int>());
    QCOMPARE(trackOf(queue_->next()), 1);  // going back does not grow the history
    QCOMPARE(queue_->history(), QList<int>{0});
}

void PlaylistQueueTest::historyKeepsTheLast100() {
    fill(200);
    for (int i = 0; i < 150; ++i) queue_->next();
    QList<int> expected;
    for (int i = 49; i < 149; ++i) expected << i;
    QCOMPARE(queue_->history(), expected);
}

void PlaylistQueueTest::jumpTo() {
    fill(5);
    QVERIFY(queue_->jumpTo(5).isEmpty());
    QVERIFY(queue_->jumpTo(-1).isEmpty());
    QCOMPARE(trackOf(queue_->jumpTo(3)), 3);
    QVERIFY(queue_->history().isEmpty());  // nothing was current before
    QVERIFY(queue_->jumpTo(7).isEmpty());
    QCOMPARE(trackOf(queue_->jumpTo(1)), 1);
    QCOMPARE(queue_->history(), QList<int>{3});
    QCOMPARE(trackOf(queue_->next()), 2);
}

void PlaylistQueueTest::signalsOnModeAndModelChanges() {
    QSignalSpy modes(queue_.get(), &PlaylistQueue::modeChanged);
    QSignalSpy changes(queue_.get(), &PlaylistQueue::queueChanged);
    queue_->setModel(model_.get());
    QCOMPARE(modes.count() + changes.count(), 0);
    queue_->setRepeatMode(qln::RepeatOff);  // unchanged still signals
    queue_->setShuffle(false);
    QCOMPARE(modes.count(), 2);
    model_->appendTrack(bare(0));
    QCOMPARE(changes.count(), 1);
    PlaylistModel other(nullptr);
    queue_->setModel(&other);
    model_->appendTrack(bare(1));  // the old model is no longer followed
    QCOMPARE(changes.count(), 1);
}

// Turning shuffle on keeps the playing track where it is; the rest of the
// order is drawn anew; every order is a permutation of the rows.
void PlaylistQueueTest::shuffleKeepsTheCurrentTrack() {
    model_->appendTrack(bare(0));
    queue_->setModel(model_.get());
    queue_->setShuffle(true);
    QCOMPARE(queue_->order(), QList<int>{0});

    model_->clear();
    fill(10);
    queue_->setShuffle(false);
    queue_->jumpTo(3);
    queue_->setShuffle(true);
    QCOMPARE(queue_->position(), 3);
    QCOMPARE(queue_->order().at(3), 3);
    QVERIFY(isPermutation(queue_->order(), 10));
    QVERIFY(queue_->order() != (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(trackOf(queue_->next()), queue_->order().at(4));

    // Appending reshuffles everything but keeps the playing row in place.
    QSignalSpy changes(queue_.get(), &PlaylistQueue::queueChanged);
    const int playing = current();
    const int position = queue_->position();
    model_->appendTrack(bare(10));
    QCOMPARE(changes.count(), 1);
    QVERIFY(isPermutation(queue_->order(), 11));
    QCOMPARE(queue_->position(), position);
    QCOMPARE(current(), playing);
}

void PlaylistQueueTest::shuffleIsSeededAndRepeatAllDrawsANewCycle() {
    fill(20);
    PlaylistQueue again;
    again.setRandomSeed(1234);
    again.setModel(model_.get());
    queue_->setShuffle(true);
    again.setShuffle(true);
    QCOMPARE(again.order(), queue_->order());
    PlaylistQueue other;
    other.setRandomSeed(99);
    other.setModel(model_.get());
    other.setShuffle(true);
    QVERIFY(other.order() != queue_->order());

    queue_->setRepeatMode(qln::RepeatAll);
    QList<int> played;
    for (int i = 0; i < 20; ++i) played << trackOf(queue_->next());
    QVERIFY(isPermutation(played, 20));
    const QList<int> firstCycle = queue_->order();
    QCOMPARE(trackOf(queue_->next()), firstCycle.at(0));  // the new cycle keeps its first track
    QVERIFY(isPermutation(queue_->order(), 20));
    QVERIFY(queue_->order() != firstCycle);
}

// Turning shuffle off continues in list order after the track that plays.
void PlaylistQueueTest::shuffleOffContinuesAfterThePlayingTrack() {
    fill(10);
    queue_->setShuffle(true);
    for (int i = 0; i < 6; ++i) queue_->next();
    const int playing = current();
    queue_->setShuffle(false);
    QCOMPARE(current(), playing);
    QCOMPARE(trackOf(queue_->next()), playing + 1 < 10 ? playing + 1 : -1);
}

// Rows inserted, removed or moved around the playing one leave it current:
// the next track is the one after it in the edited list.
void PlaylistQueueTest::editsKeepTheCurrentTrack_data() {
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<QString>("edit");
    for (const bool shuffle : {false, true}) {
        for (const char* edit : {"remove before", "remove after", "append and move to top", "move before to after",
                                 "move playing to top", "drag rows across"}) {
            QTest::addRow("%s%s", edit, shuffle ? ", shuffled" : "") << shuffle << QString(edit);
        }
    }
}

void PlaylistQueueTest::editsKeepTheCurrentTrack() {
    QFETCH(bool, shuffle);
    QFETCH(QString, edit);
    fill(8);
    queue_->setShuffle(shuffle);
    queue_->jumpTo(4);
    const int playing = current();
    const int row = queue_->order().at(queue_->position());
    if (edit == "remove before") model_->removeRow(row - 2);
    if (edit == "remove after") model_->removeRow(row + 1);
    if (edit == "append and move to top") {
        model_->appendTrack(bare(50));
        model_->moveRow(8, 0);
    }
    if (edit == "move before to after") model_->moveRow(0, 7);
    if (edit == "move playing to top") model_->moveRow(row, 0);
    if (edit == "drag rows across") {
        std::unique_ptr<QMimeData> data(model_->mimeData({model_->index(0, 0), model_->index(row, 0)}));
        QVERIFY(model_->dropMimeData(data.get(), Qt::MoveAction, 7, 0, QModelIndex()));
    }
    QCOMPARE(current(), playing);
    const int newRow = queue_->order().at(queue_->position());
    QCOMPARE(trackOf(model_->filePathAt(newRow)), playing);
    if (!shuffle) QCOMPARE(trackOf(queue_->next()), trackOf(model_->filePathAt(newRow + 1)));
    QVERIFY(isPermutation(queue_->order(), model_->rowCount()));
}

void PlaylistQueueTest::removingThePlayingRowPlaysItsFollower_data() {
    QTest::addColumn<int>("playing");
    QTest::newRow("middle") << 2;
    QTest::newRow("first") << 0;
}

void PlaylistQueueTest::removingThePlayingRowPlaysItsFollower() {
    QFETCH(int, playing);
    fill(5);
    queue_->jumpTo(playing);
    model_->removeRow(playing);
    QCOMPARE(trackOf(queue_->next()), playing + 1);
}

// A whole new play list (the window clears or replaces the rows, then attaches
// the model again) starts at its first track, with no history of the old one.
void PlaylistQueueTest::aNewPlaylistStartsFromItsBeginning() {
    fill(5);
    queue_->next();
    queue_->next();
    queue_->next();
    model_->setTracksFromPaths({"/t/10.mp3", "/t/11.mp3", "/t/12.mp3", "/t/13.mp3"});
    queue_->setModel(model_.get());
    QCOMPARE(queue_->position(), -1);
    QVERIFY(queue_->history().isEmpty());
    QCOMPARE(trackOf(queue_->next()), 10);
    QVERIFY(queue_->previous().isEmpty());

    model_->clear();
    for (int i = 20; i < 23; ++i) model_->appendTrack(bare(i));
    queue_->setModel(model_.get());
    QCOMPARE(trackOf(queue_->next()), 20);
    model_->appendTrack(bare(23));
    QCOMPARE(queue_->order(), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(trackOf(queue_->next()), 21);
}

void PlaylistQueueTest::previousAfterAReshuffleGivesThePlayedTrack() {
    fill(10);
    queue_->setShuffle(true);
    const int first = trackOf(queue_->next());
    queue_->next();
    model_->appendTrack(bare(10));  // reshuffles
    QCOMPARE(trackOf(queue_->previous()), first);
}

// Appending many tracks in one call leaves the queue where appending them one
// at a time would: the same order without shuffle, and with shuffle a fresh
// permutation that keeps the playing track, drawn once for the whole batch.
void PlaylistQueueTest::batchAppendPlaysLikeOneByOne_data() {
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<int>("playing");  // a row of the first five, -1 for none
    for (const bool shuffle : {false, true}) {
        for (const int playing : {-1, 0, 3}) {
            QTest::addRow("%s, playing row %d", shuffle ? "shuffled" : "in order", playing) << shuffle << playing;
        }
    }
}

void PlaylistQueueTest::batchAppendPlaysLikeOneByOne() {
    QFETCH(bool, shuffle);
    QFETCH(int, playing);
    constexpr int kBefore = 5;
    constexpr int kAdded = 40;
    PlaylistModel singleModel(nullptr);
    PlaylistQueue single;
    single.setRandomSeed(1234);
    for (PlaylistModel* model : {model_.get(), &singleModel}) {
        for (int i = 0; i < kBefore; ++i) model->appendTrack(bare(i));
    }
    for (PlaylistQueue* queue : {queue_.get(), &single}) {
        queue->setModel(queue == &single ? &singleModel : model_.get());
        queue->setShuffle(shuffle);
        if (playing >= 0) queue->jumpTo(playing);
        queue->next();  // the history holds the jumped-to row
    }
    const int position = queue_->position();
    const int current = this->current();
    QCOMPARE(trackOf(single.currentPath()), current);

    QSignalSpy changes(queue_.get(), &PlaylistQueue::queueChanged);
    std::vector<TrackRecord> batch;
    for (int i = kBefore; i < kBefore + kAdded; ++i) {
        batch.push_back(bare(i));
        singleModel.appendTrack(bare(i));
    }
    model_->appendTracks(std::move(batch));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(model_->rowCount(), kBefore + kAdded);
    QVERIFY(isPermutation(queue_->order(), kBefore + kAdded));
    QCOMPARE(queue_->position(), position);
    QCOMPARE(this->current(), current);
    QCOMPARE(queue_->history(), single.history());
    if (!shuffle) QCOMPARE(queue_->order(), single.order());

    // From here each queue plays every track it has not played yet exactly
    // once, then stops; in order, both play the same tracks.
    QList<int> rest;
    QList<int> singleRest;
    for (QString path = queue_->next(); !path.isEmpty(); path = queue_->next()) rest << trackOf(path);
    for (QString path = single.next(); !path.isEmpty(); path = single.next()) singleRest << trackOf(path);
    QCOMPARE(rest.size(), kBefore + kAdded - 1 - position);
    QVERIFY(!rest.contains(current));
    QList<int> before;
    for (int i = 0; i <= position; ++i) before << queue_->order().at(i);
    QVERIFY(isPermutation(before + rest, kBefore + kAdded));
    if (!shuffle) QCOMPARE(rest, singleRest);
}

QLN_TEST_MAIN(PlaylistQueueTest)
#include "PlaylistQueueTest.moc"
