// Library tools benchmarks, each beside the reference it is measured against.
//   build/bench/tools/bench_library_tools [--benchmark_filter=...]
// - collecting the audio files of a tree of 20,000 files, against the find
//   program listing the same tree (`find DIR -type f`);
// - assigning a drop of 20,000 files the library holds to a category, against
//   the sqlite3 program inserting the same 20,000 links in one transaction
//   into the same file;
// - rebuilding the category tree of 1,000 categories, against the library
//   read of the categories that the rebuild makes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/LibraryCategoryPanel.h"

namespace {

using qln::LibraryCategoryPanel;
using qln::MediaLibrary;

constexpr int kFiles = 20000;
constexpr int kCategories = 1000;

// Reports and questions answered by nobody.
class SilentPrompts : public qln::Prompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
};

// 20,000 empty files in 200 folders of 100, with a few other files beside.
const QString& fileTree() {
    static const QString root = [] {
        const QString dir = QString::fromStdString(qln::bench::scratchDir()) + "/tree";
        for (int i = 0; i < kFiles; ++i) {
            const QString folder = QString("%1/artist%2/album%3").arg(dir).arg(i / 1000).arg(i / 100);
            if (i % 100 == 0) {
                QDir().mkpath(folder);
                QFile cover(folder + "/cover.jpg");
                qln::bench::requireFixture(cover.open(QIODevice::WriteOnly));
            }
            const QByteArray path = QFile::encodeName(QString("%1/track%2.mp3").arg(folder).arg(i));
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            qln::bench::requireFixture(fd >= 0);
            ::close(fd);
        }
        return dir;
    }();
    return root;
}

void BM_CollectAudioFiles(benchmark::State& state) {
    const QString root = fileTree();
    for (auto _ : state) {
        const QStringList files = LibraryCategoryPanel::collectAudioFiles(root);
        if (files.size() != kFiles) state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_CollectAudioFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindProgram(benchmark::State& state) {
    const QString root = fileTree();
    for (auto _ : state) {
        QProcess find;
        find.start("find", {root, "-type", "f"});
        find.waitForFinished(-1);
        benchmark::DoNotOptimize(find.readAllStandardOutput());
    }
}
BENCHMARK(BM_FindProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// A library of 20,000 tracks (and 1,000 categories for the tree).
struct Library {
    std::string path;
    std::unique_ptr<MediaLibrary> library;
    QStringList paths;
};

Library& library() {
    static Library* made = [] {
        auto* l = new Library;
        l->path = qln::bench::scratchDir() + "/library.db";
        qln::bench::fillLibrary(l->path, kFiles);
        l->library = std::make_unique<MediaLibrary>(l->path);
        qln::bench::requireFixture(l->library->open());
        for (const qln::TrackRecord& t : l->library->allTracks("id")) l->paths << QString::fromStdString(t.file_path);
        qln::bench::requireFixture(l->paths.size() == kFiles);
        return l;
    }();
    return *made;
}

int64_t freshCategory(MediaLibrary& lib) {
    static int n = 0;
    return lib.addLibraryCategory("Drop " + std::to_string(++n), "Custom", "#112233", 0);
}

void BM_AssignDrop(benchmark::State& state) {
    Library& l = library();
    SilentPrompts prompts;
    qln::Prompts* previous = qln::Prompts::install(&prompts);
    LibraryCategoryPanel panel(l.library.get());
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t category = freshCategory(*l.library);
        state.ResumeTiming();
        panel.assignFilesToCategory(category, l.paths);
    }
    qln::Prompts::install(previous);
}
BENCHMARK(BM_AssignDrop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ProgramLinks(benchmark::State& state) {
    Library& l = library();
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t category = freshCategory(*l.library);
        QByteArray script = "BEGIN;\n";
        for (int id = 1; id <= kFiles; ++id)
            script += QByteArray("INSERT OR IGNORE INTO track_categories (track_id, category_id) VALUES (") +
                      QByteArray::number(id) + ", " + QByteArray::number(qint64(category)) + ");\n";
        script += "COMMIT;\n";
        state.ResumeTiming();
        QProcess sqlite;
        sqlite.start("sqlite3", {QString::fromStdString(l.path)});
        sqlite.write(script);
        sqlite.closeWriteChannel();
        sqlite.waitForFinished(-1);
        if (sqlite.exitCode() != 0) state.SkipWithError("sqlite3 failed");
    }
}
BENCHMARK(BM_Sqlite3ProgramLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 categories (the seeds among them) over three levels, in twelve colours, as a user's colour
// choices repeat; every tenth a "Custom" note.
MediaLibrary& categoryLibrary() {
    static MediaLibrary* made = [] {
        auto* lib = new MediaLibrary(qln::bench::scratchDir() + "/categories.db");
        qln::bench::requireFixture(lib->open());
        qln::LibraryTransaction batch(*lib);
        int64_t top = 0;
        int64_t mid = 0;
        for (int i = 0; i < kCategories - 6; ++i) {  // beside the six seeds
            const std::string color = "#" + std::to_string(100000 + (i % 12) * 70000).substr(0, 6);
            const std::string type = i % 10 == 0 ? "Custom" : "Broadcast";
            const std::string name = "Category " + std::to_string(i);
            if (i % 20 == 0)
                top = lib->addLibraryCategory(name, type, color, 0);
            else if (i % 5 == 0)
                mid = lib->addLibraryCategory(name, type, color, top);
            else
                lib->addLibraryCategory(name, type, color, mid);
        }
        return lib;
    }();
    return *made;
}

void BM_RebuildTree(benchmark::State& state) {
    MediaLibrary& lib = categoryLibrary();
    LibraryCategoryPanel panel(&lib);
    for (auto _ : state) panel.rebuildTree();
}
BENCHMARK(BM_RebuildTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryCategoriesRead(benchmark::State& state) {
    MediaLibrary& lib = categoryLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(lib.libraryCategories());
}
BENCHMARK(BM_LibraryCategoriesRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
