// The track intel panel and the AI ticker under a long streamed answer, and
// the ticker's paint.
//
// Streaming: 2,000 tokens into the cue card, the song intel label and the
// ticker (each token handed to the widget's slot, then the event loop runs
// its layout and paint); counters give the GUI-thread time per token around
// token 100 and around token 2,000, their ratio, the worst single token (wall
// time, where it fell, how many took 16 ms or more) and the worst token's
// thread CPU time, which leaves out what a loaded machine's scheduler took.
//
// Long answers in the cue card (panel 220 × 400): the GUI-thread time to
// show one 64 KB answer and to lay it out again after one resize, for a
// 64 KB token of letters, of dots, of hyphens and of spaced hyphens (a
// model looping on a rule line), and of Hebrew words with Latin words and
// numbers; and the GUI-thread time to stream 16 KB of hyphens in 8-character
// tokens, alone and after a right-to-left word (whose paragraph lays the
// hyphens out with what decides their direction).
//
// Paint: one ticker paint of a full four-segment line into an image, against
// QPainter::drawText of the same text into the same image; the counters give
// the ratio and the paint's share of the 28 ms scroll tick.
//
//   build/bench/intel/bench_intel_widgets
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <utility>

#include <time.h>

#include "intel/AiService.h"
#include "intel/widgets/AiTickerWidget.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "support/ScriptedChatServer.h"
#include "support/TestEnvironment.h"

namespace {

using qln::test::ChatWire;
using qln::test::ScriptedChatServer;

constexpr int kTokens = 2000;

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString tokenAt(int i) {
    static const char* words[] = {" the", " band", " recorded", " this", " in", " 1972,", " and", " it"};
    return QString::fromLatin1(words[i % 8]);
}

// CPU time of this thread: what the GUI thread spent, without the time the
// scheduler of a loaded machine gave to others.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TokenTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Per-token times of feeding kTokens tokens through `feed`, once the widgets
// have been laid out and painted.
TokenTimes stream(const std::function<void(const QString&)>& feed) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    TokenTimes times;
    times.wall.reserve(kTokens);
    times.cpu.reserve(kTokens);
    for (int i = 0; i < kTokens; ++i) {
        const double start = nowMs();
        const double cpuStart = threadCpuMs();
        feed(tokenAt(i));
        QApplication::processEvents();
        times.wall.push_back(nowMs() - start);
        times.cpu.push_back(threadCpuMs() - cpuStart);
    }
    return times;
}

double meanAround(const std::vector<double>& times, int index) {
    double sum = 0;
    for (int i = index - 10; i < index; ++i) sum += times[size_t(i)];
    return sum / 10;
}

qln::AiConfig openAiConfig() {
    qln::AiConfig config;
    config.backend = int(qln::AiBackend::OpenAI);
    config.openaiKey = QStringLiteral("bench-key");
    return config;
}

void report(benchmark::State& state, const TokenTimes& times) {
    const double early = meanAround(times.wall, 100);
    const double late = meanAround(times.wall, kTokens);
    state.counters["token100_ms"] = early;
    state.counters["token2000_ms"] = late;
    state.counters["ratio"] = early > 0 ? late / early : 0;
    const auto worst = std::max_element(times.wall.begin(), times.wall.end());
    state.counters["worst_ms"] = *worst;
    state.counters["worst_at"] = double(worst - times.wall.begin() + 1);
    state.counters["over_16ms"] =
        double(std::count_if(times.wall.begin(), times.wall.end(), [](double t) { return t >= 16; }));
    state.counters["worst_cpu_ms"] = *std::max_element(times.cpu.begin(), times.cpu.end());
}

void BM_StreamIntoWidget(benchmark::State& state, int target) {
    ScriptedChatServer chat(ChatWire::OpenAI);
    chat.setConcurrent(true);
    chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
    TokenTimes times;
    for (auto _ : state) {
        // A fresh service per run: every briefing below is its request 1.
        qln::AiService ai;
        ai.setServiceBaseUrls(chat.baseUrl(), chat.baseUrl());
        ai.setConfig(openAiConfig());
        qln::TrackIntelPanel panel;
        qln::AiTickerWidget ticker;
        panel.resize(220, 600);
        ticker.resize(800, 48);
        panel.show();
        ticker.show();
        std::function<void(const QString&)> feed;
        if (target == 0) {  // cue card
            panel.setAiService(&ai);
            panel.setTrack(QStringLiteral("Song"), QStringLiteral("Band"), {}, {}, 0, 0, 0, 0, {}, 0, 1);
            feed = [&panel](const QString& t) { panel.onAiToken(1, t); };
        } else if (target == 1) {  // song intel
            panel.setStation(QStringLiteral("KX"), QStringLiteral("http://s.example/"), {}, {});
            panel.setAiService(&ai);
            panel.setStreamMetadata(QStringLiteral("Band - Song"));
            feed = [&panel](const QString& t) { panel.onAiToken(1, t); };
        } else {  // ticker
            ticker.setAiService(&ai);
            ticker.setTrack(QStringLiteral("Song"), QStringLiteral("Band"));
            feed = [&ticker](const QString& t) {
                QMetaObject::invokeMethod(&ticker, "onAiToken", Q_ARG(int, 1), Q_ARG(QString, t));
            };
        }
        times = stream(feed);
        state.SetIterationTime(std::accumulate(times.wall.begin(), times.wall.end(), 0.0) / 1e3);
    }
    report(state, times);
}

