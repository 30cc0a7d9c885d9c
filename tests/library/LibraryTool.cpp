// A second process for the library tests: imports tracks in committed batches
// (to be killed part-way), writes from two threads (to be killed while one of
// them is in a batch), holds a lock on a library file, or tries to open one
// with the rights it was started with.
//   library_tool import <db> <total> <batch> <pause-us>   prints "committed N" after each commit
//   library_tool batches <db> scoped|calls                 a worker writes batches of 100 rows without end
//                                                          (LibraryTransaction or begin/commit); once two are
//                                                          committed the main thread writes a setting and a
//                                                          play, prints "gui write returned" and waits
//   library_tool abandon <db>                              a worker opens a transaction, writes one row and
//                                                          never commits; then the same main-thread writes
//   library_tool lock <db> exclusive|write                 prints "locked", holds until stdin closes
//   library_tool open <db>                                 prints "opened" or "failed: <why>"
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"

namespace {

int import(const char* path, int total, int batch, int pauseUs) {
    qln::MediaLibrary lib(path);
    if (!lib.open()) {
        std::printf("failed: %s\n", lib.lastError().c_str());
        return 1;
    }
    char name[64];
    for (int done = 0; done < total;) {
        lib.beginTransaction();
        for (int i = 0; i < batch && done < total; ++i, ++done) {
            qln::TrackTags tags;
            std::snprintf(name, sizeof(name), "/music/track%05d.mp3", done);
            tags.file_path = name;
            tags.title = "Imported number " + std::to_string(done);
            tags.artist = "Batch " + std::to_string(done / batch);
            tags.duration_ms = 180000;
            if (lib.addTrack(tags) <= 0) {
                std::printf("failed: insert %d\n", done);
                return 1;
            }
        }
        lib.commitTransaction();
        std::printf("committed %d\n", done);
        std::fflush(stdout);
        if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    return 0;
}

[[noreturn]] void waitToBeKilled() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

qln::TrackTags numbered(const char* prefix, int number) {
    qln::TrackTags tags;
    tags.file_path = std::string(prefix) + std::to_string(number) + ".mp3";
    tags.title = "Row " + std::to_string(number);
    return tags;
}

// What the GUI thread does while the worker is busy: a settings change and a
// counted play, each of which must be on disk once the call returns.
void guiWrites(qln::MediaLibrary& lib) {
    lib.setSetting("gui/volume", "0.8");
    lib.recordTrackPlay(1);
    std::printf("gui write returned\n");
    std::fflush(stdout);
}

int batches(const char* path, bool scoped) {
    qln::MediaLibrary lib(path);
    if (!lib.open() || lib.addTrack(numbered("/gui/", 0)) != 1) return 1;
    std::atomic<int> committed{0};
    std::thread worker([&] {
        for (int row = 0;;) {
            if (!scoped) lib.beginTransaction();
            {
                std::optional<qln::LibraryTransaction> batch;
                if (scoped) batch.emplace(lib);
                for (int i = 0; i < 100; ++i, ++row) {
                    lib.addTrack(numbered("/batch/", row));
                    // Long enough batches that the main thread's writes
                    // arrive while one is open.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            if (!scoped) lib.commitTransaction();
            committed = row;
            std::printf("committed %d\n", row);
            std::fflush(stdout);
            // Reading the next files' tags, outside any batch.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (committed < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guiWrites(lib);
    worker.detach();
    waitToBeKilled();
}

int abandon(const char* path) {
    qln::MediaLibrary lib(path);
    if (!lib.open() || lib.addTrack(numbered("/gui/", 0)) != 1) return 1;
    std::atomic<bool> began{false};
    std::thread worker([&] {
        lib.beginTransaction();
        lib.addTrack(numbered("/abandoned/", 1));
        began = true;
        waitToBeKilled();  // never commits
    });
    while (!began) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guiWrites(lib);
    worker.detach();
    waitToBeKilled();
}

int lock(const char* path, const char* how) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    const char* sql =
        std::strcmp(how, "exclusive") == 0 ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::printf("failed: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), stdin)) {
    }
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

int openOnly(const char* path) {
    qln::MediaLibrary lib(path);
    if (lib.open()) {
        std::printf("opened\n");
        return 0;
    }
    std::printf("failed: %s\n", lib.lastError().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "import") == 0)
        return import(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc == 4 && std::strcmp(argv[1], "batches") == 0) return batches(argv[2], std::strcmp(argv[3], "scoped") == 0);
    if (argc == 3 && std::strcmp(argv[1], "abandon") == 0) return abandon(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "lock") == 0) return lock(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) return openOnly(argv[2]);
    std::fprintf(stderr, "usage: library_tool import|batches|abandon|lock|open ...\n");
    return 2;
}
