// Station directory benchmarks, each figure against its reference:
//   - parseYpXml on 10,000 and 50,000 generated entries against a bare
//     QXmlStreamReader loop over the same bytes (target: at most 2x);
//   - replaceStations of 50,000 rows against the sqlite3 program inserting the
//     same rows in one transaction (target: at least half its rate);
//   - loadStations of 10,000 against the sqlite3 program reading them
//     (target: under 50 ms).
//   build/bench/browser/bench_yp [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QXmlStreamReader>

#include <cstdio>
#include <string>
#include <vector>

#include "browser/YpDatabase.h"
#include "browser/YpParser.h"
#include "support/BenchScratch.h"
#include "support/BenchTiming.h"

// Times station parsing and storage by hand with Clock and reports medians as counters. Generated
// input is ready before any timing starts: directory() gives XML text, stations() gives row lists.
// In the parse and replace benchmarks the reference runs inside the same loop, so the framework's
// own time spans both sides and the counters are the figures to read. The database references
// launch the sqlite3 program, found through PATH and given this process's environ, on files that
// freshDatabase() has prepared.
extern char** environ;

namespace {

using Clock = qln::bench::BenchClock;
using qln::bench::median;
using qln::bench::microsSince;

// directory() picks from these with i % 5, so that divisor has to match the number of entries.
const char* const kTypes[] = {"audio/mpeg", "audio/aacp", "application/ogg", "audio/x-flac", "audio/opus"};

// Values repeat at different periods while the number i keeps each name and mount distinct. Entry
// 300 gets type 300 % 5 = 0 (audio/mpeg), bitrate 32 + 300 % 288 = 44, host stream9 (300 - 3 * 97)
// and mount300. Bitrates therefore run from 32 to 319.
QByteArray directory(int entries) {
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory>\n";
    for (int i = 0; i < entries; ++i) {
        doc += "<entry><server_name>Station number " + QByteArray::number(i) +
               "</server_name><listen_type>http</listen_type><server_type>" + kTypes[i % 5] +
               "</server_type><bitrate>" + QByteArray::number(32 + i % 288) +
               "</bitrate><samplerate>44100</samplerate><channels>2</channels><listen_url>http://stream" +
               QByteArray::number(i % 97) + ".test:8000/mount" + QByteArray::number(i) +
               "</listen_url><current_song>Artist " + QByteArray::number(i % 1000) + " - Title " +
               QByteArray::number(i) + "</current_song><genre>rock pop jazz</genre></entry>\n";
    }
    return doc + "</directory>\n";
}

// Row 100 becomes "Station w 100" (100 % 26 = 22, the letter w) on host stream3. The cycling
// letter leaves the list out of name order, so a query ordered by name has real sorting to do. No
// value holds a single quote or a percent sign, which the script built in BM_ReplaceStations
// relies on.
QList<qln::YpStation> stations(int count) {
    QList<qln::YpStation> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        qln::YpStation s;
        s.name = QString("Station %1 %2").arg(QChar('a' + i % 26)).arg(i);
        s.url = QString("http://stream%1.test:8000/mount%2").arg(i % 97).arg(i);
        s.genre = "rock pop jazz";
        s.codec = "MP3";
        s.serverType = "audio/mpeg";
        s.nowPlaying = QString("Artist %1 - Title %2").arg(i % 1000).arg(i);
        s.bitrate = 128;
        s.sampleRate = 44100;
        s.channels = 2;
        list.append(s);
    }
    return list;
}

// The sqlite3 program on a file, its standard input from `input` (or none)
// and the statement as argument; output thrown away. Microseconds.
double sqliteProgramMicros(const std::string& path, const std::string& input, const std::string& sql) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With no input file the child keeps this process's standard input, and the statement has to
    // come from the argument instead.
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // The argument array takes non-const pointers, hence the casts. They point into path and sql,
    // which stay alive until the call returns.
    std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str())};
    if (!sql.empty()) argv.push_back(const_cast<char*>(sql.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    // A program that cannot be started yields 0.0 in place of a time.
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) return 0.0;
    int status = 0;
    // Waiting for the exit puts the whole life of the process into the figure: start-up, opening
    // the database, the statements and closing. It also reaps the child.
    waitpid(pid, &status, 0);
    const double micros = microsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    return micros;
}

std::string freshDatabase(const std::string& name) {
    const std::string path = qln::bench::scratchDir() + "/" + name;
    // The write-ahead log and shared memory files go together with the database, since a leftover
    // log belongs to the old contents. Removing a file that does not exist merely fails, and the
    // result is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    qln::YpDatabase db;  // the same file and schema for both sides
    db.open(QString::fromStdString(path));
    return path;
}

