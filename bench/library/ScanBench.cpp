// Folder scan and album-art benchmarks.
//   build/bench/library/bench_scan [--benchmark_filter=...]
// The scan of 5,000 tagged MP3 files into an empty library is set against a
// bare loop of TagLib FileRef reads over the same files (the scan should keep
// at least 0.7 of that rate), and a rescan of the unchanged tree against the
// first scan (at least ten times faster). AlbumArtCache::pixmapFor is timed
// for a memory hit, a disk hit and an extraction.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/AlbumArtCache.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "library/TagReadAhead.h"

namespace fs = std::filesystem;

namespace {

// Also the item count that the tag loops and the scans report per iteration, so it has to match
// the number of MP3 files made under music.
constexpr int kFiles = 5000;

// The loops that read tags directly walk files, in the order the copies were made, while the scans
// are given the music folder and find the files for themselves. The art benchmarks use artTrack
// alone.
struct Tree {
    std::string dir;
    std::vector<std::string> files;
    std::string artTrack;
};

// Made once: one tagged MP3 from ffmpeg, copied into nested folders, each copy
// given its own title through TagLib.
const Tree& tree() {
    static const Tree* made = [] {
        // Never deleted, so dir can still be read when the exit handler runs.
        auto* t = new Tree;
        // mkdtemp writes the name it chose over the Xs, so this has to be a writable array.
        char pattern[] = "/tmp/quillon-scan-bench-XXXXXX";
        t->dir = mkdtemp(pattern);
        std::atexit([] { fs::remove_all(tree().dir); });
        const std::string sample = t->dir + "/sample.mp3";
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:duration=1",
                                "-ac",
                                "2",
                                "-c:a",
                                "libmp3lame",
                                "-b:a",
                                "128k",
                                "-metadata",
                                "title=Sample",
                                "-metadata",
                                "artist=Bench",
                                "-metadata",
                                "album=Scan",
                                QString::fromStdString(sample)});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            std::exit(1);
        }
        for (int i = 0; i < kFiles; ++i) {
            // 10 and 7 share no factor, so the two remainders combine into 70 folders holding 71
            // or 72 files each. File 17, for example, goes to a7/b3.
            const std::string folder = t->dir + "/music/a" + std::to_string(i % 10) + "/b" + std::to_string(i % 7);
            fs::create_directories(folder);
            const std::string path = folder + "/track" + std::to_string(i) + ".mp3";
            fs::copy_file(sample, path);
            TagLib::FileRef ref(path.c_str());
            ref.tag()->setTitle("Track " + std::to_string(i));
            // Numbers run from 1 to 20 and start again: file 19 gets 20 and file 20 gets 1.
            ref.tag()->setTrack(static_cast<unsigned>(i % 20 + 1));
            ref.save();
            t->files.push_back(path);
        }
        // Kept beside the music folder, like the sample and the databases, so a scan does not
        // count it among the kFiles copies.
        t->artTrack = t->dir + "/art.mp3";
        fs::copy_file(sample, t->artTrack);
        QImage image(600, 600, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        TagLib::MPEG::File file(t->artTrack.c_str());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/jpeg");
        frame->setPicture(TagLib::ByteVector(jpeg.constData(), static_cast<unsigned>(jpeg.size())));
        // Passing true creates the ID3v2 tag if the file has none. The tag takes ownership of the
        // frame, so it must not be deleted here.
        file.ID3v2Tag(true)->addFrame(frame);
        file.save();
        return t;
    }();
    return *made;
}

