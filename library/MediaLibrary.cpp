#include "library/MediaLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "library/LibrarySchema.h"
#include "library/SqlStatement.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

// How long a statement waits for another process's lock before giving up.
constexpr int kBusyTimeoutMs = 2000;

// A transaction opened with beginTransaction whose thread has not used the
// library for this long is taken to be abandoned (a missed commit, a thread
// that ended or hangs): the next thread that needs the library commits it
// rather than wait for ever or write into it.
constexpr std::chrono::milliseconds kAbandonedAfter(2000);

}  // namespace

MediaLibrary::MediaLibrary(const std::string& path, QObject* parent) : QObject(parent), path_(path) {}

MediaLibrary::~MediaLibrary() {
    stopWorker();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Writes made inside a transaction nobody committed (a batch cut short by
    // the exit) are kept rather than rolled back by the close.
    if (db_ && !sqlite3_get_autocommit(db_)) exec("COMMIT;", "COMMIT failed");
    closeConnection();
}

std::string MediaLibrary::defaultPath() {
    return AppPaths::file(QStringLiteral("library.db")).toStdString();
}

bool MediaLibrary::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return db_ != nullptr;
}

std::string MediaLibrary::lastError() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastError_;
}

bool MediaLibrary::open() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_) return true;
    lastError_.clear();
    return openConnection();
}

bool MediaLibrary::openForReading() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_) return true;
    lastError_.clear();
    const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        failOpen("Cannot read " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // Only a library that open() has already made can be read this way.
    sqlite3_stmt* probe = nullptr;
    int prc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='tracks'", -1, &probe,
                                 nullptr);
    if (prc == SQLITE_OK) prc = sqlite3_step(probe);
    const std::string message = prc == SQLITE_DONE ? std::string("no tracks table") : sqlite3_errmsg(db_);
    sqlite3_finalize(probe);
    if (prc != SQLITE_ROW) {
        failOpen("Cannot read " + path_ + ": " + message);
        return false;
    }
    return true;
}

void MediaLibrary::failOpen(const std::string& message) {
    lastError_ = message;
    std::fprintf(stderr, "[MediaLibrary] %s\n", message.c_str());
    closeConnection();
}

void MediaLibrary::closeConnection() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    transactionDepth_ = 0;
    transactionOwner_ = std::thread::id();
    transactionEnded_.notify_all();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
        ++tracksVersion_;
    }
}

bool MediaLibrary::openConnection() {
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());

    // Every use of the connection and of its statements holds mutex_, so
    // SQLite's own per-call locking (serialized mode) would only add a lock
    // round-trip to each column read.
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        std::fprintf(stderr, "[MediaLibrary] sqlite3_open failed: %s\n", message.c_str());
        lastError_ = "sqlite3_open failed: " + message;
        closeConnection();
        return false;
    }
    // SQLite silently falls back to read-only when it cannot write the file;
    // every later write would then fail one by one, so refuse the file here.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        failOpen("Cannot open " + path_ + ": the file is read-only; the library needs to write to it");
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Every track row written through this connection, whichever statement
    // or thread wrote it, moves tracksVersion(); so does a rollback, which
    // can take back rows a reader has already seen. Both run inside a step,
    // under mutex_.
    ++tracksVersion_;
    dataVersion_ = -1;
    sqlite3_update_hook(
        db_,
        [](void* self, int, const char* database, const char* table, sqlite3_int64) {
            auto* library = static_cast<MediaLibrary*>(self);
            if (!library->countingPlay_ && std::strcmp(table, "tracks") == 0 && std::strcmp(database, "main") == 0)
                ++library->tracksVersion_;
        },
        this);
    sqlite3_rollback_hook(
        db_, [](void* self) { ++static_cast<MediaLibrary*>(self)->tracksVersion_; }, this);
    sqlite3_extended_result_codes(db_, 1);

    // Reading the schema is the first access to the file: a file that is not
    // a database, is damaged or is held exclusively by another process shows
    // here, before anything has been written to it.
    {
        sqlite3_stmt* probe = nullptr;
        int prc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
        if (prc == SQLITE_OK) prc = sqlite3_step(probe);
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_finalize(probe);
        if (prc != SQLITE_ROW) {
            failOpen("Cannot open " + path_ + ": " + message + "; the file was left untouched");
            return false;
        }
    }

    // Room for the hot part of a large library (about 32 MB) so that look-ups
    // by path during a scan are served from memory rather than by reads.
    exec("PRAGMA cache_size=-32768;");
    exec("PRAGMA foreign_keys=ON;");

    // The upgrade runs in the journal mode the file already has: with a
    // rollback journal, a failed upgrade leaves the file byte for byte as it
    // was, which it would not after the switch to WAL (a header change).
    std::string error;
    if (!LibrarySchema::apply(db_, error)) {
        failOpen("Cannot open " + path_ + ": " + error + "; the file was left as it was");
        return false;
    }

    char* walError = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &walError) != SQLITE_OK) {
        const std::string message = walError ? walError : sqlite3_errmsg(db_);
        sqlite3_free(walError);
        failOpen("Cannot open " + path_ + ": " + message);
        return false;
    }
    // WAL with NORMAL sync keeps every commit through a crash of the process;
    // only a power loss can take back the last commits, never the file's
    // integrity.
    exec("PRAGMA synchronous=NORMAL;");
    return true;
}

