// The station page scraper and the music look-up service.
//
// Scraping: 2 MiB pages built to make pattern-based scraping quadratic, each
// against a 2 MiB page of plain text; the counter "ratio" is the hostile
// page's time over the plain one's. Arguments: 0 20,000 unclosed script
// tags (the text step), 1 title tags without an end, 2 one heading of show
// words closed by a heading level that does not count (the schedule), 3 link
// tags without an end, then one ">" and "</a>" (the donation link). Pages 2
// and 3 took a backtracking pattern about 17 minutes each.
//
// Look-up: one look-up answered at once by a scripted server on loopback,
// the GUI thread's CPU time from lookup to lookupComplete, against the same
// six replies fetched by bare QNetworkReply handlers that only parse the
// JSON; counters give both (mean and fastest run) and their ratios.
//
//   build/bench/intel/bench_music_web
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "MusicWebFixtures.h"
#include "intel/MusicLookupService.h"
#include "intel/StationPageScraper.h"
#include "support/ScriptedWebServer.h"
#include "support/TestEnvironment.h"

namespace {

using qln::test::ScriptedWebServer;

// Compared with QString::size(), which counts UTF-16 units; the pages are pure ASCII, so this
// equals their size in UTF-8.
constexpr int kPageBytes = 2 * 1024 * 1024;

// Spreads filler over the tags to come close to the page size without passing it. The head takes
// 48 characters and the tags 19 each, leaving 1,717,104 for 20,000 lines, or 85 each after
// rounding down: 84 letters and a newline. The page ends at 2,080,048 characters.
QString scriptPage() {
    QString page = QStringLiteral("<html><head><title>Station</title></head><body>\n");
    const QString tag = QStringLiteral("<script>var x = 1;\n");
    const int tags = 20000;
    const int filler = (kPageBytes - int(page.size()) - tags * int(tag.size())) / tags;
    const QString text = tag + QString(filler - 1, QLatin1Char('a')) + QLatin1Char('\n');
    for (int i = 0; i < tags; ++i) page += text;
    return page;
}

// Whole lines are added until the size is reached, so the page runs over by less than one line.
QString plainPage() {
    QString page = QStringLiteral("<html><head><title>Station</title></head><body>\n");
    const QString line = QStringLiteral("Our station plays the best soul and funk from the seventies all day long.\n");
    while (page.size() < kPageBytes) page += line;
    return page;
}

// Wall time is enough for scraping, which is timed as a plain call with no event loop or server to
// wait for.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Kinds 1 to 3 repeat one fragment between an optional head and a tail. For kind 1, (2,097,152 -
// 9) / 7 gives 299,591 copies and a page of 2,097,146 characters; the division rounds down, so the
// limit is not passed.
QString hostilePage(int kind) {
    if (kind == 0) return scriptPage();
    const QString head = kind == 2 ? QStringLiteral("<h1>") : QString();
    const QString tag = kind == 1   ? QStringLiteral("<title ")
                        : kind == 2 ? QStringLiteral("show ")
                                    : QStringLiteral("<a href='x' donate ");
    const QString tail = kind == 1   ? QStringLiteral("></title>")
                         : kind == 2 ? QStringLiteral("</h5>")
                                     : QStringLiteral("></a>");
    return head + tag.repeated((kPageBytes - int(head.size() + tail.size())) / int(tag.size())) + tail;
}

// Both pages are built before the loop and scraped in turn within each iteration, so a slow spell
// of the machine tends to touch both sides of the ratio. Only the hostile page's time is reported
// as the iteration time.
void BM_ScrapeHostilePage(benchmark::State& state) {
    const QString hostile = hostilePage(int(state.range(0)));
    const QString plain = plainPage();
    double hostileMs = 0, plainMs = 0;
    for (auto _ : state) {
        double start = nowMs();
        benchmark::DoNotOptimize(qln::StationPageScraper::scrape(hostile, QStringLiteral("https://radio.example/")));
        const double a = nowMs() - start;
        start = nowMs();
        benchmark::DoNotOptimize(qln::StationPageScraper::scrape(plain, QStringLiteral("https://radio.example/")));
        const double b = nowMs() - start;
        hostileMs += a;
        plainMs += b;
        state.SetIterationTime(a / 1e3);
    }
    state.counters["hostile_ms"] = benchmark::Counter(hostileMs, benchmark::Counter::kAvgIterations);
    state.counters["plain_ms"] = benchmark::Counter(plainMs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = plainMs > 0 ? hostileMs / plainMs : 0;
}
// DenseRange includes both ends, so this runs kinds 0, 1, 2 and 3.
BENCHMARK(BM_ScrapeHostilePage)->DenseRange(0, 3)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Counts the calling thread only: time blocked in the event loop waiting for a reply adds nothing,
// and neither does work done on other threads.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Registers the six replies by path. The lyrics path contains the artist and title that lookupMs
// asks for, and BM_LookupAnsweredAtOnce lists the same paths for the bare loop, so the three must
// change together.
void scriptAnswers(ScriptedWebServer& server) {
    server.setReply("/mb/ws/2/recording/",
                    ScriptedWebServer::json(
                        R"({"recordings":[{"id":"r","title":"Song","artist-credit":[{"artist":{"id":"a"}}]}]})"));
    QByteArray albums = R"({"release-groups":[)";
    // The comma goes before every entry but the first, which keeps the array valid JSON. The years
    // run from 1970 to 1994.
    for (int i = 0; i < 25; ++i)
        albums += QByteArray(i ? "," : "") + R"({"title":"Album )" + QByteArray::number(i) +
                  R"(","first-release-date":")" + QByteArray::number(1970 + i) + R"(-01-01"})";
    albums += "]}";
    server.setReply("/mb/ws/2/release-group/", ScriptedWebServer::json(albums));
    server.setReply("/wiki/w/api.php", ScriptedWebServer::json(R"({"query":{"pages":{"1":{"extract":")" +
                                                               QByteArray(3000, 'b') + R"("}}}})"));
    server.setReply("/lyrics/v1/Artist/Song",
                    ScriptedWebServer::json(R"({"lyrics":")" + QByteArray(2000, 'l') + R"("})"));
    server.setReply("/itunes/search", ScriptedWebServer::json(R"({"results":[]})"));
    server.setReply("/deezer/search", ScriptedWebServer::json(R"({"data":[]})"));
}

