// The scanner, the worker pool and the GUI share one connection: operations
// from several threads at once must neither corrupt the file nor mix up the
// row ids they return, and a write made outside a batch is committed when its
// call returns, never held in another thread's batch.
#include <atomic>
#include <thread>
#include <vector>

#include "LibraryFixtures.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using qln::MediaLibrary;
using qln::test::makeTags;
using qln::test::RawDb;
using qln::test::TestEnvironment;

class MediaLibraryThreadsTest : public QObject {
    Q_OBJECT
private slots:
    void concurrentWritersAndReaders();
};

void MediaLibraryThreadsTest::concurrentWritersAndReaders() {
    const QString path = TestEnvironment::makeDir("threads") + "/library.db";
    MediaLibrary lib(path.toStdString());
    QVERIFY(lib.open());
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 300;
    std::atomic<int> wrongIds{0};
    std::atomic<int> uncommitted{0};
    std::atomic<bool> writing{true};

    // Writer 0 groups its rows with begin/commit, the others with scoped
    // batches.
    auto writeBatch = [&](int w, int first) {
        for (int i = first; i < first + 100; ++i) {
            const std::string file = "/w" + std::to_string(w) + "/" + std::to_string(i);
            const int64_t id = lib.addTrack(makeTags(file, "writer " + std::to_string(w)));
            // The id handed back is the one of this very insert.
            if (id <= 0 || lib.trackById(id).file_path != file) ++wrongIds;
            lib.setTrackRating(id, i % 6);
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int first = 0; first < kPerWriter; first += 100) {
                if (w == 0) {
                    lib.beginTransaction();
                    writeBatch(w, first);
                    lib.commitTransaction();
                } else {
                    qln::LibraryTransaction batch(lib);
                    writeBatch(w, first);
                }
            }
        });
    }
    std::thread reader([&] {
        RawDb other(path);  // a second connection sees only what is committed
        for (int beat = 0; writing; ++beat) {
            lib.searchTracks("writer", 50);
            lib.allTracks("artist, album, track_number");
            lib.setSetting("reader/heartbeat", std::to_string(beat));
            if (other.scalar("SELECT value FROM app_settings WHERE key = 'reader/heartbeat'") != QString::number(beat))
                ++uncommitted;
            lib.getSetting("reader/heartbeat", "");
        }
    });
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();

    QCOMPARE(wrongIds.load(), 0);
    QCOMPARE(uncommitted.load(), 0);
    QCOMPARE(lib.transactionDepth(), 0);
    QCOMPARE(lib.trackCount(), kWriters * kPerWriter);
    QCOMPARE(lib.searchTracks("writer", 10000).size(), size_t(kWriters * kPerWriter));
    RawDb raw(path);
    QCOMPARE(raw.number("SELECT count(*) FROM tracks"), qint64(kWriters * kPerWriter));  // all committed
    QCOMPARE(raw.scalar("PRAGMA integrity_check"), QString("ok"));
    QVERIFY2(raw.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"), qPrintable(raw.lastError()));
}

QLN_TEST_MAIN(MediaLibraryThreadsTest)
#include "MediaLibraryThreadsTest.moc"
