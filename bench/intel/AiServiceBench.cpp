// Streamed answers through AiService against a scripted chat server on
// loopback: a 4,000-token answer in each wire format, written in 1-byte and
// in 16 KiB pieces. Each iteration measures the GUI thread's CPU time for the
// whole request (sendRequest to responseReady), and for a bare QNetworkReply
// loop on the same server and transcript that only splits the stream into
// lines (post to finished); counters give both (mean and fastest run) and
// their ratios.
//
//   build/bench/intel/bench_ai_service
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <ctime>

#include "intel/AiService.h"
#include "support/ScriptedChatServer.h"
#include "support/TestEnvironment.h"

namespace {

using qln::test::ChatWire;
using qln::test::ScriptedChatServer;

constexpr int kTokens = 4000;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QStringList answerPieces() {
    static const char* words[] = {" the", " station", " plays", " classic", " soul", ",",     " and", " tonight",
                                  " we",  " spin",    " rare",  " grooves", " from", " 1972", "."};
    QStringList pieces;
    for (int i = 0; i < kTokens; ++i) pieces << QString::fromLatin1(words[i % 15]);
    return pieces;
}

// The bare reference: read every chunk and split it into lines, nothing else.
double bareLoopMs(QNetworkAccessManager& network, const QString& url, qint64* lines) {
    const double start = threadCpuMs();
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = network.post(request, QByteArray("{}"));
    QByteArray buffer;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        buffer += reply->readAll();
        qsizetype from = 0;
        for (qsizetype nl; (nl = buffer.indexOf('\n', from)) >= 0; from = nl + 1) ++*lines;
        buffer.remove(0, from);
    });
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    reply->deleteLater();
    return threadCpuMs() - start;
}

double serviceMs(qln::AiService& service, QString* answer) {
    const double start = threadCpuMs();
    bool done = false;
    const int id = service.sendRequest(QString(), QStringLiteral("Talk up the next record."));
    const auto ready = QObject::connect(&service, &qln::AiService::responseReady, [&](int got, const QString& text) {
        if (got == id) {
            *answer = text;
            done = true;
        }
    });
    const auto failed = QObject::connect(&service, &qln::AiService::requestError, [&](int got, const QString&) {
        if (got == id) done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(ready);
    QObject::disconnect(failed);
    return threadCpuMs() - start;
}

void BM_StreamedAnswer(benchmark::State& state, ChatWire wire, int chunkSize) {
    const QStringList pieces = answerPieces();
    ScriptedChatServer server(wire);
    ScriptedChatServer::Reply reply = ScriptedChatServer::streamed(wire, pieces);
    reply.chunkSize = chunkSize;
    reply.pauseMs = 0;
    server.setChatReply(reply);

    qln::AiService service;
    qln::AiConfig config;
    config.backend = wire == ChatWire::Ollama ? 1 : wire == ChatWire::Anthropic ? 2 : 3;
    config.ollamaUrl = server.baseUrl();
    config.anthropicKey = config.openaiKey = QStringLiteral("bench-key");
    service.setConfig(config);
    service.setServiceBaseUrls(server.baseUrl(), server.baseUrl());
    QNetworkAccessManager bare;
    const QString url = server.baseUrl() + QString::fromLatin1(server.chatPath());
    const QString expected = pieces.join(QString());

    {
        // Connections and first-use costs out of the figures.
        qint64 lines = 0;
        QString answer;
        bareLoopMs(bare, url, &lines);
        serviceMs(service, &answer);
    }
    // On a loaded machine a thread's CPU clock also counts time the
    // hypervisor took; the fastest run of each is the least disturbed.
    double ours = 0, theirs = 0, oursMin = 1e9, theirsMin = 1e9;
    for (auto _ : state) {
        qint64 lines = 0;
        const double reference = bareLoopMs(bare, url, &lines);
        QString answer;
        const double ms = serviceMs(service, &answer);
        if (answer != expected || lines == 0) {
            state.SkipWithError("the answer did not come through whole");
            return;
        }
        theirs += reference;
        ours += ms;
        theirsMin = std::min(theirsMin, reference);
        oursMin = std::min(oursMin, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["service_ms"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["service_min_ms"] = oursMin;
    state.counters["bare_min_ms"] = theirsMin;
    state.counters["ratio_min"] = oursMin / theirsMin;
}

constexpr int k1Byte = 1;
constexpr int k16KiB = 16 * 1024;
BENCHMARK_CAPTURE(BM_StreamedAnswer, ollama_16k, ChatWire::Ollama, k16KiB)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedAnswer, anthropic_16k, ChatWire::Anthropic, k16KiB)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedAnswer, openai_16k, ChatWire::OpenAI, k16KiB)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedAnswer, ollama_1b, ChatWire::Ollama, k1Byte)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedAnswer, anthropic_1b, ChatWire::Anthropic, k1Byte)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedAnswer, openai_1b, ChatWire::OpenAI, k1Byte)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
