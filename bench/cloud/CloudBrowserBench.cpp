// The cloud browser's file filter and folder tree.
//   build/bench/cloud/bench_cloud_browser
// (1) One keystroke in the search field with a 20,000-file folder shown, set
//     against loading that folder into an unfiltered QFileSystemModel: the
//     keystroke should cost at most half the load and under 50 ms.
// (2) Expanding a folder of 5,000 subfolders in the navigation tree, set
//     against listing it with QDir: within 2 times.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTreeView>
#include <QTreeWidget>

#include "cloud/widgets/CloudBrowserWidget.h"
#include "support/BenchScratch.h"

namespace {

// Measures a CloudBrowserWidget driven from outside against plain Qt listings of the same folders.
// main() points HOME at this scratch folder and fills it before any widget exists, so the browser
// finds the two generated provider folders there. The benchmarks reach the widget's parts by
// object name and work the event loop themselves, because no exec() is running. Folder loading is
// awaited with waitFor(), while tree expansion is expected to finish within the call.
QString home() {
    return QString::fromStdString(qln::bench::scratchDir()) + "/home";
}
// The folder name has to agree with the "● Dropbox" item that BM_FilterKeystroke looks up.
QString filesFolder() {
    return home() + "/Dropbox";
}
QString foldersFolder() {
    return home() + "/OneDrive";
}

// Opening for writing is enough to create an empty file. Multiples of 3 become txt, the others
// mp3: track00006.txt, track00007.mp3. That makes 6,667 txt and 13,333 mp3 files.
void makeFixtures() {
    QDir().mkpath(filesFolder());
    for (int i = 0; i < 20000; ++i) {
        QFile f(QString("%1/track%2.%3").arg(filesFolder()).arg(i, 5, 10, QChar('0')).arg(i % 3 ? "mp3" : "txt"));
        f.open(QIODevice::WriteOnly);
    }
    for (int i = 0; i < 5000; ++i) QDir().mkpath(QString("%1/folder%2").arg(foldersFolder()).arg(i, 4, 10, QChar('0')));
}

// QFileSystemModel gathers entries on another thread and delivers them through the event loop, so
// events must be processed between checks. The condition is tested before the timeout, and false
// means the time ran out.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Matches only the start of the label, so text after the provider name does no harm. Returns null
// when nothing matches, which lets waitFor() poll it.
QTreeWidgetItem* providerItem(QTreeWidget* tree, const QString& prefix) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0).startsWith(prefix)) return tree->topLevelItem(i);
    return nullptr;
}

void BM_LoadFolderUnfiltered(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QFileSystemModel model;
        const QModelIndex root = model.setRootPath(filesFolder());
        if (!waitFor([&] { return model.rowCount(root) >= 20000; })) state.SkipWithError("folder did not load");
        // Manual time is given in seconds, hence the division of nanoseconds by 1e9.
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_LoadFolderUnfiltered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilterKeystroke(benchmark::State& state) {
    qln::CloudBrowserWidget browser;
    browser.resize(900, 600);
    browser.show();
    auto* tree = browser.findChild<QTreeWidget*>("navTree");
    auto* view = browser.findChild<QTreeView*>("fileView");
    auto* search = browser.findChild<QLineEdit*>("searchEdit");
    if (!waitFor([&] { return providerItem(tree, "● Dropbox") != nullptr; })) state.SkipWithError("no provider");
    // Emitting the signal stands in for a mouse click on the provider.
    emit tree->itemClicked(providerItem(tree, "● Dropbox"), 0);
    // 13,333 is the number of mp3 files from makeFixtures(), so the wait does not depend on the
    // txt files being shown.
    if (!waitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 13333; }))
        state.SkipWithError("folder did not load");
    // Neighbouring texts differ, also when the list wraps round, because QLineEdit reports no
    // change when given the text it already holds. Twenty passes use each text five times.
    const QStringList texts{"track1", "track", "TRACK12", ""};
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        search->setText(texts[i++ % texts.size()]);
        // Events queued by the new text, such as repaints, are handled inside the timed span.
        QCoreApplication::processEvents();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_FilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListFoldersWithQDir(benchmark::State& state) {
    for (auto _ : state) {
        const QStringList names =
            QDir(foldersFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        if (names.size() != 5000) state.SkipWithError("wrong folder count");
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ListFoldersWithQDir)->Unit(benchmark::kMillisecond);

void BM_ExpandFolderInTree(benchmark::State& state) {
    qln::CloudBrowserWidget browser;
    browser.resize(900, 600);
    browser.show();
    auto* tree = browser.findChild<QTreeWidget*>("navTree");
    for (auto _ : state) {
        state.PauseTiming();
        // Expanding an item that is already open does nothing in Qt, so the untimed part rescans
        // and looks the item up again before each pass.
        browser.rescanProviders();
        QTreeWidgetItem* item = providerItem(tree, "● OneDrive");
        if (!item) state.SkipWithError("no provider");
        state.ResumeTiming();
        item->setExpanded(true);
        // No events are processed after setExpanded(), so all 5,000 children must have been added
        // before it returned.
        if (item->childCount() != 5000) state.SkipWithError("wrong folder count");
    }
}
BENCHMARK(BM_ExpandFolderInTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qln::bench::useScratchAppDirectory();
    // Qt chooses its platform plugin when QApplication is constructed, so this has to come first.
    // A value already set by the caller is kept.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(home());
    qputenv("HOME", QFile::encodeName(home()));
    makeFixtures();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
