// Plug-in discovery.
//   build/bench/plugins/bench_plugin_scan
// PluginManager::rescan of a folder of 100 copies of one fixture plug-in is
// set against a bare loop over the same files that loads each library, looks
// up its info function and releases it, through the same loader layer (the
// one place that may speak to the system's loader). The rescan should stay
// within 1.5 times the loop: its own work per file is the trust check (one
// stat of the file, one of its folder) and copying the info.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "support/BenchScratch.h"

namespace {

constexpr int kCopies = 100;

const QString& pluginFolder() {
    static const QString folder = [] {
        const QString dir = QString::fromStdString(qln::bench::scratchDir()) + "/bench-plugins";
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        for (int i = 0; i < kCopies; ++i) {
            const QString target = QString("%1/copy%2.so").arg(dir).arg(i, 3, 10, QChar('0'));
            QFile::copy(QStringLiteral(QLN_BENCH_FIXTURE_PLUGIN), target);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        return dir;
    }();
    return folder;
}

void BM_BareLoaderLoop(benchmark::State& state) {
    std::vector<std::string> files;
    for (const QString& name : QDir(pluginFolder()).entryList({"*.so"}, QDir::Files, QDir::Name)) {
        files.push_back((pluginFolder() + "/" + name).toStdString());
    }
    for (auto _ : state) {
        for (const std::string& file : files) {
            void* lib = qln::DynamicLibrary::open(file.c_str(), qln::DynamicLibrary::Lifetime::Transient);
            benchmark::DoNotOptimize(qln::DynamicLibrary::symbol(lib, "qln_plugin_info"));
            qln::DynamicLibrary::close(lib);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_BareLoaderLoop)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
    qln::PluginHostContext context;
    qln::PluginManager manager(context.context());
    manager.addScanDir(pluginFolder().toStdString());
    for (auto _ : state) {
        manager.rescan();
        if (manager.entries().size() != size_t(kCopies)) state.SkipWithError("not every copy was listed");
    }
    state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qln::bench::useScratchAppDirectory();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
