// AutoDJ on a library of 100,000 made-up tracks.
//   build/bench/library/bench_autodj [--benchmark_filter=...]
// BM_TrackChange is what every track change costs with AutoDJ on: the head
// of the pre-queue announced, the refill's pick, and the window counting the
// play. Its reference, BM_TrackChangeAsWritten, does the same with the rules
// as written: the whole library read again (allTracks) on every refill.
// BM_PicksMatchAsWritten runs both from one random sequence and reports the
// track changes whose picks differed (it must be 0). BM_SwitchOn is the
// one-off cost of switching on with the library read on the calling thread,
// the first full read included. BM_SwitchOnInBackground switches on as the
// window does, the library read on a worker thread: gui_ms is the GUI
// thread's own time from the switch to the filled pre-queue (target: under
// 50 ms, vs_target), wall_ms the time until the first picks arrive, and
// gui_vs_calling_thread the GUI time against BM_SwitchOn's.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "library/AutoDjEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "tests/library/AutoDjReference.h"

namespace {

constexpr int kTracks = 100000;
constexpr uint32_t kSeed = 20261214;

// 2,500 artists of 40 tracks in albums of 10; weights, ratings, genres and
// tempos spread so that every rule and factor has work to do.
qln::MediaLibrary& library() {
    static qln::MediaLibrary* lib = [] {
        // Removed at exit with its directory; the library is left open.
        static QTemporaryDir dir(QDir::tempPath() + "/quillon-autodj-bench-XXXXXX");
        auto* l = new qln::MediaLibrary((dir.path() + "/library.db").toStdString());
        if (!l->open()) std::abort();
        static const char* genres[] = {"Rock", "Pop", "Jazz", "Soul", "Funk", "House", "Folk", "", "News", "Latin"};
        std::mt19937 rng(7);
        for (int i = 0; i < kTracks; i += 1000) {
            qln::LibraryTransaction batch(*l);
            for (int j = i; j < i + 1000; ++j) {
                qln::TrackTags t;
                t.artist = "Artist " + std::to_string(j / 40);
                t.album = "Album " + std::to_string(j / 10);
                t.title = "Title " + std::to_string(j);
                t.genre = genres[rng() % 10];
                t.track_number = j % 10 + 1;
                t.bpm = rng() % 8 == 0 ? 0.0f : 70.0f + float(rng() % 110);
                t.file_path = "/home/dj/Music/" + t.artist + "/" + t.album + "/" + t.title + ".mp3";
                t.format = "mp3";
                t.duration_ms = 180000;
                const int64_t id = l->addTrack(t);
                l->setAutoDjWeight(id, int(rng() % 101));
                l->setTrackRating(id, int(rng() % 6));
            }
        }
        return l;
    }();
    return *lib;
}

qln::AutoDjConfig config() {
    qln::AutoDjConfig c;  // queue 5, history 30, artist separation 3, rating on
    c.bpm_flow = true;
    c.genre_rot = true;
    c.energy_flow = true;
    return c;
}

std::unique_ptr<qln::AutoDjEngine> makeEngine(bool inBackground) {
    auto engine = std::make_unique<qln::AutoDjEngine>(&library(), nullptr);
    engine->setConfig(config());
    engine->setRandomSource([rng = std::mt19937(kSeed)]() mutable { return uint32_t(rng()); });
    engine->setLoadInBackground(inBackground);
    return engine;
}

std::unique_ptr<qln::AutoDjEngine> switchedOn() {
    auto engine = makeEngine(false);
    engine->setEnabled(true);
    return engine;
}

// CPU time of the calling thread, in ms.
double threadMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double g_switchOnMs = 0;

void BM_TrackChange(benchmark::State& state) {
    auto engine = switchedOn();
    for (auto _ : state) {
        engine->skipToNext();
        library().recordTrackPlay(engine->currentTrackId());
    }
}

void BM_TrackChangeAsWritten(benchmark::State& state) {
    qln::test::AutoDjReference reference(&library(), config(), kSeed);
    reference.enable();
    for (auto _ : state) library().recordTrackPlay(reference.skip());
}

void BM_PicksMatchAsWritten(benchmark::State& state) {
    int mismatches = 0;
    for (auto _ : state) {
        auto engine = switchedOn();
        qln::test::AutoDjReference reference(&library(), config(), kSeed);
        reference.enable();
        for (int change = 0; change < 30; ++change) {
            if (change % 10 == 9) {
                // A vote between track changes, as the DJ would.
                engine->voteUp(engine->preQueue().back().id);
            }
            engine->skipToNext();
            const int64_t expected = reference.skip();
            library().recordTrackPlay(expected);
            const auto queued = engine->preQueue();
            const auto expectedQueue = reference.preQueueIds();
            bool same = engine->currentTrackId() == expected && queued.size() == expectedQueue.size();
            for (size_t i = 0; same && i < queued.size(); ++i) same = queued[i].id == expectedQueue[i];
            if (!same) ++mismatches;
        }
    }
    state.counters["mismatches"] = mismatches;
}

void BM_SwitchOn(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double before = threadMs();
        benchmark::DoNotOptimize(switchedOn());
        total += threadMs() - before;
    }
    g_switchOnMs = total / double(state.iterations());
    state.counters["gui_ms"] = g_switchOnMs;
}

void BM_SwitchOnInBackground(benchmark::State& state) {
    double gui = 0, wall = 0;
    for (auto _ : state) {
        auto engine = makeEngine(true);
        QEventLoop loop;
        QObject::connect(engine.get(), &qln::AutoDjEngine::preQueueChanged, &loop, [&loop](int size) {
            if (size > 0) loop.quit();
        });
        QElapsedTimer t;
        t.start();
        const double before = threadMs();
        engine->setEnabled(true);
        if (engine->preQueue().empty()) loop.exec();
        gui += threadMs() - before;
        wall += double(t.nsecsElapsed()) / 1e6;
        if (engine->preQueue().empty()) state.SkipWithError("no picks");
    }
    const double n = double(state.iterations());
    state.counters["gui_ms"] = gui / n;
    state.counters["wall_ms"] = wall / n;
    state.counters["vs_target"] = gui / n / 50.0;
    if (g_switchOnMs > 0) state.counters["gui_vs_calling_thread"] = gui / n / g_switchOnMs;
}

}  // namespace

BENCHMARK(BM_TrackChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackChangeAsWritten)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PicksMatchAsWritten)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SwitchOn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SwitchOnInBackground)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // AutoDJ's line per track change would only add terminal time.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    library();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
