// Library database benchmarks on 100,000 made-up tracks.
//   build/bench/library/bench_library [--benchmark_filter=...]
// Each figure comes with its reference: the scanner-style import against a
// bare prepared INSERT through the SQLite C API, and allTracks against the
// sqlite3 program running the same query on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "support/BenchScratch.h"

// Handed to posix_spawnp so that the sqlite3 child gets this process's environment. It has to
// stand outside the anonymous namespace: declared inside, it would name a different variable with
// internal linkage.
extern char** environ;

namespace {

// Also the first argument of BM_BareInsert, where it stands for one transaction around the whole
// import.
constexpr int kTracks = 100000;
constexpr int kBatch = 100;

using Clock = std::chrono::steady_clock;

// Wall time, so waiting for the disk or for a child process counts; the steady clock keeps a
// change of the system time out of the figures.
double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values (2,000 samples: index 1000), and no samples give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using qln::bench::scratchDir;

// Word-like tokens so that the full-text index sees a realistic spread:
// a few very common words, many rare ones.
std::string word(std::mt19937& rng, int vocabulary) {
    static const char* syllables[] = {"ka", "lo", "mi", "ra", "te", "su", "no", "vi", "da", "ne", "po", "ri",
                                      "ga", "le", "mo", "zu", "ha", "ke", "bo", "si", "ta", "ru", "fe", "ni"};
    // The index is written in base 24, lowest digit first, one syllable a digit: 299 is 11 + 12 *
    // 24, so "ri" then "ga" make "riga". Different indexes give different words, and the draw is
    // uniform, so a small vocabulary is what makes its words common.
    const int index = std::uniform_int_distribution<int>(0, vocabulary - 1)(rng);
    std::string out;
    int n = index;
    // The body runs before the test so that index 0 still yields a word, "ka", and not an empty
    // string.
    do {
        out += syllables[n % 24];
        n /= 24;
    } while (n > 0);
    return out;
}

std::vector<qln::TrackTags> makeTracks() {
    static const char* genres[] = {"Rock",    "Pop",    "Jazz",  "Classical", "Hip-Hop", "Electronic", "Folk",  "Blues",
                                   "Country", "Reggae", "Metal", "Soul",      "Funk",    "Ambient",    "Latin", "News"};
    // The fixed seed gives every run the same records, so that figures from different runs can be
    // compared. Adding or reordering a word() call changes all the text drawn after it.
    std::mt19937 rng(20240601);
    std::vector<qln::TrackTags> tracks;
    tracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        qln::TrackTags t;
        const int artist = i / 50;  // 2,000 artists of 50 tracks
        const int album = i / 10;   // 10 tracks an album
        t.artist = "Artist" + std::to_string(artist) + " " + word(rng, 300);
        t.album = word(rng, 2000) + " " + word(rng, 2000) + " " + std::to_string(album);
        t.title = word(rng, 5000) + " " + word(rng, 5000) + " " + word(rng, 500);
        t.genre = genres[artist % 16];
        // The album number and the position in the album together identify i, so no two paths are
        // equal: track 123 lies in an album ending in 12, as number 4. BM_TrackByPath depends on
        // this to have one row per path.
        t.file_path =
            "/home/dj/Music/" + t.artist + "/" + t.album + "/" + std::to_string(i % 10 + 1) + " " + t.title + ".mp3";
        t.format = "mp3";
        t.track_number = i % 10 + 1;
        t.year = 1960 + artist % 60;
        // Spreads the lengths over 120,000 to 359,999 ms. The largest product, 99,999 * 7919, is
        // about 792 million and still fits an int; many more tracks would need a wider type.
        t.duration_ms = 120000 + (i * 7919) % 240000;
        t.bitrate_kbps = 320;
        t.sample_rate = 44100;
        t.channels = 2;
        t.file_size = 5000000 + i;
        t.file_mtime = 1700000000 + i;
        t.bpm = 90.0f + static_cast<float>(i % 60);
        t.comment = "ripped";
        tracks.push_back(std::move(t));
    }
    return tracks;
}

