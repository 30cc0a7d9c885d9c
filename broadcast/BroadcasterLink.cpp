/*
 * Turns status checks, metadata pushes and callouts into closures for the Encoder lane and brings
 * their results back to the GUI thread as signals. The caller copies the settings into the
 * closure, post() stamps it with the current generation, the worker runs it on its own socket, and
 * a queued call hands the result to a completion that may touch members. A non-empty reply marks
 * an encoder exchange as successful; status checks turn that into the connected state
 * pushMetadata() requires. Stopping, disabling and destroying bump the generation and abort the
 * active socket, so stale work is dropped at whichever stage it has reached.
 */
#include "broadcast/BroadcasterLink.h"

#include <QTimer>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "broadcast/CalloutRequest.h"
#include "broadcast/EncoderRequest.h"
#include "broadcast/MetadataTemplate.h"
#include "platform/ClientSocket.h"
#include "platform/QueuedCall.h"
#include "platform/WorkerPool.h"

namespace qln {

// What the link and its exchanges on the Encoder lane share. An exchange runs
// only while the generation it was started in is current; cancelling bumps the
// generation and aborts the socket in use, so a blocked read ends at once.
struct BroadcasterLink::Shared {
    std::mutex mutex;
    // Written under the mutex, but atomic because post() and the queued completion read it without
    // the lock.
    std::atomic<uint64_t> generation{0};
    QObject* receiver = nullptr;           // guarded by mutex; null once the link is gone
    // Shared with the worker's own pointer, so an abort from the GUI thread finds a live socket.
    // One slot is enough because the lane runs one exchange at a time.
    std::shared_ptr<ClientSocket> active;  // guarded by mutex
};

namespace {

using Outcome = HttpExchange::Outcome;

// An exchange with the encoder, run on the Encoder lane: the reply's body in
// result.reply on success, else an empty reply; the diagnostics are the
// link's lines on standard error.
HttpExchange::Result encoderExchange(ClientSocket& socket, const HttpExchange::Target& target,
                                     const HttpExchange::Limits& limits, const std::string& token,
                                     const std::string& method, const std::string& path, const std::string& body) {
    const std::string request = EncoderRequest::build(target.host, target.port, token, method, path, body);
    HttpExchange::Result result = HttpExchange::run(socket, target, request, limits);
    switch (result.outcome) {
        // A cut-off reply still counts as complete: the cut is only logged, and what was read goes
        // on to replyBody().
        case Outcome::Complete:
            if (result.truncated) std::fprintf(stderr, "[BroadcasterLink] Response too large (>1MB), truncating\n");
            result.reply = EncoderRequest::replyBody(result.reply, method, path);
            return result;
        case Outcome::ResolveFailed:
            std::fprintf(stderr, "[BroadcasterLink] DNS resolve failed for %s:%d\n", target.host.c_str(), target.port);
            break;
        case Outcome::TlsFailed:
            std::fprintf(stderr, "[BroadcasterLink] OpenSSL handshake failed\n");
            break;
        case Outcome::TimedOut:
            // Connecting that runs out of time is as quiet as a refused one;
            // an encoder that accepts and then stalls is worth a line.
            if (result.sent)
                std::fprintf(stderr, "[BroadcasterLink] HTTP %s %s: no complete reply within the time limit\n",
                             method.c_str(), path.c_str());
            break;
        case Outcome::ConnectFailed:
        case Outcome::Aborted:
        case Outcome::Failed:
            break;
    }
    // Bytes received before a failure must not survive: the completions judge success by whether
    // the reply is empty, not by the outcome.
    result.reply.clear();
    return result;
}

}  // namespace

// Worker closures hold Shared by shared_ptr too, so they can still lock its mutex after the link
// is destroyed.
BroadcasterLink::BroadcasterLink(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->receiver = this;
    heartbeat_ = new QTimer(this);
    heartbeat_->setInterval(kHeartbeatMs);
    connect(heartbeat_, &QTimer::timeout, this, &BroadcasterLink::onHeartbeat);
}

BroadcasterLink::~BroadcasterLink() {
    heartbeat_->stop();
    if (connected_) {
        connected_ = false;
        emit connectionChanged(false);
    }
    // With the lock held, a worker is either before its receiver check and will drop out, or has
    // already queued its call, which dies with the link. Clearing the pointer without the lock
    // could let it post to a destroyed object.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->generation;
    if (shared_->active) shared_->active->abort();
    shared_->receiver = nullptr;
}

void BroadcasterLink::configure(const BroadcasterConfig& config) {
    const bool tls = config.encoder_use_ssl || config.port == 8344 || config.port == 443;
    // Compared before the fields are overwritten, and on the effective TLS choice: on port 443,
    // switching encoder_use_ssl changes nothing and bumps nothing. Callout settings are left out
    // because a status check does not depend on them.
    if (config.host != host_ || config.port != port_ || tls != useTls_ || config.skip_tls_verify != skipTlsVerify_ ||
        config.api_token != apiToken_)
        ++settingsVersion_;
    enabled_ = config.enabled;
    host_ = config.host;
    port_ = config.port;
    apiToken_ = config.api_token;
    calloutUrl_ = config.callout_url;
    calloutMethod_ = config.callout_method;
    calloutBody_ = config.callout_body;
    calloutContentType_ = config.callout_content_type;
    useTls_ = tls;
    skipTlsVerify_ = config.skip_tls_verify;

    if (!apiToken_.empty() && !useTls_) {
        std::fprintf(stderr,
                     "[BroadcasterLink] WARNING: API token sent over plain HTTP (port %d). Consider using HTTPS (port "
                     "8344 or 443) or set encoder_use_ssl=true for security.\n",
                     port_);
    }
    if (skipTlsVerify_) {
        std::fprintf(stderr,
                     "[BroadcasterLink] WARNING: skip_tls_verify=true: the encoder's TLS certificate is not checked, "
                     "so anyone on the network path can pose as the encoder and read the API token.\n");
    }

    // Staying enabled cancels nothing: exchanges already posted finish with the settings copied
    // when they were started.
    if (enabled_) {
        start();
    } else {
        heartbeat_->stop();
        cancelExchanges();
        setConnected(false);
    }
}

void BroadcasterLink::start() {
    // Starting an active QTimer begins its interval again, so applying settings repeatedly would
    // keep postponing the next check.
    if (!heartbeat_->isActive()) heartbeat_->start();
}

void BroadcasterLink::stop() {
    heartbeat_->stop();
    // Cancel before reporting the lost connection: if a slot on connectionChanged asked for a new
    // check, the opposite order would cancel that one too.
    cancelExchanges();
    setConnected(false);
}

bool BroadcasterLink::isHeartbeatActive() const {
    return heartbeat_->isActive();
}

void BroadcasterLink::setHeartbeatInterval(int ms) {
    heartbeat_->setInterval(ms);
}

void BroadcasterLink::onHeartbeat() {
    checkStatus();
}

HttpExchange::Target BroadcasterLink::encoderTarget() const {
    HttpExchange::Target target;
    target.host = host_;
    target.port = port_;
    target.tls = useTls_;
    target.verifyPeer = !skipTlsVerify_;
    return target;
}

void BroadcasterLink::checkStatus() {
    if (checkRunning_) {
        // One check at a time: a caller that asks again with the same settings
        // gets the running check's answer; new settings get a check of their own.
        if (checkVersion_ != settingsVersion_) recheck_ = true;
        return;
    }
    checkRunning_ = true;
    checkVersion_ = settingsVersion_;
    // Copied here because the closure runs on the worker thread, where reading the members would
    // race with configure().
    const HttpExchange::Target target = encoderTarget();
    const HttpExchange::Limits limits = limits_;
    const std::string token = apiToken_;
    post(
        [target, limits, token](ClientSocket& socket) {
            return encoderExchange(socket, target, limits, token, "GET", EncoderRequest::kStatusPath, {});
        },
        [this](const HttpExchange::Result& result) { finishCheck(!result.reply.empty()); });
}

// If a check started at version 3 is asked for again at version 4, recheck_ is set: the first
// answer is discarded without a signal, and the second check reports for version 4.
void BroadcasterLink::finishCheck(bool connected) {
    // Cleared first, or the repeated check below would stop at the guard in checkStatus().
    checkRunning_ = false;
    if (recheck_) {
        // The answer is for settings that no longer hold.
        recheck_ = false;
        checkStatus();
        return;
    }
    // State before signal, so a slot on statusChecked finds isConnected() already updated.
    setConnected(connected);
    emit statusChecked(connected);
}

// True means posted, not delivered. A push cancelled afterwards emits neither metadataPushed nor
// errorOccurred.
bool BroadcasterLink::pushMetadata(const NowPlayingInfo& track) {
    if (!enabled_ || !connected_) return false;
    const HttpExchange::Target target = encoderTarget();
    const HttpExchange::Limits limits = limits_;
    const std::string token = apiToken_;
    const std::string body = EncoderRequest::metadataBody(track);
    const QString title = QString::fromStdString(track.title);
    post(
        [target, limits, token, body](ClientSocket& socket) {
            return encoderExchange(socket, target, limits, token, "PUT", EncoderRequest::kMetadataPath, body);
        },
        [this, title](const HttpExchange::Result& result) {
            if (!result.reply.empty()) {
                emit metadataPushed(title);
            } else {
                emit errorOccurred(QStringLiteral("Failed to push metadata to encoder"));
            }
        });
    return true;
}

// Does not look at enabled_ or connected_, so a callout can go out while the encoder is down. It
// still shares the lane and the generation, so cancelling the encoder's exchanges drops it as
// well.
bool BroadcasterLink::executeCallout(const NowPlayingInfo& track) {
    CalloutRequest callout;
    switch (CalloutRequest::make(calloutUrl_, calloutMethod_, calloutBody_, calloutContentType_, track, &callout)) {
        case CalloutRequest::Problem::None:
            break;
        case CalloutRequest::Problem::NoTemplate:
        case CalloutRequest::Problem::EmptyUrl:
            return false;
        case CalloutRequest::Problem::BadPort:
            std::fprintf(stderr,
                         "[BroadcasterLink] Callout not sent: its URL's port is not a number from 1 to 65535\n");
            return false;
    }
    HttpExchange::Target target;
    target.host = callout.host;
    target.port = callout.port;
    target.tls = callout.tls;
    target.verifyPeer = true;  // the encoder's skip_tls_verify is not the callout's
    const HttpExchange::Limits limits = limits_;
    const std::string request = callout.request;
    const QString url = QString::fromStdString(callout.url);
    post(
        [target, limits, request](ClientSocket& socket) {
            HttpExchange::Result result = HttpExchange::run(socket, target, request, limits, 1024);
            if (result.outcome == Outcome::TlsFailed)
                std::fprintf(stderr, "[BroadcasterLink] OpenSSL handshake failed\n");
            result.reply.clear();  // read and thrown away
            return result;
        },
        [this, url](const HttpExchange::Result& result) {
            // A callout whose reply times out after the request went out is still reported; one
            // that could not connect ends without a signal.
            if (result.sent) emit calloutExecuted(url);
        });
    return true;
}

std::string BroadcasterLink::expandTemplate(const std::string& tmpl, const NowPlayingInfo& track, bool urlMode) const {
    return urlMode ? MetadataTemplate::expandUrl(tmpl, track)
                   : MetadataTemplate::expandBody(tmpl, track, calloutContentType_);
}

void BroadcasterLink::setConnected(bool connected) {
    // Keeps connectionChanged to real changes: repeated checks with the same answer emit only
    // statusChecked.
    if (connected == connected_) return;
    connected_ = connected;
    emit connectionChanged(connected);
}

void BroadcasterLink::cancelExchanges() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->generation;
        if (shared_->active) shared_->active->abort();
    }
    // A cancelled check never reaches finishCheck(), so its flags are reset here. Left set,
    // checkRunning_ would turn away later checks.
    checkRunning_ = false;
    recheck_ = false;
}

