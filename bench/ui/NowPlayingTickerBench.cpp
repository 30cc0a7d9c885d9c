// One paint of the now-playing ticker, as the scroll timer causes it every
// 33 ms: a short line (centred, still) and a scrolling line as long as one
// ICY metadata block can carry (about 4 KB), plus a 64 KB header value.
//
// Reported counter "tick_pct" is one paint's time in percent of the 33 ms
// tick.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <chrono>

#include "audio/IcyHeaders.h"
#include "ui/NowPlayingTicker.h"

namespace {

constexpr double kTickSeconds = 0.033;

void paintTicker(benchmark::State& state, const qln::IcyHeaders& headers, const QString& title) {
    qln::NowPlayingTicker ticker;
    ticker.resize(800, 22);
    ticker.setStreamInfo(headers, title);
    for (int i = 0; i < 200; ++i) ticker.onTick();  // mid-scroll, when it scrolls
    QImage target(ticker.size(), QImage::Format_ARGB32_Premultiplied);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ticker.render(&target);
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["tick_pct"] = 100.0 * seconds / double(state.iterations()) / kTickSeconds;
    state.counters["scrolling"] = ticker.isScrolling() ? 1 : 0;
}

void BM_ShortLine(benchmark::State& state) {
    qln::IcyHeaders h;
    h.name = "Radio One";
    h.bitrate = 128;
    h.contentType = "audio/mpeg";
    paintTicker(state, h, QStringLiteral("Artist - Song"));
}

void BM_MetadataBlockLine(benchmark::State& state) {
    paintTicker(state, qln::IcyHeaders(), QString(4060, QLatin1Char('T')));
}

void BM_HeaderValue64K(benchmark::State& state) {
    qln::IcyHeaders h;
    h.name = std::string(64 * 1024, 'N');
    paintTicker(state, h, QString());
}

}  // namespace

BENCHMARK(BM_ShortLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MetadataBlockLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaderValue64K)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
