// Settings rows on a file-backed library.
//   build/bench/ui/bench_settings [--benchmark_filter=...]
// Each save is measured against its reference on the same file: one
// transaction with one prepared INSERT OR REPLACE bound once per row,
// through the SQLite C API on a connection of its own.
//   BM_DspSave          the 97 "dsp/..." rows           vs BM_Reference/97
//   BM_PreferencesRows  Apply's 36 rows (the mirror file failing at once)
//                                                       vs BM_Reference/36
//   BM_PreferencesApply Apply whole: 36 rows, then player_state.yaml
//   BM_PlayerStateFileOnApply  the mirror file alone (replaced and synced)
//   BM_LoadAppSettings  the window's loadAppSettings on its own library.db
//                       (device, the 11 AutoDJ rows, the 97 DSP rows)
//                                                       vs BM_LoadReference
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/DspChain.h"
#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "ui/DspSettings.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStateFile.h"
#include "ui/PreferencesDialog.h"

namespace {

using qln::bench::scratchDir;
using qln::bench::useScratchAppDirectory;

std::string libraryPath(const char* name) {
    return scratchDir() + "/" + name + ".db";
}

// The keys and texts one save writes, as the library ends up holding them.
std::vector<std::pair<std::string, std::string>> rowsOf(qln::MediaLibrary& lib, const char* prefix) {
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(lib.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, value FROM app_settings WHERE key LIKE ? ORDER BY rowid", -1, &st, nullptr);
    const std::string like = std::string(prefix) + "%";
    sqlite3_bind_text(st, 1, like.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::unique_ptr<qln::MediaLibrary> openLibrary(const char* name) {
    auto lib = std::make_unique<qln::MediaLibrary>(libraryPath(name));
    if (!lib->open()) return nullptr;
    return lib;
}

void BM_DspSave(benchmark::State& state) {
    auto lib = openLibrary("dsp");
    DspChain chain;
    chain.applyConfig(DspConfig{});
    for (auto _ : state) qln::DspSettings::save(*lib, chain);
    state.SetItemsProcessed(state.iterations() * 97);
}
BENCHMARK(BM_DspSave)->Unit(benchmark::kMicrosecond);

// Apply as the user presses it: the 36 rows in one transaction, then the
// mirror file; and the mirror file alone, so that the rows' share is the
// difference.
void BM_PreferencesApply(benchmark::State& state) {
    auto lib = openLibrary("prefs");
    qln::PreferencesDialog dialog(lib.get(), nullptr);
    auto* apply = dialog.findChild<QPushButton*>("applyButton");
    for (auto _ : state) apply->click();
    state.SetItemsProcessed(state.iterations() * 36);
}
BENCHMARK(BM_PreferencesApply)->Unit(benchmark::kMicrosecond);

// Apply with the mirror file failing at once (the application directory
// is a file): the 36 rows alone.
void BM_PreferencesRows(benchmark::State& state) {
    auto lib = openLibrary("prefs");
    qln::PreferencesDialog dialog(lib.get(), nullptr);
    auto* apply = dialog.findChild<QPushButton*>("applyButton");
    const QByteArray home = qgetenv("QUILLON_HOME");
    const std::string blocker = scratchDir() + "/not-a-folder";
    FILE* f = fopen(blocker.c_str(), "w");
    if (f) fclose(f);
    qputenv("QUILLON_HOME", QByteArray::fromStdString(blocker));
    for (auto _ : state) apply->click();
    qputenv("QUILLON_HOME", home);
    state.SetItemsProcessed(state.iterations() * 36);
}
BENCHMARK(BM_PreferencesRows)->Unit(benchmark::kMicrosecond);

void BM_PlayerStateFileOnApply(benchmark::State& state) {
    auto lib = openLibrary("prefs");
    const QString path = qln::PlayerStateFile::defaultPath();
    for (auto _ : state) qln::PlayerStateFile::save(lib.get(), path, qln::PlayerStateFile::Variant::OnApply);
}
BENCHMARK(BM_PlayerStateFileOnApply)->Unit(benchmark::kMicrosecond);

// One transaction, one prepared statement bound per row, on the file a save
// above wrote (same rows, same texts).
void BM_Reference(benchmark::State& state) {
    const bool dsp = state.range(0) == 97;
    auto lib = openLibrary(dsp ? "dsp" : "prefs");
    const auto rows = rowsOf(*lib, dsp ? "dsp/" : "");
    lib.reset();
    sqlite3* db = nullptr;
    sqlite3_open_v2(libraryPath(dsp ? "dsp" : "prefs").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The library's own settings for the file: write-ahead log, synced at
    // checkpoints.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", -1, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& [key, value] : rows) {
            sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, value.data(), int(value.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (rows.size() != size_t(state.range(0))) state.SkipWithError("the save above wrote another number of rows");
    state.SetItemsProcessed(state.iterations() * int64_t(rows.size()));
}
BENCHMARK(BM_Reference)->Arg(97)->Arg(36)->Unit(benchmark::kMicrosecond);

// The keys loadAppSettings reads, as the window's library.db holds them.
const char* const kAutoDjKeys[] = {"autodj/queue_depth",       "autodj/min_weight",      "autodj/history_depth",
                                   "autodj/artist_separation", "autodj/title_sep_hours", "autodj/rating_wt",
                                   "autodj/bpm_flow",          "autodj/bpm_delta_pct",   "autodj/genre_rot",
                                   "autodj/energy_flow",       "autodj/crossfade"};

qln::PlayerEngine& engine() {
    static qln::PlayerEngine e;
    return e;
}

// The window on scratch/library.db, every row loadAppSettings reads stored
// first (the stored device is the engine's own, so no switch is timed).
qln::MainWindow& window() {
    static qln::MainWindow* w = [] {
        {
            auto lib = openLibrary("library");
            DspChain chain;
            chain.applyConfig(DspConfig{});
            qln::DspSettings::save(*lib, chain);
            for (const char* key : kAutoDjKeys) lib->setSettingInt(key, lib->getSettingInt(key, 1));
            lib->setSettingInt("audio/device_index", engine().deviceIndex());
        }
        return new qln::MainWindow(&engine());
    }();
    return *w;
}

void BM_LoadAppSettings(benchmark::State& state) {
    qln::MainWindow& w = window();
    for (auto _ : state) {
        w.loadAppSettings();
        // The theme it queues runs outside the measured reads.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadAppSettings)->Unit(benchmark::kMicrosecond);

// The same rows read through one prepared statement bound per key, on a
// connection of its own to the same file.
void BM_LoadReference(benchmark::State& state) {
    window();
    std::vector<std::string> keys{"audio/device_index"};
    for (const char* key : kAutoDjKeys) keys.emplace_back(key);
    {
        auto lib = openLibrary("library");
        for (const auto& row : rowsOf(*lib, "dsp/")) keys.push_back(row.first);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(libraryPath("library").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM app_settings WHERE key = ?", -1, &select, nullptr);
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string& key : keys) {
            sqlite3_bind_text(select, 1, key.data(), int(key.size()), SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
                ++found;
            }
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (found != keys.size()) state.SkipWithError("a row loadAppSettings reads is missing");
    state.counters["rows"] = double(keys.size());
}
BENCHMARK(BM_LoadReference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
