// Playlist generator benchmarks on made-up libraries of 10,000 and 100,000
// tracks, each beside the bare read of every track (allTracks) on the same
// file: generate with no rules, every-rule with three filters, any-rule with
// five rules, the weighted order with uniform and with skewed weights (1
// against 100), and the rules page's estimate. Each reports the peak heap
// growth of one run (peak_MB) beside its time.
//   build/bench/tools/bench_playlist_generator [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "library/MediaLibrary.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/RulesPage.h"

// The heap held through operator new, and its peak since the last reset.
namespace {
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};
}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const long long now = heapNow.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    heapNow.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using qln::GeneratorRule;
using qln::MediaLibrary;

struct Library {
    std::unique_ptr<MediaLibrary> uniform;
    std::unique_ptr<MediaLibrary> skewed;
};

// The library of `size` tracks, with a copy whose every tenth track weighs
// 100 and the others 1.
Library& library(int size) {
    static std::map<int, Library> made;
    auto found = made.find(size);
    if (found != made.end()) return found->second;
    const std::string path = qln::bench::scratchDir() + "/generator" + std::to_string(size) + ".db";
    const std::string skewedPath = qln::bench::scratchDir() + "/skewed" + std::to_string(size) + ".db";
    qln::bench::fillLibrary(path, size);
    qln::bench::requireFixture(QFile::copy(QString::fromStdString(path), QString::fromStdString(skewedPath)));
    QProcess sqlite;
    sqlite.start("sqlite3", {QString::fromStdString(skewedPath),
                             "UPDATE tracks SET autodj_weight = CASE WHEN id % 10 = 0 THEN 100 ELSE 1 END;"});
    qln::bench::requireFixture(sqlite.waitForFinished(-1) && sqlite.exitCode() == 0);
    Library& l = made[size];
    l.uniform = std::make_unique<MediaLibrary>(path);
    l.skewed = std::make_unique<MediaLibrary>(skewedPath);
    qln::bench::requireFixture(l.uniform->open() && l.skewed->open());
    return l;
}

// Runs `work` once per iteration and reports the heap it grew by at most.
template <typename Work>
void measure(benchmark::State& state, Work work) {
    long long peak = 0;
    for (auto _ : state) {
        const long long base = heapNow.load();
        heapPeak.store(base);
        work();
        peak = std::max(peak, heapPeak.load() - base);
    }
    state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
}

void generateWith(benchmark::State& state, bool skewed, const std::vector<GeneratorRule>& rules, bool matchAny) {
    Library& l = library(int(state.range(0)));
    qln::PlaylistGeneratorWizard wizard(skewed ? l.skewed.get() : l.uniform.get());
    measure(state, [&] { benchmark::DoNotOptimize(wizard.generate(rules, matchAny, 0)); });
}

void BM_AllTracks(benchmark::State& state) {
    MediaLibrary& lib = *library(int(state.range(0))).uniform;
    measure(state, [&] { benchmark::DoNotOptimize(lib.allTracks("artist, album, track_number")); });
}

void BM_GenerateNoRules(benchmark::State& state) {
    generateWith(state, false, {}, false);
}

void BM_GenerateEveryRuleThreeFilters(benchmark::State& state) {
    generateWith(state, false,
                 {{qln::GenreMatch, "Rock", 0, 0}, {qln::YearRange, "", 1970, 2000}, {qln::BpmRange, "", 100, 140}},
                 false);
}

void BM_GenerateAnyRuleFiveRules(benchmark::State& state) {
    generateWith(state, false,
                 {{qln::GenreMatch, "Jazz", 0, 0},
                  {qln::ArtistContains, "artist 12", 0, 0},
                  {qln::Decade, "1980s", 1980, 0},
                  {qln::HighEnergy, "", 140, 0},
                  {qln::RandomSelection, "", 500, 0}},
                 true);
}

void BM_GenerateWeightedUniform(benchmark::State& state) {
    generateWith(state, false, {{qln::AutoDjWeighted, "", 0, 0}}, false);
}

void BM_GenerateWeightedSkewed(benchmark::State& state) {
    generateWith(state, true, {{qln::AutoDjWeighted, "", 0, 0}}, false);
}

void BM_UpdateMatchCount(benchmark::State& state) {
    Library& l = library(int(state.range(0)));
    qln::RulesPage page(l.uniform.get());
    page.ruleTypeBox()->setCurrentIndex(qln::ArtistContains);
    page.artistEdit()->setText("artist 1");
    page.addRule();
    page.ruleTypeBox()->setCurrentIndex(qln::YearRange);
    page.addRule();
    page.ruleTypeBox()->setCurrentIndex(qln::HighEnergy);
    page.addRule();
    measure(state, [&] { page.updateMatchCount(); });
}

#define QLN_SIZES ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_AllTracks) QLN_SIZES;
BENCHMARK(BM_GenerateNoRules) QLN_SIZES;
BENCHMARK(BM_GenerateEveryRuleThreeFilters) QLN_SIZES;
BENCHMARK(BM_GenerateAnyRuleFiveRules) QLN_SIZES;
BENCHMARK(BM_GenerateWeightedUniform) QLN_SIZES;
BENCHMARK(BM_GenerateWeightedSkewed) QLN_SIZES;
BENCHMARK(BM_UpdateMatchCount) QLN_SIZES;

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
