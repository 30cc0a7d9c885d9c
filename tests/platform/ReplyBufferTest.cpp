// Every road that reads a reply from a peer, against a server that sends an
// oversized body at once after its headers while the GUI thread is held busy
// for half a second (as a cover decode or a layout holds it): Qt's network
// thread reads on meanwhile, so only a read buffer bounded when the request
// was sent keeps the body out of memory. Each road must end with its usual
// error, and the process must not grow by more than the road's cap and a few
// MB.
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/HlsRelay.h"
#include "browser/PodcastPlugin.h"
#include "browser/TransferGuard.h"
#include "browser/YpParser.h"
#include "intel/AiService.h"
#include "intel/MusicLookupService.h"
#include "intel/MusicWebConfig.h"
#include "intel/MusicWebRequest.h"
#include "intel/StationWebFetcher.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "library/MediaLibrary.h"
#include "platform/ReplyBuffer.h"
#include "MusicWebFixtures.h"
#include "support/AllocationCounter.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Far over every cap below, and more than a busy half second lets in.
constexpr qint64 kFloodBytes = 96 * kMiB;
// Threads, connections, the signals' copies: what a road holds besides its
// body.
constexpr qint64 kSlackBytes = 8 * kMiB;
constexpr int kBusyMs = 500;

// What the server says at a path: a short answer, or a status with the given
// header lines and a chunked body of kFloodBytes, written as fast as the
// client takes it.
struct Answer {
    int status = 200;
    QByteArray headers;
    QByteArray body;
    bool flood = false;
};

Answer flood(int status, const QByteArray& headers = {}) {
    return Answer{status, headers, {}, true};
}

// Serves each path its answer (404 for the rest), and counts the floods
// begun so that the test knows when to hold its thread.
class FloodServer {
public:
    // The chunk is made once, here: what the server allocates while it sends
    // would count as the client's.
    FloodServer()
        : chunk_(QByteArray::number(kMiB, 16) + "\r\n" + QByteArray(kMiB, 'a') + "\r\n"),
          server_([this](LoopbackConnection& c) { serve(c); }) {
        server_.setConcurrent(true);
    }
    ~FloodServer() { stopping_ = true; }

