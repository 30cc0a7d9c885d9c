// Tag editing benchmarks, each beside the reference it is measured against.
//   build/bench/tools/bench_tag_editing [--benchmark_filter=...]
// Tags that fit in place (200 short tagged MP3 files whose tag has room):
// - the track editor saving them (one artist changed; from the click on Save
//   to the dialog's close, its opening not timed), against a bare TagLib loop
//   (open, set the artist, save) plus the same library UPDATEs in one
//   transaction; the tag writer and the save task alone beside them;
// - the tag manager's Save All over the same 200 rows, against the bare loop;
// Audio that must move (200 MP3 files of 1 s or 30 s whose tag has no room):
// - Save All after a cover was applied to every row, against a copy of each
//   file (in the process, or by the cp program) plus a bare TagLib save
//   adding the same picture;
// - the flush floor: the same bytes written to new files and flushed, four
//   at a time, which no reference pays;
// Counter timer_delay_ms is the largest delay a 10 ms GUI timer sees while a
// save runs (idle_timer_delay_ms: the same timer over a second of nothing).
// Adding files:
// - the tag manager adding 1,000 files with 1,000 x 1,000 covers, against
//   TagIO::readTags of the same files without their pictures; counter
//   rss_growth_mb is the growth of the process's peak memory over the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/WorkerPool.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/ParallelSaves.h"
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

QString tone(const QString& dir, double seconds, const char* bitrate) {
    const QString master = dir + "/master.mp3";
    bench::requireFixture(bench::runFfmpeg({"-f", "lavfi", "-i", QString("sine=frequency=440:duration=%1").arg(seconds),
                                            "-c:a", "libmp3lame", "-b:a", bitrate, "-metadata", "title=Song",
                                            "-metadata", "artist=Artist", "-metadata", "album=Album", master}));
    return master;
}

// `count` copies of `master` in its folder (replacing earlier ones).
QStringList copiesOf(const QString& master, int count) {
    const QString dir = QFileInfo(master).path();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QString("%1/track%2.mp3").arg(dir).arg(i);
        QFile::remove(path);
        bench::requireFixture(QFile::copy(master, path));
        paths << path;
    }
    return paths;
}

// A short tagged MP3 whose tag has room for a longer artist (one save gave
// it TagLib's padding), copied `count` times into its own folder; with a
// cover when given.
QStringList taggedCopies(const QString& folder, int count, const QByteArray& cover = QByteArray()) {
    const QString master = tone(scratch(folder), 0.5, "64k");
    TrackTags tags;
    TagIO().readTags(master.toStdString(), tags, false);
    tags.art.assign(cover.begin(), cover.end());
    tags.art_mime = "image/jpeg";
    bench::requireFixture(cover.isEmpty() ? TagIO().writeTags(master.toStdString(), tags)
                                          : TagIO().writeTagsAndPicture(master.toStdString(), tags));
    return copiesOf(master, count);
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

// The largest delay a 10 ms timer on the GUI thread sees while it runs.
class GuiTimerWatch {
public:
    GuiTimerWatch() {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] { worst = std::max(worst, double(since.restart()) - 10.0); });
        since.start();
        tick.start();
    }
    double worstMs() const { return worst; }

private:
    QElapsedTimer since;
    QTimer tick;
    double worst = 0;
};

