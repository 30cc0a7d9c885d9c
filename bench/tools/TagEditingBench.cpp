// Tag editing benchmarks, each beside the reference it is measured against.
//   build/bench/tools/bench_tag_editing [--benchmark_filter=...]
// - the track editor saving 200 tagged MP3 files (one artist changed; from
//   the click on Save to the dialog's close, its opening not timed), and the
//   largest delay a 10 ms GUI timer sees meanwhile (counter timer_delay_ms;
//   idle_timer_delay_ms is the same timer's worst over a second of nothing),
//   against a bare TagLib loop (open, set the artist, save) plus the same
//   library UPDATEs in one transaction; the save task alone beside them;
// - the tag manager's Save All over the same 200 rows, against that loop;
// - the tag manager adding 1,000 files with 1,000 x 1,000 covers, against
//   TagIO::readTags with the picture alone; counter rss_growth_mb is the
//   growth of the process's peak memory over the run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <taglib/fileref.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/WorkerPool.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"
#include "tools/TagWriteTask.h"
#include "tools/TrackEditorDialog.h"

namespace {

using namespace qln;

constexpr int kTracks = 200;
constexpr int kCovered = 1000;

QString scratch(const QString& name) {
    const QString dir = QString::fromStdString(bench::scratchDir()) + "/" + name;
    QDir().mkpath(dir);
    return dir;
}

// A short tagged MP3, copied `count` times into its own folder.
QStringList taggedCopies(const QString& folder, int count, const QByteArray& cover = QByteArray()) {
    const QString dir = scratch(folder);
    const QString master = dir + "/master.mp3";
    bench::requireFixture(bench::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a",
                                            "libmp3lame", "-b:a", "64k", "-metadata", "title=Song", "-metadata",
                                            "artist=Artist", "-metadata", "album=Album", master}));
    if (!cover.isEmpty()) {
        TrackTags tags;
        TagIO().readTags(master.toStdString(), tags, false);
        tags.art.assign(cover.begin(), cover.end());
        tags.art_mime = "image/jpeg";
        bench::requireFixture(TagIO().writeTagsAndPicture(master.toStdString(), tags));
    }
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QString("%1/track%2.mp3").arg(dir).arg(i);
        QFile::remove(path);
        bench::requireFixture(QFile::copy(master, path));
        paths << path;
    }
    return paths;
}

struct EditorFixture {
    QStringList paths;
    std::unique_ptr<MediaLibrary> library;
    std::vector<int64_t> ids;
};

EditorFixture& editorFixture() {
    static EditorFixture* made = [] {
        auto* f = new EditorFixture;
        f->paths = taggedCopies("editor", kTracks);
        f->library = std::make_unique<MediaLibrary>(bench::scratchDir() + "/tags.db");
        bench::requireFixture(f->library->open());
        for (const QString& path : f->paths) {
            TrackTags tags;
            TagIO().readTags(path.toStdString(), tags, false);
            f->ids.push_back(f->library->addTrack(tags));
        }
        return f;
    }();
    return *made;
}

// The largest delay the same 10 ms timer sees over a second with nothing
// else running in the process: what the machine's load alone adds.
double idleTimerDelayMs() {
    QElapsedTimer since;
    QTimer tick;
    tick.setInterval(10);
    double delay = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { delay = std::max(delay, double(since.restart()) - 10.0); });
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    since.start();
    tick.start();
    idle.exec();
    return delay;
}