const std::vector<qln::TrackTags>& tracks() {
    // Built on the first call and kept, so the imports and the queries drawn later work from the
    // same records.
    static const std::vector<qln::TrackTags> all = makeTracks();
    return all;
}

std::string freshPath(const char* name) {
    // One counter serves all names, so repeated calls never return the same path within a run:
    // bare1.db, bare2.db, then batches3.db.
    static int counter = 0;
    return scratchDir() + "/" + name + std::to_string(++counter) + ".db";
}

// The scanner's way: each batch of rows written in one scoped transaction.
void importAll(qln::MediaLibrary& lib) {
    const auto& all = tracks();
    for (size_t i = 0; i < all.size(); i += kBatch) {
        // Declared inside the loop so that its scope, and with it the transaction, ends after each
        // batch; moved outside, it would turn the import into a single transaction.
        qln::LibraryTransaction batch(lib);
        // The min keeps a last, shorter batch inside the vector. With 100,000 tracks there are
        // 1,000 full batches and it never cuts.
        for (size_t j = i; j < std::min(all.size(), i + kBatch); ++j) lib.addTrack(all[j]);
    }
}

// One library of 100,000 tracks shared by the read benchmarks.
const std::string& fullLibrary() {
    // The importing MediaLibrary is destroyed before the path is returned, so each read benchmark
    // opens the finished file through its own object. They call this ahead of their loops, which
    // keeps the import out of their samples.
    static const std::string path = [] {
        const std::string p = freshPath("full");
        qln::MediaLibrary lib(p);
        if (!lib.open()) std::abort();
        importAll(lib);
        return p;
    }();
    return path;
}

// Zero means that the reference has not run, for instance because a filter left it out;
// BM_AddTrackInScannerBatches then omits the ratio.
double g_bareRowsPerSecond = 0.0;         // one transaction
double g_bareBatchedRowsPerSecond = 0.0;  // the scanner's batches of 100

