// What a cover costs. The open of a track, which the window does at every
// track change, with a cover against without one; and a cover's decode to
// the size the album-art cache keeps (on the loader's own thread), for the
// crafted and the genuine pictures of the tests, and the genuine ones whole
// (as the dialogs and looked-up covers decode them), in processor time (of every
// thread) and the growth of the process's peak memory ("peak_MB"; the heap
// hands every large block back when it is freed, so each decode starts from
// what the process holds).
//
//   build/bench/library/bench_covers
#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>

#include "audio/FileSource.h"
#include "library/TagIO.h"
#include "platform/ArtImage.h"
#include "support/BenchFfmpeg.h"
#include "support/CraftedPictures.h"
#include "support/OffscreenBenchMain.h"

namespace {

using qln::test::CraftedPictures::bytes;
using qln::test::CraftedPictures::encoded;
using qln::test::CraftedPictures::genuine;
using qln::test::CraftedPictures::photo;

// A copy of `plain` with `picture` as its cover.
QString covered(const QString& plain, const QString& path, const QByteArray& picture) {
    if (!QFile::copy(plain, path)) return QString();
    qln::TrackTags tags;
    if (!qln::TagIO().readTags(path.toStdString(), tags, false)) return QString();
    tags.art.assign(picture.begin(), picture.end());
    tags.art_mime = "image/jpeg";
    return qln::TagIO().writeTagsAndPicture(path.toStdString(), tags) ? path : QString();
}

long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

void openTrack(benchmark::State& state, const QString& path) {
    FileSource source(kEngineSampleRate, kEngineChannels);
    for (auto _ : state)
        if (!source.open(path.toStdString())) state.SkipWithError("the track does not open");
}

// The growth of the peak over what the process held before, the largest of
// the iterations. Decoded to the side the cache keeps, or whole (as the
// dialogs and looked-up covers ask for it) when `whole`.
void decodeCover(benchmark::State& state, const QByteArray& picture, bool whole) {
    const QSize bound = whole ? QSize() : QSize(512, 512);
    double peakMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKb("VmRSS:");
        state.ResumeTiming();
        benchmark::DoNotOptimize(qln::ArtImage::decode(picture, bound, "bench"));
        state.PauseTiming();
        peakMb = std::max(peakMb, (statusKb("VmHWM:") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMb;
}

std::unique_ptr<QTemporaryDir> scratch;

bool prepare() {
    // Every block of 64 KiB or more straight from the system and back to it
    // when freed, rather than kept in the heap (which the peak would hide).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    scratch = std::make_unique<QTemporaryDir>();
    const QString flac = scratch->filePath("plain.flac"), mp3 = scratch->filePath("plain.mp3");
    if (!qln::bench::runFfmpeg({"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "2", flac}) ||
        !qln::bench::runFfmpeg({"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "2", mp3}))
        return false;
    const QByteArray photoCover = photo(QSize(3000, 3000));
    const std::pair<const char*, QString> tracks[] = {
        {"no cover, FLAC", flac},
        {"no cover, MP3", mp3},
        {"6 MB genuine cover, FLAC", covered(flac, scratch->filePath("photo.flac"), photoCover)},
        {"6 MB genuine cover, MP3", covered(mp3, scratch->filePath("photo.mp3"), photoCover)},
        {"PNG inflating to a GiB, FLAC",
         covered(flac, scratch->filePath("inflating.flac"), bytes("1x1 PNG followed by a GiB of image data"))},
        {"16-bit 3072 PNG, FLAC",
         covered(flac, scratch->filePath("png16.flac"), genuine(QSize(3072, 3072), "16-bit PNG", false))},
        {"31 MB picture, MP3", covered(mp3, scratch->filePath("big.mp3"), QByteArray(31 << 20, '\x5a'))},
    };
    // The first open in the process sets FFmpeg and mpg123 up.
    FileSource(kEngineSampleRate, kEngineChannels).open(flac.toStdString());
    for (const auto& [name, path] : tracks) {
        if (path.isEmpty()) return false;
        benchmark::RegisterBenchmark((std::string("open track: ") + name).c_str(), openTrack, path)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
    }
    const std::pair<QString, QByteArray> covers[] = {
        {"genuine 3000 progressive JPEG, 6 MB", photoCover},
        {"genuine 3000 progressive CMYK JPEG", genuine(QSize(3000, 3000), "CMYK JPEG", true)},
        {"genuine 4000 baseline JPEG", genuine(QSize(4000, 4000), "JPEG", false)},
        {"genuine 2048 16-bit PNG", genuine(QSize(2048, 2048), "16-bit PNG", false)},
        {"genuine 3072 16-bit PNG", genuine(QSize(3072, 3072), "16-bit PNG", false)},
        {"genuine 3072 PNG", genuine(QSize(3072, 3072), "PNG", false)},
    };
    const auto decodeRow = [](const QString& name, const QByteArray& picture, bool whole) {
        benchmark::RegisterBenchmark(((whole ? "decode whole: " : "decode cover: ") + name).toStdString().c_str(),
                                     decodeCover, picture, whole)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(3);
    };
    for (const auto& [name, picture] : covers) decodeRow(name, picture, false);
    for (const auto& [name, picture] : covers) decodeRow(name, picture, true);
    for (const qln::test::CraftedPictures::Crafted& c : qln::test::CraftedPictures::table())
        decodeRow(c.kind, bytes(c.kind), false);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, prepare, [] { scratch.reset(); });
}