void BM_TrackEditorSave(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    int round = 0;
    double worstDelayMs = 0;
    for (auto _ : state) {
        // Opening the dialog (reading the rows for its form) and closing it
        // are not part of the save.
        state.PauseTiming();
        auto dialog = std::make_unique<TrackEditorDialog>(f.library.get(), f.ids);
        // The artist field is the first enabled line edit of the form.
        QLineEdit* artist = nullptr;
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            if (edit->isEnabled()) {
                artist = edit;
                break;
            }
        artist->setText(QString("Artist %1").arg(++round));
        // Waits in an event loop as the window does, not in a polling loop
        // that would take a core from the save.
        QEventLoop waiting;
        QObject::connect(dialog.get(), &QDialog::finished, &waiting, &QEventLoop::quit);
        QPushButton* save = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Save") save = b;
        QElapsedTimer since;
        QTimer tick;
        tick.setInterval(10);
        double delay = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] { delay = std::max(delay, double(since.restart()) - 10.0); });
        state.ResumeTiming();
        since.start();
        tick.start();
        save->click();
        waiting.exec();
        state.PauseTiming();
        worstDelayMs = std::max(worstDelayMs, delay);
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["timer_delay_ms"] = worstDelayMs;
    state.counters["idle_timer_delay_ms"] = idleTimerDelayMs();
}
BENCHMARK(BM_TrackEditorSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagLibLoopWithUpdates(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    int round = 0;
    for (auto _ : state) {
        const TagLib::String artist(QString("Loop %1").arg(++round).toStdString(), TagLib::String::UTF8);
        std::vector<TrackTags> rows(f.paths.size());
        for (int i = 0; i < f.paths.size(); ++i) {
            TagLib::FileRef ref(f.paths[i].toUtf8().constData());
            ref.tag()->setArtist(artist);
            ref.save();
            rows[size_t(i)].title = "Song";
            rows[size_t(i)].artist = artist.to8Bit(true);
        }
        LibraryTransaction batch(*f.library);
        for (size_t i = 0; i < rows.size(); ++i) f.library->updateTrackTags(f.ids[i], rows[i]);
    }
}
BENCHMARK(BM_TagLibLoopWithUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the editor's time goes: the tag writer alone over the same files
// (read, change the artist, write, in one opening of each file).
void BM_TagIOWrite(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    int round = 0;
    for (auto _ : state) {
        const std::string artist = "IO " + std::to_string(++round);
        for (const QString& path : f.paths) {
            TrackTags tags;
            TagIO().updateTags(path.toStdString(), tags, [&artist](TrackTags& t, bool) {
                t.artist = artist;
                return TagIO::TagWrite::Tags;
            });
        }
    }
}
BENCHMARK(BM_TagIOWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The editor's save task alone, on this thread: rows read, files written, rows updated.
void BM_TagWriteTask(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    int round = 0;
    for (auto _ : state) {
        std::vector<TagWriteItem> items;
        for (const TrackRecord& record : f.library->tracksByIds(f.ids)) {
            TagWriteItem item;
            item.trackId = record.id;
            item.path = record.file_path;
            item.tags.artist = "Task " + std::to_string(++round);
            item.changed = TagWriteItem::Artist;
            items.push_back(std::move(item));
        }
        benchmark::DoNotOptimize(TagWriteTask::run(f.library.get(), items).size());
    }
}
BENCHMARK(BM_TagWriteTask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagManagerSaveAll(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    TagManagerDialog dialog({}, nullptr, nullptr);
    dialog.addFiles(f.paths);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int r = 0; r < dialog.table()->rowCount(); ++r)
            dialog.table()->item(r, ColArtist)->setText(QString("Row %1 %2").arg(r).arg(round));
        state.ResumeTiming();
        dialog.onSaveAll();
    }
}
BENCHMARK(BM_TagManagerSaveAll)->Unit(benchmark::kMillisecond)->UseRealTime();

QByteArray coverJpeg() {
    QImage image(1000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

const QStringList& coveredFiles() {
    static const QStringList paths = taggedCopies("covered", kCovered, coverJpeg());
    return paths;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_TagManagerAddFiles(benchmark::State& state) {
    const QStringList& paths = coveredFiles();
    const long before = peakRssKb();
    for (auto _ : state) {
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles(paths);
        benchmark::DoNotOptimize(dialog.tagRows().size());
    }
    state.counters["rss_growth_mb"] = double(peakRssKb() - before) / 1024.0;
    state.counters["files_mb"] = double(QFileInfo(paths.front()).size()) * paths.size() / 1048576.0;
}
BENCHMARK(BM_TagManagerAddFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTagsWithPicture(benchmark::State& state) {
    const QStringList& paths = coveredFiles();
    for (auto _ : state) {
        for (const QString& path : paths) {
            TrackTags tags;
            TagIO().readTags(path.toStdString(), tags, true);
            benchmark::DoNotOptimize(tags.art.size());
        }
    }
}
BENCHMARK(BM_ReadTagsWithPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, {}, [] { qln::WorkerPool::instance().shutdown(); });
}