// A bare prepared INSERT through the C API into a file with the library's
// schema; state.range(0) rows per transaction.
void BM_BareInsert(benchmark::State& state) {
    const auto& all = tracks();
    const size_t perTransaction = static_cast<size_t>(state.range(0));
    double rate = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = freshPath("bare");
        {
            qln::MediaLibrary schema(path);  // the same schema, indexes and triggers
            if (!schema.open()) std::abort();
        }
        sqlite3* db = nullptr;
        // Without the CREATE flag this opens only the file the library has just made. NOMUTEX
        // drops SQLite's locking on the connection, which is fine while a single thread uses it.
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // The connection settings the library uses, so that the comparison
        // measures the library's own cost and not a different configuration.
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768; PRAGMA foreign_keys=ON;", nullptr,
                     nullptr, nullptr);
        state.ResumeTiming();

        // The rate covers preparing, binding, stepping and committing, but not creating the schema
        // or opening the file.
        const auto start = Clock::now();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO tracks (file_path, title, artist, album, genre, year, track_number, "
                           "duration_ms, bitrate_kbps, sample_rate, channels, file_size, format, bpm, key_sig, "
                           "has_art, album_artist, composer, comment, label, isrc, copyright, encoder, language, "
                           "lyrics, disc_number, compilation, file_mtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        for (size_t row = 0; row < all.size(); ++row) {
            const auto& t = all[row];
            // With 100 rows per transaction, BEGIN comes before rows 0, 100, 200 and COMMIT after
            // rows 99, 199, 299. The COMMIT test also accepts the last row, so that a partial
            // batch would be closed too.
            if (row % perTransaction == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            // SQLite numbers parameters from 1. The binds below must follow the column list of the
            // INSERT exactly, all 28 of them, since only their order ties a value to its column.
            int k = 1;
            auto text = [&](const std::string& s) {
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and that copying is
                // part of the measured cost.
                sqlite3_bind_text(stmt, k++, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            };
            text(t.file_path);
            text(t.title);
            text(t.artist);
            text(t.album);
            text(t.genre);
            sqlite3_bind_int(stmt, k++, t.year);
            sqlite3_bind_int(stmt, k++, t.track_number);
            sqlite3_bind_int64(stmt, k++, t.duration_ms);
            sqlite3_bind_int(stmt, k++, t.bitrate_kbps);
            sqlite3_bind_int(stmt, k++, t.sample_rate);
            sqlite3_bind_int(stmt, k++, t.channels);
            sqlite3_bind_int64(stmt, k++, t.file_size);
            text(t.format);
            sqlite3_bind_double(stmt, k++, t.bpm);
            text(t.key_sig);
            sqlite3_bind_int(stmt, k++, t.has_art);
            text(t.album_artist);
            text(t.composer);
            text(t.comment);
            text(t.label);
            text(t.isrc);
            text(t.copyright);
            text(t.encoder);
            text(t.language);
            text(t.lyrics);
            sqlite3_bind_int(stmt, k++, t.disc_number);
            sqlite3_bind_int(stmt, k++, t.compilation);
            sqlite3_bind_int64(stmt, k++, t.file_mtime);
            sqlite3_step(stmt);
            // A stepped statement must be reset before it can be bound and run again. Reset keeps
            // the old bindings, which does no harm because every row binds all the parameters
            // anew.
            sqlite3_reset(stmt);
            if ((row + 1) % perTransaction == 0 || row + 1 == all.size())
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        // Must come before sqlite3_close, which refuses to close a connection that still has a
        // statement.
        sqlite3_finalize(stmt);
        // Microseconds to seconds: 100,000 rows in 2,000,000 us are 50,000 rows per second.
        rate = all.size() / (microsSince(start) / 1e6);

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    (perTransaction >= all.size() ? g_bareRowsPerSecond : g_bareBatchedRowsPerSecond) = rate;
    state.counters["rows_per_s"] = rate;
}
// One iteration already inserts all 100,000 rows. These are registered ahead of
// BM_AddTrackInScannerBatches because that one divides by the rates they leave behind.
BENCHMARK(BM_BareInsert)->Arg(kTracks)->Arg(kBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddTrackInScannerBatches(benchmark::State& state) {
    double rate = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        qln::MediaLibrary lib(freshPath("batches"));
        if (!lib.open()) std::abort();
        state.ResumeTiming();
        // Started after open(), so that, as in BM_BareInsert, creating the schema is not counted.
        const auto start = Clock::now();
        importAll(lib);
        rate = tracks().size() / (microsSince(start) / 1e6);
        state.PauseTiming();
        if (lib.trackCount() != kTracks) state.SkipWithError("not every track was added");
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = rate;
    // Both ratios are library over bare INSERT, so 0.5 means half the bare speed.
    if (g_bareRowsPerSecond > 0) state.counters["vs_bare_one_txn"] = rate / g_bareRowsPerSecond;
    if (g_bareBatchedRowsPerSecond > 0) state.counters["vs_bare_batched"] = rate / g_bareBatchedRowsPerSecond;
}
BENCHMARK(BM_AddTrackInScannerBatches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTracks(benchmark::State& state) {
    qln::MediaLibrary lib(fullLibrary());
    lib.open();
    // What a user types into the search box: an artist, a title word and its
    // prefix, two words, a genre, a miss.
    std::mt19937 rng(7);
    std::vector<std::string> queries;
    for (int i = 0; i < 40; ++i) {
        const auto& t = tracks()[std::uniform_int_distribution<int>(0, kTracks - 1)(rng)];
        // From the title "kalo riga mi" by "Artist12 ka" come the queries "kalo", "kal",
        // "Artist12" and "kalo riga". A first word of two letters is its own prefix.
        const std::string firstWord = t.title.substr(0, t.title.find(' '));
        queries.push_back(firstWord);
        queries.push_back(firstWord.substr(0, 3));
        queries.push_back(t.artist.substr(0, t.artist.find(' ')));
        queries.push_back(t.title.substr(0, t.title.rfind(' ')));
    }
    queries.push_back("jazz");
    queries.push_back("zzzqqq");
    std::vector<double> times;
    size_t i = 0;
    size_t found = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Walks the 162 queries in a circle: 2,000 iterations make 12 full rounds and 56 queries
        // more.
        found += lib.searchTracks(queries[i++ % queries.size()], 200).size();
        times.push_back(microsSince(start));
    }
    state.counters["median_us"] = median(times);
    // median() sorted only its copy, so the samples are sorted here before the 90th percentile is
    // read, at index 1800 of 2,000.
    std::sort(times.begin(), times.end());
    state.counters["p90_us"] = times[times.size() * 9 / 10];
    state.counters["rows_per_query"] = static_cast<double>(found) / times.size();
}
BENCHMARK(BM_SearchTracks)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TrackByPath(benchmark::State& state) {
    qln::MediaLibrary lib(fullLibrary());
    lib.open();
    std::mt19937 rng(11);
    std::vector<double> times;
    for (auto _ : state) {
        const auto& t = tracks()[std::uniform_int_distribution<int>(0, kTracks - 1)(rng)];
        // Started after the random pick, so median_us holds the lookup alone, while the time the
        // framework reports includes the pick.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(lib.trackByPath(t.file_path));
        times.push_back(microsSince(start));
    }
    state.counters["median_us"] = median(times);
}
BENCHMARK(BM_TrackByPath)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The sqlite3 program running the same statement on the same file, its
// output thrown away; the median of a few runs in microseconds.
double sqliteProgramMicros(const std::string& path, const std::string& sql) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opens /dev/null as the child's standard output: the program still formats and writes
        // every row, but no terminal or pipe slows it.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The pointers refer to the caller's strings, which outlive the call, and the closing
        // nullptr marks the end of the arguments.
        std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-readonly"),
                                   const_cast<char*>(path.c_str()), const_cast<char*>(sql.c_str()), nullptr};
        pid_t pid = 0;
        const auto start = Clock::now();
        // A program that cannot be started gives 0, on which BM_AllTracks leaves out the ratio.
        if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) return 0.0;
        int status = 0;
        // Waits for the child to exit before the clock is read, so a sample includes starting the
        // program and opening the file; it also keeps finished children from lingering as zombies.
        waitpid(pid, &status, 0);
        times.push_back(microsSince(start));
        posix_spawn_file_actions_destroy(&actions);
    }
    return median(times);
}