BENCHMARK_CAPTURE(BM_StreamIntoWidget, cue_card, 0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamIntoWidget, song_intel, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamIntoWidget, ticker, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The panel in track mode with its cue card pending (request 1).
struct CueCard {
    ScriptedChatServer chat{ChatWire::OpenAI};
    qln::AiService ai;
    qln::TrackIntelPanel panel;

    CueCard() {
        chat.setConcurrent(true);
        chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
        ai.setServiceBaseUrls(chat.baseUrl(), chat.baseUrl());
        ai.setConfig(openAiConfig());
        panel.resize(220, 400);
        panel.show();
        panel.setAiService(&ai);
        panel.setTrack(QStringLiteral("Song"), QStringLiteral("Band"), {}, {}, 0, 0, 0, 0, {}, 0, 1);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

// Wall and thread CPU time of `step` and the event loop's layout and paint after it.
std::pair<double, double> timed(const std::function<void()>& step) {
    const double start = nowMs();
    const double cpuStart = threadCpuMs();
    step();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    return {nowMs() - start, threadCpuMs() - cpuStart};
}

QString longAnswer(int kind) {
    constexpr int kSize = 65536;
    switch (kind) {
        case 0:
            return QString(kSize, u'k');
        case 1:
            return QString(kSize, u'.');
        case 2:
            return QString(kSize, u'-');
        case 3:
            return QStringLiteral("- ").repeated(kSize / 2);
        default: {
            QString text;
            const QStringList words{QStringLiteral("שלום"),    QStringLiteral("ברדיו"),    QStringLiteral("1972"),
                                    QStringLiteral("המוזיקה"), QStringLiteral("Beatles,"), QStringLiteral("(BBC)")};
            for (int i = 0; text.size() < kSize; ++i) text += words.at(i % words.size()) + u' ';
            return text.left(kSize);
        }
    }
}

void BM_LongAnswer(benchmark::State& state, int kind) {
    const QString answer = longAnswer(kind);
    std::pair<double, double> show, resize;
    for (auto _ : state) {
        CueCard card;
        show = timed([&] { card.panel.onAiToken(1, answer); });
        resize = timed([&] { card.panel.resize(260, 400); });
        state.SetIterationTime((show.first + resize.first) / 1e3);
    }
    state.counters["show_ms"] = show.first;
    state.counters["show_cpu_ms"] = show.second;
    state.counters["resize_ms"] = resize.first;
    state.counters["resize_cpu_ms"] = resize.second;
}

BENCHMARK_CAPTURE(BM_LongAnswer, token_of_letters, 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongAnswer, dots, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongAnswer, hyphens, 2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongAnswer, spaced_hyphens, 3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongAnswer, hebrew_words, 4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StreamRuleLine(benchmark::State& state, const QString& first) {
    const QString token(8, u'-');
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        CueCard card;
        wall = cpu = 0;
        if (!first.isEmpty()) card.panel.onAiToken(1, first);
        for (int i = 0; i < 16384 / 8; ++i) {
            const auto [w, c] = timed([&] { card.panel.onAiToken(1, token); });
            wall += w;
            cpu += c;
        }
        state.SetIterationTime(wall / 1e3);
    }
    state.counters["gui_ms"] = wall;
    state.counters["gui_cpu_ms"] = cpu;
}
BENCHMARK_CAPTURE(BM_StreamRuleLine, alone, QString())->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamRuleLine, after_a_hebrew_word, QStringLiteral("שלום "))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A ticker line of four finished segments, as the chain leaves it.
void fillTicker(qln::AiTickerWidget& ticker) {
    ticker.setTrack(QStringLiteral("Song"), QStringLiteral("Band"));
    for (int segment = 0; segment < 4; ++segment) {
        QString body;
        for (int i = 0; i < 60; ++i) body += tokenAt(i);
        QMetaObject::invokeMethod(&ticker, "onAiToken", Q_ARG(int, segment + 1), Q_ARG(QString, body));
        QMetaObject::invokeMethod(&ticker, "onAiResponse", Q_ARG(int, segment + 1), Q_ARG(QString, QString()));
    }
}

void BM_TickerPaint(benchmark::State& state) {
    ScriptedChatServer chat(ChatWire::OpenAI);
    chat.setConcurrent(true);
    chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
    qln::AiService ai;
    ai.setServiceBaseUrls(chat.baseUrl(), chat.baseUrl());
    ai.setConfig(openAiConfig());
    qln::AiTickerWidget ticker;
    ticker.resize(800, 48);
    ticker.setAiService(&ai);
    fillTicker(ticker);
    if (ticker.tickerSegments().size() != 8) {
        state.SkipWithError("the ticker line is not complete");
        return;
    }
    for (int i = 0; i < 200; ++i) QMetaObject::invokeMethod(&ticker, "onScrollTick");  // well inside the widget
    QImage image(800, 48, QImage::Format_RGB32);
    QFont font = static_cast<QWidget&>(ticker).font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    font.setPixelSize(12);
    font.setFamily(QStringLiteral("Courier New"));
    const QString text = ticker.text();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = nowMs();
        ticker.render(&image);
        const double a = nowMs() - start;
        start = nowMs();
        {
            QPainter painter(&image);
            painter.setFont(font);
            painter.drawText(800 - 400, 30, text);
        }
        const double b = nowMs() - start;
        ours += a;
        theirs += b;
        state.SetIterationTime(a / 1e3);
    }
    state.counters["paint_ms"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["drawText_ms"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["tick_share"] = benchmark::Counter(ours / 28.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickerPaint)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