// Returns the scan's wall-clock time in milliseconds.
double runScan(qln::MediaLibrary& library) {
    QEventLoop loop;
    // Connected before the scan starts, so that its end cannot come before there is a connection
    // to report it. The signal quits the loop below, which is what lets this function return.
    QObject::connect(&library, &qln::MediaLibrary::scanFinished, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    library.startScan({tree().dir + "/music"}, {"mp3"});
    loop.exec();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, since sorting would otherwise reorder the caller's runs. Three runs give the
// element at index 1 and five the one at index 2; an even count gives the upper of the two middle
// values, and an empty list gives 0.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Medians of the reference runs, for the ratios the later benchmarks report.
double g_fileRefMs = 0.0;
// Set by the empty-library scan and read by the rescan, which therefore has to be registered after
// it. If a filter leaves out the benchmark that sets a reference, the value stays 0 and the ratio
// is not reported.
double g_firstScanMs = 0.0;

void BM_FileRefLoop(benchmark::State& state) {
    const Tree& t = tree();
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& path : t.files) {
            // Reads the audio properties as well as the tag, so the reference covers more than the
            // title that is fetched from it.
            TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
            benchmark::DoNotOptimize(ref.tag()->title());
        }
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    g_fileRefMs = medianOf(runs);
    state.counters["median_ms"] = g_fileRefMs;
    state.SetItemsProcessed(state.iterations() * kFiles);
}
// The fixed iteration count makes the library enter the function once for three passes, so the
// median comes from exactly three values. Real time bases the rate on the wall clock, not on this
// thread's CPU time.
BENCHMARK(BM_FileRefLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The scanner's own tag read, for telling tag cost from database cost.
void BM_ReadTagsLoop(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        for (const std::string& path : t.files) {
            // A new object for each file, so no field is carried over from the one before.
            qln::TrackTags tags;
            benchmark::DoNotOptimize(qln::TagIO().readTags(path, tags, false));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadTagsLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The argument, 1 or 3, goes to the reader's constructor. The reader is built and destroyed inside
// the timed loop, so its setup and teardown count, and next() is called once for each file. The
// cancel flag stays false throughout.
void BM_ReadAheadOnly(benchmark::State& state) {
    const Tree& t = tree();
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        qln::TagReadAhead reader(t.files, cancel, static_cast<int>(state.range(0)));
        for (size_t i = 0; i < t.files.size(); ++i) benchmark::DoNotOptimize(reader.next());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadAheadOnly)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScanIntoEmptyLibrary(benchmark::State& state) {
    const Tree& t = tree();
    int run = 0;
    std::vector<double> runs;
    for (auto _ : state) {
        state.PauseTiming();
        // A new name for each pass, scan0.db, scan1.db and so on, so that no pass finds rows
        // written by an earlier one.
        const std::string db = t.dir + "/scan" + std::to_string(run++) + ".db";
        auto library = std::make_unique<qln::MediaLibrary>(db);
        library->open();
        state.ResumeTiming();
        runs.push_back(runScan(*library));
        state.PauseTiming();
        // The library is destroyed before its database file is removed, and both happen with the
        // clock paused. The median is not touched by these pauses, since runScan takes its own
        // time.
        library.reset();
        fs::remove(db);
        state.ResumeTiming();
    }
    g_firstScanMs = medianOf(runs);
    state.counters["median_ms"] = g_firstScanMs;
    // The scan's file rate as a share of the bare FileRef loop's (at least 0.7).
    if (g_fileRefMs > 0) state.counters["rate_vs_fileref"] = g_fileRefMs / g_firstScanMs;
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ScanIntoEmptyLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RescanUnchanged(benchmark::State& state) {
    const Tree& t = tree();
    qln::MediaLibrary library(t.dir + "/rescan.db");
    library.open();
    // Fills the database before the timed loop begins, so each timed pass finds the files already
    // known. This scan's time is dropped; the ratio below uses the median from the empty-library
    // benchmark, so 5,000 ms there against 400 ms here reports 12.5.
    runScan(library);
    std::vector<double> runs;
    for (auto _ : state) runs.push_back(runScan(library));
    const double rescanMs = medianOf(runs);
    state.counters["median_ms"] = rescanMs;
    // How many times faster than the first scan (at least ten).
    if (g_firstScanMs > 0) state.counters["speedup_vs_first_scan"] = g_firstScanMs / rescanMs;
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ArtMemoryHit(benchmark::State& state) {
    qln::AlbumArtCache cache(tree().dir + "/art_memory");
    // Loads the picture into this cache before timing starts. The timed calls must use the same
    // track and size to find it there.
    cache.pixmapFor(tree().artTrack, 150);
    for (auto _ : state) benchmark::DoNotOptimize(cache.pixmapFor(tree().artTrack, 150));
}
BENCHMARK(BM_ArtMemoryHit)->Unit(benchmark::kMicrosecond);

void BM_ArtDiskHit(benchmark::State& state) {
    const std::string dir = tree().dir + "/art_disk";
    // A temporary cache leaves the JPEG in the folder and is gone by the end of the statement,
    // taking its memory with it. The timed part includes building a new cache for each pass.
    qln::AlbumArtCache(dir).pixmapFor(tree().artTrack, 150);
    for (auto _ : state) {
        qln::AlbumArtCache cache(dir);  // a fresh run: empty memory, the JPEG on disk
        benchmark::DoNotOptimize(cache.pixmapFor(tree().artTrack, 150));
    }
}
BENCHMARK(BM_ArtDiskHit)->Unit(benchmark::kMicrosecond);

void BM_ArtExtraction(benchmark::State& state) {
    const std::string dir = tree().dir + "/art_extract";
    for (auto _ : state) {
        state.PauseTiming();
        qln::AlbumArtCache cache(dir);
        // Both places a picture could come from are emptied for each pass: the cache object is new
        // and its file is deleted. On the first pass there may be no file yet, which remove
        // reports by returning false and not by throwing.
        fs::remove(cache.cacheFileFor(tree().artTrack));
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.pixmapFor(tree().artTrack, 150));
    }
}
BENCHMARK(BM_ArtExtraction)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plug-in while the application object is built, so this has to be set
    // first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the files now, so that their cost does not fall on whichever benchmark asks for them
    // first.
    tree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