void BM_AllTracks(benchmark::State& state) {
    qln::MediaLibrary lib(fullLibrary());
    lib.open();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto all = lib.allTracks("artist, album, track_number");
        // Read while the result is still alive, so freeing the 100,000 records is not counted.
        times.push_back(microsSince(start));
        if (all.size() != static_cast<size_t>(kTracks)) state.SkipWithError("wrong row count");
    }
    const double ours = median(times);
    // The ORDER BY must stay the same as the order passed to allTracks above, or the two sides
    // would sort differently.
    const std::string sql =
        "SELECT id, file_path, title, artist, album, genre, year, track_number, duration_ms, bitrate_kbps, "
        "sample_rate, channels, file_size, format, bpm, key_sig, rating, play_count, last_played, has_art, "
        "added_at, album_artist, composer, comment, label, isrc, copyright, encoder, language, lyrics, "
        "disc_number, compilation, file_mtime, autodj_weight, autodj_skip_count FROM tracks t "
        "ORDER BY artist, album, track_number";
    const double program = sqliteProgramMicros(fullLibrary(), sql);
    state.counters["median_ms"] = ours / 1000.0;
    state.counters["sqlite3_program_ms"] = program / 1000.0;
    if (program > 0) state.counters["vs_sqlite3_program"] = ours / program;
}
BENCHMARK(BM_AllTracks)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Runs the benchmarks in the order they were registered, which the ratios to the bare INSERT rely
// on.
BENCHMARK_MAIN();
