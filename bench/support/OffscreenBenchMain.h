#pragma once

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <functional>

#include "support/BenchScratch.h"

namespace qln::bench {

// The main() of a benchmark that builds widgets: the offscreen platform
// unless another is set, the application directory in the scratch folder, a
// QApplication, then Google Benchmark. `prepare` runs once the application
// exists (making fixtures); when it returns false the run ends with 1.
// `finish` runs after the benchmarks, while the application still exists.
inline int runOffscreenBenchmarks(int argc, char** argv, const std::function<bool()>& prepare = {},
                                  const std::function<void()>& finish = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    useScratchAppDirectory();
    QApplication app(argc, argv);
    if (prepare && !prepare()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (finish) finish();
    return 0;
}

}  // namespace qln::bench