void BM_ParseYpXml(benchmark::State& state) {
    const QByteArray doc = directory(int(state.range(0)));
    std::vector<double> ours, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        const QList<qln::YpStation> list = qln::parseYpXml(doc);
        ours.push_back(microsSince(start));
        // The count is checked after the time is taken, so it adds nothing to the figure.
        // SkipWithError does not leave the loop body; the rest of this pass still runs.
        if (list.size() != state.range(0)) state.SkipWithError("wrong station count");

        start = Clock::now();
        QXmlStreamReader reader(doc);
        qint64 texts = 0;
        while (!reader.atEnd()) {
            // Summing the text lengths makes the bare loop touch every run of characters,
            // including the line breaks between entries, and DoNotOptimize keeps the sum from
            // being dropped.
            if (reader.readNext() == QXmlStreamReader::Characters) texts += reader.text().size();
        }
        bare.push_back(microsSince(start));
        benchmark::DoNotOptimize(texts);
    }
    state.counters["median_ms"] = median(ours) / 1000.0;
    state.counters["bare_reader_ms"] = median(bare) / 1000.0;
    // Lower is better here: 2.0 means parseYpXml took twice as long as the bare loop.
    state.counters["vs_bare_reader"] = median(ours) / median(bare);
}
BENCHMARK(BM_ParseYpXml)->Arg(10000)->Arg(50000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplaceStations(benchmark::State& state) {
    const int count = int(state.range(0));
    const QList<qln::YpStation> list = stations(count);
    // The same rows as one transaction for the sqlite3 program.
    const std::string script = qln::bench::scratchDir() + "/insert.sql";
    {
        // The enclosing block closes the file, which flushes it, before sqlite3 reads the script.
        QFile f(QString::fromStdString(script));
        f.open(QIODevice::WriteOnly);
        // Without an explicit transaction sqlite3 would commit after each INSERT, and the
        // reference would mostly measure commits.
        f.write("BEGIN;\n");
        for (const qln::YpStation& s : list) {
            // The five strings go in with one arg() call, filling %1 to %5 in a single pass; each
            // later call fills the lowest marker left, so bitrate, sampleRate, channels and
            // nowPlaying must keep this order. Values are pasted between the quotes without
            // escaping.
            f.write(QString("INSERT INTO yp_stations (source, name, url, genre, codec, server_type, bitrate, "
                            "samplerate, channels, now_playing, last_updated) VALUES "
                            "('xiph','%1','%2','%3','%4','%5',%6,%7,%8,'%9',1700000000);\n")
                        .arg(s.name, s.url, s.genre, s.codec, s.serverType)
                        .arg(s.bitrate)
                        .arg(s.sampleRate)
                        .arg(s.channels)
                        .arg(s.nowPlaying)
                        .toUtf8());
        }
        f.write("COMMIT;\n");
    }
    std::vector<double> ours, program;
    for (auto _ : state) {
        // Both sides start each pass from a newly created database, so neither has old rows to
        // delete.
        const std::string path = freshDatabase("replace.db");
        {
            qln::YpDatabase db;
            db.open(QString::fromStdString(path));
            // Opening is left out of our time, whereas the program's time includes its start-up
            // and opening.
            const auto start = Clock::now();
            if (!db.replaceStations(list, "xiph")) state.SkipWithError("replace failed");
            ours.push_back(microsSince(start));
        }
        program.push_back(sqliteProgramMicros(freshDatabase("program.db"), script, ""));
    }
    state.counters["median_ms"] = median(ours) / 1000.0;
    state.counters["sqlite3_program_ms"] = median(program) / 1000.0;
    // Our rows per second over the program's: at least 0.5 is the target.
    state.counters["rate_vs_sqlite3_program"] = median(program) / median(ours);
}
BENCHMARK(BM_ReplaceStations)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadStations(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string path = freshDatabase("load.db");
    qln::YpDatabase db;
    db.open(QString::fromStdString(path));
    db.replaceStations(stations(count), "xiph");
    // Rows of a second source, 5,000 beside the 10,000, make the load select by source. The size
    // check below would fail if they leaked in or if storing them had replaced the first source.
    db.replaceStations(stations(count / 2), "other");
    std::vector<double> ours, program;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QList<qln::YpStation> list = db.loadStations("xiph");
        ours.push_back(microsSince(start));
        if (list.size() != count) state.SkipWithError("wrong station count");
    }
    // These runs stand outside the framework's loop and so do not enter its time. They read the
    // same file while db is still open.
    for (int run = 0; run < 3; ++run) {
        program.push_back(sqliteProgramMicros(
            path, "",
            "SELECT name, url, genre, codec, server_type, bitrate, samplerate, channels, now_playing FROM "
            "yp_stations WHERE source='xiph' ORDER BY name COLLATE NOCASE"));
    }
    state.counters["median_ms"] = median(ours) / 1000.0;
    state.counters["sqlite3_program_ms"] = median(program) / 1000.0;
    // This is a ratio of times, so lower is better, the reverse of the rate counter in
    // BM_ReplaceStations.
    state.counters["vs_sqlite3_program"] = median(ours) / median(program);
}
BENCHMARK(BM_LoadStations)->Arg(10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
