// The encoder link's cost to the GUI thread, and how long one status exchange
// takes next to the curl program asking the same loopback server.
//
//   build/bench/broadcast/bench_broadcaster_link
//
// HeartbeatGuiTime: GUI-thread time per heartbeat against an encoder that
// accepts and never answers: the heartbeat call plus the handling of the
// check's answer when it arrives (in between the GUI thread is idle in its
// event loop). A synchronous exchange would hold the GUI thread for the whole
// 5 s read limit.
// StatusCheck/Curl: wall time from the request to the answer, plain and TLS;
// curl runs as `curl -s -o /dev/null [--cacert CA] URL`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QThread>

#include <chrono>
#include <memory>

#include "broadcast/BroadcasterLink.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

extern char** environ;

using namespace qln;
using namespace qln::test;
using Clock = std::chrono::steady_clock;

namespace {

LoopbackServer::Handler okReply() {
    return LoopbackServer::httpResponse(200, {{"Content-Type", "application/json"}}, "{\"status\":\"ok\"}");
}

std::unique_ptr<LoopbackServer> makeServer(bool tls) {
    if (tls) return std::make_unique<LoopbackServer>(okReply(), TestCertificates::instance().localhost);
    return std::make_unique<LoopbackServer>(okReply());
}

BroadcasterConfig configFor(quint16 port, bool tls) {
    BroadcasterConfig c;
    c.enabled = true;
    c.host = tls ? "localhost" : "127.0.0.1";
    c.port = port;
    c.encoder_use_ssl = tls;
    return c;
}

// Notes when the link's answer starts being handled on the GUI thread: the
// queued call that carries it is the link's only meta-call event.
class DeliveryClock : public QObject {
public:
    explicit DeliveryClock(QObject* link) : link_(link) { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryClock() override { QCoreApplication::instance()->removeEventFilter(this); }
    Clock::time_point started;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == link_ && event->type() == QEvent::MetaCall) started = Clock::now();
        return false;
    }

private:
    QObject* link_;
};

void HeartbeatGuiTime(benchmark::State& state) {
    LoopbackServer silent([](LoopbackConnection& c) { c.waitForPeerClose(); });
    BroadcasterLink link;
    link.setLimits({5000, 100, 15000});  // the wait's length is not GUI time; keep the run short
    link.configure(configFor(silent.port(), false));
    DeliveryClock delivery(&link);
    bool answered = false;
    Clock::time_point handled;
    QObject::connect(&link, &BroadcasterLink::statusChecked, [&](bool) {
        handled = Clock::now();
        answered = true;
    });
    // The worker pool's lanes start on first use, once per process: not a
    // heartbeat's cost.
    link.onHeartbeat();
    while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        answered = false;
        const auto t0 = Clock::now();
        link.onHeartbeat();
        const double call = std::chrono::duration<double>(Clock::now() - t0).count();
        // Idle in the event loop, as the window would be, until the answer.
        while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(call + std::chrono::duration<double>(handled - delivery.started).count());
    }
}
BENCHMARK(HeartbeatGuiTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

void StatusCheck(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    auto server = makeServer(tls);
    BroadcasterLink link;
    link.configure(configFor(server->port(), tls));
    bool answered = false, connected = false;
    QObject::connect(&link, &BroadcasterLink::statusChecked, [&](bool ok) {
        answered = true;
        connected = ok;
    });
    for (auto _ : state) {
        answered = false;
        link.checkStatus();
        while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!connected) state.SkipWithError("status check failed");
    }
    state.SetLabel(tls ? "TLS" : "plain");
}
BENCHMARK(StatusCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Curl(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    auto server = makeServer(tls);
    const QByteArray url = QString("%1://%2:%3/api/v1/status")
                               .arg(tls ? "https" : "http", tls ? "localhost" : "127.0.0.1")
                               .arg(server->port())
                               .toUtf8();
    const QByteArray ca = QFile::encodeName(TestCertificates::instance().caFile);
    std::vector<const char*> argv = {"curl", "-s", "-o", "/dev/null", "--fail"};
    if (tls) argv.insert(argv.end(), {"--cacert", ca.constData()});
    argv.push_back(url.constData());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
            state.SkipWithError("curl not found");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetLabel(tls ? "TLS" : "plain");
}
BENCHMARK(Curl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    if (!TestCertificates::useTrustedCa()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