    QString url(const QString& path = QString()) const { return server_.url(path); }
    void answer(const QByteArray& path, const Answer& answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = answer;
    }
    int floods() const { return floods_.load(); }

private:
    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        if (head.isEmpty()) return;
        // A request body left unread would make the close a reset, which may
        // cut the answer short.
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) c.read(line.mid(15).trimmed().toLongLong());
        }
        QByteArray path = head.mid(head.indexOf(' ') + 1);
        path = path.left(path.indexOf(' '));
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        Answer a;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = answers_.find(path);
            a = it != answers_.end() ? it->second : Answer{404, {}, "no such page", false};
        }
        const QByteArray status = "HTTP/1.1 " + QByteArray::number(a.status) + " Scripted\r\n";
        if (!a.flood) {
            c.write(status + a.headers + "Content-Length: " + QByteArray::number(a.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + a.body);
            return;
        }
        // A client that stops reading without closing must not hold the
        // server for ever.
        const timeval giveUp{20, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &giveUp, sizeof giveUp);
        if (!c.write(status + a.headers + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
        ++floods_;
        for (qint64 sent = 0; sent < kFloodBytes && !stopping_; sent += kMiB) {
            if (!c.write(chunk_)) return;
        }
        c.write("0\r\n\r\n");
    }

    const QByteArray chunk_;
    std::mutex mutex_;
    std::map<QByteArray, Answer> answers_;
    std::atomic<int> floods_{0};
    std::atomic<bool> stopping_{false};
    LoopbackServer server_;
};

// What the process took while a road ran: its peak resident size over the
// one it had at the start (what the system sees), and the most the heap held
// over what it held at the start, sampled from a thread of its own (the GUI
// thread is the one held busy).
class Growth {
public:
    Growth() : rssBase_(peakRss(true)), heapBase_(liveHeapBytes()), heapPeak_(heapBase_) {
        thread_ = std::thread([this] {
            while (!done_) {
                // This thread alone writes the peak.
                const long long now = liveHeapBytes();
                if (now > heapPeak_.load()) heapPeak_.store(now);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    ~Growth() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (rss_ < 0) rss_ = peakRss(false) - rssBase_;
    }
    long long rss() const { return rss_; }
    long long heap() const { return heapPeak_.load() - heapBase_; }

private:
    // VmHWM, in bytes; reset to the present size first when asked.
    static long long peakRss(bool reset) {
        if (reset) {
            QFile clear("/proc/self/clear_refs");
            if (clear.open(QIODevice::WriteOnly)) clear.write("5");
        }
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return 0;
    }

    long long rssBase_;
    long long rss_ = -1;
    long long heapBase_;
    std::atomic<long long> heapPeak_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What a road started, kept until its row ends, and how it ended.
struct Run {
    FloodServer& server;
    QString outcome;
    bool done = false;
    std::vector<std::shared_ptr<void>> keep;

    // What was made last goes first (a dialog before its library).
    ~Run() {
        while (!keep.empty()) keep.pop_back();
    }

    void end(const QString& text) {
        if (done) return;
        outcome = text;
        done = true;
    }
};

struct Road {
    const char* name;
    QByteArray path;
    Answer answer;
    qint64 capBytes;   // what the road may hold of the body
    QString expected;  // a pattern for the outcome
    std::function<void(Run&)> start;
};

// A reply of the guard's own, as the relay sends them.
void guardedGet(Run& run, qint64 maxBytes) {
    auto network = std::make_shared<QNetworkAccessManager>();
    run.keep.push_back(network);
    QNetworkReply* reply = network->get(QNetworkRequest(QUrl(run.server.url("/flood"))));
    TransferGuard::attach(reply, maxBytes, QStringLiteral("The server sent too much"), 0);
    QObject::connect(reply, &QNetworkReply::finished, [&run, reply] {
        run.end(TransferGuard::failed(reply) ? TransferGuard::errorText(reply) : QStringLiteral("ok"));
    });
}

void podcastFeed(Run& run) {
    auto plugin = std::make_shared<PodcastPlugin>(nullptr);
    run.keep.push_back(plugin);
    QObject::connect(plugin.get(), &PodcastPlugin::feedFetchError,
                     [&run](const QString&, const QString& message) { run.end(message); });
    plugin->refreshFeed(run.server.url("/flood"));
}

void podcastEpisode(Run& run, qint64 maxBytes) {
    auto plugin = std::make_shared<PodcastPlugin>(nullptr);
    auto folder = std::make_shared<QTemporaryDir>();
    run.keep.push_back(plugin);
    run.keep.push_back(folder);
    plugin->setMaxEpisodeBytes(maxBytes);
    QObject::connect(plugin.get(), &PodcastPlugin::feedFetchError,
                     [&run](const QString&, const QString& message) { run.end(message); });
    QObject::connect(plugin.get(), &PodcastPlugin::episodeDownloaded, [&run] { run.end("saved"); });
    PodcastEpisode episode;
    episode.guid = "episode-1";
    episode.title = "Episode";
    episode.enclosureUrl = run.server.url("/flood");
    plugin->downloadEpisode(episode, folder->path());
}

void stationDirectory(Run& run, qint64 maxBytes) {
    auto parser = std::make_shared<YpParser>();
    run.keep.push_back(parser);
    parser->setMaxBytes(maxBytes);
    QObject::connect(parser.get(), &YpParser::error, [&run](const QString& message) { run.end(message); });
    QObject::connect(parser.get(), &YpParser::finished, [&run] { run.end("parsed"); });
    parser->fetch(run.server.url("/flood"));
}

void relayPlaylist(Run& run) {
    auto relay = std::make_shared<HlsRelay>(QUrl(run.server.url("/flood")), 20000);
    run.keep.push_back(relay);
    QObject::connect(relay.get(), &HlsRelay::failed, [&run](const QString& reason) { run.end(reason); });
    QObject::connect(relay.get(), &HlsRelay::ready, [&run] { run.end("ready"); });
    relay->start();
}

void musicLookup(Run& run) {
    pointMusicServicesAt(run.server.url(), 10, 15000);
    auto service = std::make_shared<MusicLookupService>();
    run.keep.push_back(service);
    auto failures = std::make_shared<QStringList>();
    auto covers = std::make_shared<int>(0);
    QObject::connect(service.get(), &MusicLookupService::lookupFailed,
                     [failures](const QString& source, const QString& reason) { *failures << source + ": " + reason; });
    QObject::connect(service.get(), &MusicLookupService::coverArtReady, [covers] { ++*covers; });
    QObject::connect(service.get(), &MusicLookupService::lookupComplete, [&run, failures, covers] {
        run.end(failures->filter("musicbrainz").join("; ") + QString(" | covers: %1").arg(*covers));
    });
    service->lookup("Title", "Artist");
}

void stationPage(Run& run) {
    auto fetcher = std::make_shared<StationWebFetcher>();
    run.keep.push_back(fetcher);
    QObject::connect(fetcher.get(), &StationWebFetcher::failed, [&run](const QString& reason) { run.end(reason); });
    QObject::connect(fetcher.get(), &StationWebFetcher::infoReady, [&run] { run.end("read"); });
    fetcher->fetch(run.server.url("/flood"));
}

void aiAnswer(Run& run) {
    auto service = std::make_shared<AiService>();
    run.keep.push_back(service);
    AiConfig config;
    config.ollamaUrl = run.server.url();
    service->setConfig(config);
    QObject::connect(service.get(), &AiService::requestError,
                     [&run](int, const QString& error) { run.end("error: " + error); });
    QObject::connect(service.get(), &AiService::responseReady,
                     [&run](int, const QString& text) { run.end(QString("ready: %1 bytes").arg(text.size())); });
    service->sendRequest("system", "user");
}

void artistImage(Run& run) {
    auto dir = std::make_shared<QTemporaryDir>();
    auto library = std::make_shared<MediaLibrary>((dir->path() + "/library.db").toStdString());
    auto ai = std::make_shared<AiService>();
    run.keep.push_back(dir);
    run.keep.push_back(library);
    run.keep.push_back(ai);
    QVERIFY(library->open());
    ArtistIntelProfile profile;
    profile.artist_name = "Covers";
    profile.profile_text = "text";
    profile.band_images_json = QString(R"(["%1"])").arg(run.server.url("/flood")).toStdString();
    profile.discography_json = "[]";
    profile.ai_backend = "Ollama";
    library->saveArtistIntel(profile);
    QTest::ignoreMessage(QtDebugMsg, "[ArtistIntelDialog] Image response too large, skipping");
    auto dialog = std::make_shared<ArtistIntelDialog>(std::string("Covers"), library.get(), ai.get());
    run.keep.push_back(dialog);
    QLabel* tile = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->size() == QSize(148, 148)) tile = label;
    }
    QVERIFY(tile);
    // The tile shows "..." until its image has come or failed.
    auto poll = std::make_shared<QTimer>();
    run.keep.push_back(poll);
    QObject::connect(poll.get(), &QTimer::timeout, [&run, tile] {
        if (tile->text().isEmpty()) run.end(tile->pixmap().isNull() ? "no picture" : "picture");
    });
    poll->start(5);
}

const std::vector<Road>& roads() {
    static const QByteArray shortLength = "Content-Length: 10\r\n";
    static const std::vector<Road> table{
        {"guard: error page, no cap (the relay's streams)", "/flood", flood(404, shortLength),
         ReplyBuffer::kWindowBytes, "^The server replied: 404 Scripted$", [](Run& r) { guardedGet(r, -1); }},
        {"guard: body over its cap", "/flood", flood(200), 4 * kMiB, "^The server sent too much$",
         [](Run& r) { guardedGet(r, 4 * kMiB); }},
        {"podcast feed: error page", "/flood", flood(404, shortLength), PodcastPlugin::kMaxFeedBytes, "404 Scripted",
         podcastFeed},
        {"podcast feed: over 10 MB", "/flood", flood(200), PodcastPlugin::kMaxFeedBytes,
         "^Feed response too large \\(>10 MB\\), skipping$", podcastFeed},
        {"episode: error page", "/flood", flood(404, shortLength), ReplyBuffer::kWindowBytes, "404 Scripted",
         [](Run& r) { podcastEpisode(r, PodcastPlugin::kDefaultMaxEpisodeBytes); }},
        {"episode: over its download limit", "/flood", flood(200), ReplyBuffer::kWindowBytes,
         "^Episode download too large \\(>8 MB\\)$", [](Run& r) { podcastEpisode(r, 8 * kMiB); }},
        {"station directory: error page", "/flood", flood(404, shortLength), 8 * kMiB, "404 Scripted",
         [](Run& r) { stationDirectory(r, 8 * kMiB); }},
        {"station directory: over its cap", "/flood", flood(200), 8 * kMiB,
         "^Station directory too large \\(over 8 MB\\)$", [](Run& r) { stationDirectory(r, 8 * kMiB); }},
        {"relay: playlist error page", "/flood", flood(404, shortLength), HlsRelay::kMaxPlaylistBytes, "404 Scripted",
         relayPlaylist},
        {"relay: playlist over 10 MB", "/flood", flood(200), HlsRelay::kMaxPlaylistBytes,
         "The server sent more than 10485760 bytes", relayPlaylist},
        {"look-up: JSON over 1 MB", "/mb/ws/2/recording/", flood(200), MusicWebRequest::kMaxJsonBytes,
         "^musicbrainz: Response too large \\(>1 MB\\) \\| covers: 0$", musicLookup},
        {"look-up: cover over 10 MB", "/caa/release/r1/front-250", flood(200), MusicWebRequest::kMaxImageBytes,
         "^ \\| covers: 0$", musicLookup},
        {"station web page over 2 MiB", "/flood", flood(200), StationWebFetcher::kMaxPageBytes,
         "^Page too large \\(>2 MiB\\)$", stationPage},
        // The window, the unconsumed bytes and the plain answer kept until
        // it proves a stream: three limits of 1 MB each.
        {"AI: answer over 1 MB", "/api/chat", flood(200), 3 * AiService::kMaxResponseBytes,
         "^error: AI response exceeded 1 MB limit$", aiAnswer},
        {"AI: error body", "/api/chat", flood(500), 2 * AiService::kMaxResponseBytes, "^error: HTTP 500: .* aaaa",
         aiAnswer},
        {"artist dialog: image over 10 MB", "/flood", flood(200), MusicWebRequest::kMaxImageBytes, "^no picture$",
         artistImage},
    };
    return table;
}

}  // namespace

class ReplyBufferTest : public QObject {
    Q_OBJECT

private slots:
    void boundedWhateverTheGuiThreadDoes_data() {
        QTest::addColumn<int>("road");
        for (size_t i = 0; i < roads().size(); ++i) QTest::newRow(roads()[i].name) << int(i);
    }

    void boundedWhateverTheGuiThreadDoes() {
        QFETCH(int, road);
        const Road& r = roads()[size_t(road)];
        FloodServer server;
        server.answer(r.path, r.answer);
        // The look-up's recording names a release, whose cover is asked for.
        server.answer("/mb/ws/2/recording/",
                      r.path == "/mb/ws/2/recording/"
                          ? r.answer
                          : Answer{200, "Content-Type: application/json\r\n",
                                   R"({"recordings":[{"id":"rec","title":"Title","releases":[{"id":"r1"}]}]})", false});
        // The GUI thread is held as soon as a flood begins, while its body
        // comes in.
        int held = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (server.floods() == held) return;
            held = server.floods();
            QThread::msleep(kBusyMs);
        });
        watch.start(1);

        Run run{server, {}, false, {}};
        // From the request on: what the road builds to send it is not its
        // body.
        r.start(run);
        Growth growth;
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 60000);
        growth.stop();
        watch.stop();
        qInfo("%s: peak resident size +%.1f MB, heap +%.1f MB (cap %.1f MB); ended with \"%s\"", r.name,
              growth.rss() / double(kMiB), growth.heap() / double(kMiB), r.capBytes / double(kMiB),
              qPrintable(run.outcome.left(100)));
        QVERIFY2(held > 0, "the server never sent its flood");
        QVERIFY2(QRegularExpression(r.expected).match(run.outcome).hasMatch(), qPrintable(run.outcome));
        // What the system sees, but for a sanitizer's quarantine of freed
        // blocks; and what was asked for of the heap (which memory freed by
        // an earlier row cannot hide), where Qt's network thread asks for
        // twice what it reads (each buffer rounded up to a power of two).
        if (allocationCountingAvailable()) {
            QVERIFY2(growth.rss() <= r.capBytes + kSlackBytes,
                     qPrintable(
                         QString("resident size grew by %1 bytes for a cap of %2").arg(growth.rss()).arg(r.capBytes)));
        }
        QVERIFY2(growth.heap() <= 2 * r.capBytes + kSlackBytes,
                 qPrintable(QString("heap grew by %1 bytes for a cap of %2").arg(growth.heap()).arg(r.capBytes)));
    }
};

QLN_TEST_MAIN(ReplyBufferTest)
#include "ReplyBufferTest.moc"