// The signal is connected before the look-up starts, so a completion cannot be missed, and outside
// the timed span. The wait has no timeout: it ends only with lookupComplete.
double lookupMs(qln::MusicLookupService& service) {
    bool done = false;
    const auto c = QObject::connect(&service, &qln::MusicLookupService::lookupComplete, [&] { done = true; });
    const double start = threadCpuMs();
    service.lookup(QStringLiteral("Song"), QStringLiteral("Artist"));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = threadCpuMs() - start;
    // The handler refers to the local flag, so it must be gone before this function returns; the
    // service lives on and will emit again.
    QObject::disconnect(c);
    return ms;
}

// Sends all requests at once and counts them down. Capturing the counter by reference works
// because the function stays in its loop until every handler has run. A failed request also emits
// finished, so it cannot stall the count.
double bareMs(QNetworkAccessManager& network, const QStringList& urls) {
    const double start = threadCpuMs();
    int pending = int(urls.size());
    for (const QString& url : urls) {
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &pending] {
            benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()).object());
            // Deletion is deferred because the reply is still emitting the signal that runs this
            // handler.
            reply->deleteLater();
            --pending;
        });
    }
    while (pending > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return threadCpuMs() - start;
}

void BM_LookupAnsweredAtOnce(benchmark::State& state) {
    ScriptedWebServer server;
    scriptAnswers(server);
    qln::test::pointMusicServicesAt(server);
    const QStringList urls{server.url("/mb/ws/2/recording/"), server.url("/mb/ws/2/release-group/"),
                           server.url("/wiki/w/api.php"),     server.url("/lyrics/v1/Artist/Song"),
                           server.url("/itunes/search"),      server.url("/deezer/search")};
    qln::MusicLookupService service;
    QNetworkAccessManager bare;
    lookupMs(service);  // first-use costs out of the figures
    bareMs(bare, urls);
    // The minima start far above any real run, so the first iteration replaces them.
    double ours = 0, theirs = 0, oursMin = 1e9, theirsMin = 1e9;
    for (auto _ : state) {
        const double reference = bareMs(bare, urls);
        const double ms = lookupMs(service);
        theirs += reference;
        ours += ms;
        theirsMin = std::min(theirsMin, reference);
        oursMin = std::min(oursMin, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["lookup_ms"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    // The two minima may come from different iterations, so this compares the best run of each
    // side and is not the smallest per-iteration ratio.
    state.counters["ratio_min"] = theirsMin > 0 ? oursMin / theirsMin : 0;
}
// Manual time here is the thread CPU time handed to SetIterationTime, so the reported milliseconds
// are not elapsed time.
BENCHMARK(BM_LookupAnsweredAtOnce)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

// The application object takes Qt's own arguments out of argv before the benchmark library parses
// the rest, and it must exist before any benchmark runs the event loop.
int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
