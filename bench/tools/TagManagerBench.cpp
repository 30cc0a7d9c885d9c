// Tag manager benchmarks, each beside the reference it is measured against.
//   build/bench/tools/bench_tag_manager [--benchmark_filter=...]
// - applying a file-name pattern to 5,000 rows, against a bare loop that
//   matches one compiled expression over the same names and writes the same
//   cell texts into a table of the same size;
// - opening the library picker on 100,000 tracks, against the library's
//   allTracks alone; one filter keystroke in it (counter keystroke_ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include <memory>

#include "library/MediaLibrary.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/TagManagerDialog.h"
#include "tools/TrackPickerDialog.h"

namespace {

using namespace qln;

// Drives two dialogs from code and times them, with plainer work on the same input beside each.
// The two pattern benchmarks take their names from rowPaths and keep one table of rows across all
// iterations. The two picker benchmarks share one database, which bigLibrary fills at its first
// call, so whichever runs first pays for that before its timed loop starts.
constexpr int kRows = 5000;
constexpr int kTracks = 100000;
const char* kOrder = "artist, album, track_number";

// Builds strings only and creates no files. Artists repeat after 97 rows while each title is
// unique: i = 100 gives "Artist 3 - Title 100.mp3".
QStringList rowPaths() {
    QStringList paths;
    for (int i = 0; i < kRows; ++i)
        paths << QString("%1/none/Artist %2 - Title %3.mp3")
                     .arg(QString::fromStdString(bench::scratchDir()))
                     .arg(i % 97)
                     .arg(i);
    return paths;
}

void BM_ApplyPattern(benchmark::State& state) {
    TagManagerDialog dialog({}, nullptr, nullptr);
    dialog.addFiles(rowPaths());
    QPushButton* apply = nullptr;
    // The button is found by its exact label, so this text must match the dialog's; otherwise
    // apply stays null and there is nothing to click.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "▶  Apply to All Rows") apply = b;
    for (auto _ : state) apply->click();
}
BENCHMARK(BM_ApplyPattern)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareMatchLoop(benchmark::State& state) {
    QStringList names;
    for (const QString& path : rowPaths()) names << QFileInfo(path).completeBaseName();
    QTableWidget table(kRows, 13);
    // item() returns null for a cell that was never set, so each cell gets an item before the
    // timed loop calls setText on it. The table owns them.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 13; ++c) table.setItem(r, c, new QTableWidgetItem);
    // The lazy artist group stops at the first " - ": "Artist 3 - Title 100" gives "Artist 3" and
    // "Title 100".
    const QRegularExpression expression("(?P<artist>.+?)\\ \\-\\ (?P<title>.+)",
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            const QRegularExpressionMatch match = expression.match(names[r]);
            if (!match.hasMatch()) continue;
            table.item(r, 1)->setText(match.captured("title").trimmed());
            table.item(r, 2)->setText(match.captured("artist").trimmed());
        }
    }
}
BENCHMARK(BM_BareMatchLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

MediaLibrary& bigLibrary() {
    static MediaLibrary* library = [] {
        const std::string path = bench::scratchDir() + "/picker.db";
        bench::fillLibrary(path, kTracks);
        auto* made = new MediaLibrary(path);
        made->open();
        return made;
    }();
    return *library;
}

void BM_OpenPicker(benchmark::State& state) {
    MediaLibrary& library = bigLibrary();
    double keystrokeMs = 0;
    for (auto _ : state) {
        TrackPickerDialog picker(library.allTracks(kOrder), nullptr);
        // The keystroke has its own timer and stays out of the opening time. Timing resumes before
        // the picker goes out of scope, so its destruction is counted.
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        picker.filterEdit()->setText("artist 1");
        keystrokeMs = std::max(keystrokeMs, double(timer.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    state.counters["keystroke_ms"] = keystrokeMs;
}
BENCHMARK(BM_OpenPicker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AllTracks(benchmark::State& state) {
    MediaLibrary& library = bigLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(library.allTracks(kOrder).size());
}
BENCHMARK(BM_AllTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