bool MediaLibrary::exec(const char* sql, const char* errorLabel) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK && errorLabel)
        std::fprintf(stderr, "[MediaLibrary] %s: %s\n", errorLabel, error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

sqlite3_stmt* MediaLibrary::prepare(const std::string& sql) {
    if (!db_) return nullptr;
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

std::unique_lock<std::recursive_mutex> MediaLibrary::acquire() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    // Another thread's open batch is waited for, never written into: a write
    // made here is committed on its own, whatever becomes of that batch.
    while (transactionDepth_ > 0 && transactionOwner_ != self) {
        const auto deadline = transactionLastUse_ + kAbandonedAfter;
        if (transactionEnded_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        if (transactionDepth_ > 0 && transactionOwner_ != self &&
            std::chrono::steady_clock::now() >= transactionLastUse_ + kAbandonedAfter) {
            std::fprintf(stderr, "[MediaLibrary] Committing a transaction that another thread left open\n");
            finishTransaction();
        }
    }
    if (transactionDepth_ > 0) {
        transactionLastUse_ = std::chrono::steady_clock::now();
    } else if (db_ && !sqlite3_get_autocommit(db_)) {
        // A COMMIT that failed (the disk full for a moment) left its batch
        // open; it is retried before anything else is written into it.
        exec("COMMIT;", "COMMIT failed");
    }
    return lock;
}

bool MediaLibrary::enterTransaction() {
    if (!db_) return false;
    if (transactionDepth_ == 0) {
        // A batch whose COMMIT failed is still open in SQLite: it is taken
        // over rather than answered with an error, and committed with this.
        if (sqlite3_get_autocommit(db_) && !exec("BEGIN;", "BEGIN failed")) return false;
        transactionOwner_ = std::this_thread::get_id();
    }
    ++transactionDepth_;
    transactionLastUse_ = std::chrono::steady_clock::now();
    return true;
}

void MediaLibrary::leaveTransaction() {
    if (transactionDepth_ == 0 || transactionOwner_ != std::this_thread::get_id()) return;
    if (--transactionDepth_ == 0) finishTransaction();
}

void MediaLibrary::finishTransaction() {
    transactionDepth_ = 0;
    transactionOwner_ = std::thread::id();
    // SQLite may have ended it already (a failed statement rolled it back).
    // A failed COMMIT leaves it open, to be retried by the next operation.
    if (db_ && !sqlite3_get_autocommit(db_)) exec("COMMIT;", "COMMIT failed");
    transactionEnded_.notify_all();
}

void MediaLibrary::beginTransaction() {
    const auto lock = acquire();
    enterTransaction();
}

void MediaLibrary::commitTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    leaveTransaction();
}

int MediaLibrary::transactionDepth() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transactionDepth_;
}

}  // namespace qln
