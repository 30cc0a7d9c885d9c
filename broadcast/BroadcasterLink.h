#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "broadcast/BroadcasterConfig.h"
#include "broadcast/HttpExchange.h"
#include "broadcast/NowPlayingInfo.h"

class QTimer;

namespace qln {

// The link to the station's streaming encoder over its small HTTP API: a
// heartbeat that asks for the encoder's status every 30 s and decides whether
// the station is connected, a push of each track's metadata, and the user's
// per-track HTTP callout. Each exchange is one HTTP/1.0 request on a new
// connection (TLS on ports 443 and 8344 or when asked), with a 5 s limit on
// connecting and on each read and 15 s on the whole exchange.
//
// Threads: every method is for the GUI thread (the link's own). No call
// blocks it: exchanges run one after another on the worker pool's Encoder lane
// and their results come back as signals on the GUI thread. stop(), a
// disabling configure() and the destructor abort what is in flight at once;
// results of exchanges started before them are dropped.
class BroadcasterLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeartbeatMs = 30000;

    explicit BroadcasterLink(QObject* parent = nullptr);
    ~BroadcasterLink() override;

    // Takes the encoder and callout settings; they apply from the next
    // exchange. Enabling starts the heartbeat (its first check comes after one
    // interval); disabling stops it and drops the connection.
    void configure(const BroadcasterConfig& config);
    void start();
    void stop();

    // Starts a status check unless one with the same settings is already
    // under way; statusChecked follows when it ends, and connectionChanged
    // when the answer differs from the last.
    void checkStatus();
    // Pushes the track to the encoder while enabled and connected; true when
    // the push was started. metadataPushed or errorOccurred follows.
    bool pushMetadata(const NowPlayingInfo& track);
    // Starts the callout for the track; false when there is no URL template,
    // the URL expands to nothing or names an invalid port. calloutExecuted
    // follows once the request has gone out.
    bool executeCallout(const NowPlayingInfo& track);

    // The callout's template expansion: a URL (urlMode) or a body for the
    // configured content type.
    std::string expandTemplate(const std::string& tmpl, const NowPlayingInfo& track, bool urlMode) const;

    bool isEnabled() const { return enabled_; }
    bool isConnected() const { return connected_; }
    bool usesTls() const { return useTls_; }
    bool isHeartbeatActive() const;

    // For tests and tools: the heartbeat period and the exchange limits.
    void setHeartbeatInterval(int ms);
    void setLimits(const HttpExchange::Limits& limits) { limits_ = limits; }
    const HttpExchange::Limits& limits() const { return limits_; }

signals:
    void connectionChanged(bool connected);
    void metadataPushed(QString title);
    void calloutExecuted(QString url);
    void errorOccurred(QString message);
    // After every finished status check, with its answer.
    void statusChecked(bool connected);

public slots:
    void onHeartbeat();

private:
    struct Shared;
    // Runs work on the Encoder lane with a fresh socket that cancel() can
    // abort; done(result) then runs on this thread unless cancelled first.
    void post(std::function<HttpExchange::Result(ClientSocket&)> work,
              std::function<void(const HttpExchange::Result&)> done);
    void cancelExchanges();
    void setConnected(bool connected);
    void finishCheck(bool connected);
    HttpExchange::Target encoderTarget() const;

    bool enabled_ = false;
    bool connected_ = false;
    bool useTls_ = false;
    bool skipTlsVerify_ = false;
    std::string host_;
    int port_ = 8330;
    std::string apiToken_;
    std::string calloutUrl_;
    std::string calloutMethod_ = "GET";
    std::string calloutBody_;
    std::string calloutContentType_ = "application/json";
    QTimer* heartbeat_ = nullptr;

    HttpExchange::Limits limits_;
    std::shared_ptr<Shared> shared_;
    uint64_t settingsVersion_ = 0;  // bumped when the encoder's address or credentials change
    bool checkRunning_ = false;
    uint64_t checkVersion_ = 0;  // settings the running check was started with
    bool recheck_ = false;       // settings changed under a running check: check again after it
};

}  // namespace qln