void BroadcasterLink::post(std::function<HttpExchange::Result(ClientSocket&)> work,
                           std::function<void(const HttpExchange::Result&)> done) {
    // Taken on the calling thread, so a cancel while the job waits in the lane makes it stale:
    // posted at generation 5, it finds 6 and returns without connecting.
    const uint64_t generation = shared_->generation.load();
    std::shared_ptr<Shared> shared = shared_;
    WorkerPool::instance().post(
        WorkerLane::Encoder, [shared, generation, work = std::move(work), done = std::move(done)]() {
            auto socket = std::make_shared<ClientSocket>();
            {
                // Checking the generation and registering the socket under one lock leaves no gap:
                // a cancel is either seen here or finds the socket to abort.
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (shared->generation != generation || !shared->receiver) return;
                shared->active = socket;
            }
            // Runs without the lock, since cancelling needs the mutex to abort a blocked read.
            HttpExchange::Result result = work(*socket);
            // Held until the call is queued, so the receiver cannot go away between the check and
            // the post.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->active.reset();
            if (shared->generation != generation || !shared->receiver) return;
            // Runs only while the link lives: its pending calls die with it.
            QueuedCall::post(shared->receiver, [shared, generation, done, result = std::move(result)]() {
                // Catches a cancel made after the result was queued but before the GUI thread got
                // to it.
                if (shared->generation == generation) done(result);
            });
        });
}

}  // namespace qln