// The same timer over a second with nothing else running in the process:
// what the machine's load alone adds.
double idleTimerDelayMs() {
    GuiTimerWatch watch;
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    return watch.worstMs();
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
        state.ResumeTiming();
        GuiTimerWatch watch;
        save->click();
        waiting.exec();
        state.PauseTiming();
        worstDelayMs = std::max(worstDelayMs, watch.worstMs());
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["timer_delay_ms"] = worstDelayMs;
    state.counters["idle_timer_delay_ms"] = idleTimerDelayMs();
}
BENCHMARK(BM_TrackEditorSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open each file, set its artist, save; with the library rows updated after.
void tagLibLoop(benchmark::State& state, bool withUpdates) {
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
        if (!withUpdates) continue;
        LibraryTransaction batch(*f.library);
        for (size_t i = 0; i < rows.size(); ++i) f.library->updateTrackTags(f.ids[i], rows[i]);
    }
}
void BM_TagLibLoopWithUpdates(benchmark::State& state) {
    tagLibLoop(state, true);
}
BENCHMARK(BM_TagLibLoopWithUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_TagLibLoop(benchmark::State& state) {
    tagLibLoop(state, false);
}
BENCHMARK(BM_TagLibLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Save All, waited for in an event loop as the window does; its GUI timer
// delay goes into `worstDelayMs`.
void saveAll(TagManagerDialog& dialog, double& worstDelayMs) {
    QEventLoop waiting;
    QObject::connect(&dialog, &TagManagerDialog::saveAllFinished, &waiting, &QEventLoop::quit);
    GuiTimerWatch watch;
    dialog.onSaveAll();
    if (dialog.isSaving()) waiting.exec();
    worstDelayMs = std::max(worstDelayMs, watch.worstMs());
}

void BM_TagManagerSaveAll(benchmark::State& state) {
    EditorFixture& f = editorFixture();
    TagManagerDialog dialog({}, nullptr, nullptr);
    dialog.addFiles(f.paths);
    int round = 0;
    double worstDelayMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int r = 0; r < dialog.table()->rowCount(); ++r)
            dialog.table()->item(r, ColArtist)->setText(QString("Row %1 %2").arg(r).arg(round));
        state.ResumeTiming();
        saveAll(dialog, worstDelayMs);
    }
    state.counters["timer_delay_ms"] = worstDelayMs;
    state.counters["idle_timer_delay_ms"] = idleTimerDelayMs();
}
BENCHMARK(BM_TagManagerSaveAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// A `side` x `side` picture with detail, as JPEG.
const QByteArray& coverJpeg(int side) {
    static std::map<int, QByteArray> made;
    QByteArray& bytes = made[side];
    if (!bytes.isEmpty()) return bytes;
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", side > 800 ? 90 : -1);
    return bytes;
}

// Files of the given length whose tag has no room for a picture, fresh for
// each round (copies of the master made outside the timing).
const QString& movingMaster(int seconds) {
    static std::map<int, QString> masters;
    QString& master = masters[seconds];
    if (master.isEmpty()) master = tone(scratch(QString("moving%1").arg(seconds)), seconds, "128k");
    return master;
}

void BM_TagManagerSaveAllCover(benchmark::State& state) {
    const QString& master = movingMaster(int(state.range(0)));
    const QString cover = scratch("art") + "/cover.jpg";
    {
        QFile file(cover);
        bench::requireFixture(file.open(QIODevice::WriteOnly) && file.write(coverJpeg(600)) > 0);
    }
    double worstDelayMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList paths = copiesOf(master, kTracks);
        auto dialog = std::make_unique<TagManagerDialog>(std::vector<int64_t>{}, nullptr, nullptr);
        dialog->addFiles(paths);
        // The cover dropped on the dialog, then applied to every row.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(cover)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog.get(), &drop);
        bench::requireFixture(!dialog->pendingImage().isNull());
        dialog->table()->selectAll();
        dialog->onApplyArtToSelected();
        state.ResumeTiming();
        saveAll(*dialog, worstDelayMs);
        state.PauseTiming();
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["timer_delay_ms"] = worstDelayMs;
    state.counters["idle_timer_delay_ms"] = idleTimerDelayMs();
    state.counters["file_kb"] = double(QFileInfo(master).size()) / 1024.0;
}
BENCHMARK(BM_TagManagerSaveAllCover)->Arg(1)->Arg(30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: a copy of each file (in the process, or by the cp
// program), then TagLib adding the picture Save All writes (the applied
// image as the tag manager encodes it) in its own save.
void copyAndTagLibCover(benchmark::State& state, bool cpProgram) {
    const QString& master = movingMaster(int(state.range(0)));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage::fromData(coverJpeg(600)).save(&buffer, "JPEG");
    }
    const TagLib::ByteVector picture(jpeg.constData(), unsigned(jpeg.size()));
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList paths = copiesOf(master, kTracks);
        for (const QString& path : paths) QFile::remove(path + ".copy");
        state.ResumeTiming();
        for (const QString& path : paths) {
            const std::string from = path.toStdString(), to = from + ".copy";
            if (cpProgram) {
                const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
                pid_t pid = -1;
                int status = 0;
                if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
                    waitpid(pid, &status, 0);
            } else {
                std::filesystem::copy_file(from, to);
            }
            TagLib::MPEG::File file(path.toUtf8().constData());
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setMimeType("image/jpeg");
            frame->setPicture(picture);
            file.ID3v2Tag(true)->addFrame(frame);
            file.save();
        }
    }
}
void BM_CopyAndTagLibCover(benchmark::State& state) {
    copyAndTagLibCover(state, false);
}
BENCHMARK(BM_CopyAndTagLibCover)->Arg(1)->Arg(30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CpProgramAndTagLibCover(benchmark::State& state) {
    copyAndTagLibCover(state, true);
}
BENCHMARK(BM_CpProgramAndTagLibCover)->Arg(1)->Arg(30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What flushing alone costs: each file's bytes (with the cover) written to a
// new file and flushed to the disk, four files at a time as Save All does.
void BM_FlushFloor(benchmark::State& state) {
    const QString& master = movingMaster(int(state.range(0)));
    const std::vector<char> bytes(size_t(QFileInfo(master).size() + coverJpeg(600).size()), 'x');
    const std::string dir = scratch("flush").toStdString();
    for (auto _ : state) {
        ParallelSaves::run(kTracks, [&](size_t i) {
            const std::string path = dir + "/file" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool ok =
                fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            return ok;
        });
    }
}
BENCHMARK(BM_FlushFloor)->Arg(1)->Arg(30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

const QStringList& coveredFiles() {
    static const QStringList paths = taggedCopies("covered", kCovered, coverJpeg(1000));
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

void BM_ReadTags(benchmark::State& state) {
    const QStringList& paths = coveredFiles();
    for (auto _ : state) {
        for (const QString& path : paths) {
            TrackTags tags;
            TagIO().readTags(path.toStdString(), tags, false);
            benchmark::DoNotOptimize(tags.has_art);
        }
    }
}
BENCHMARK(BM_ReadTags)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, {}, [] { qln::WorkerPool::instance().shutdown(); });
}
