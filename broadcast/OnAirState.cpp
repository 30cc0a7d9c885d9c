#include "broadcast/OnAirState.h"

#include <cstdio>

#include "broadcast/BroadcasterLink.h"
#include "broadcast/MetadataExporter.h"
#include "broadcast/MetadataSocket.h"

namespace qln {

OnAirState::OnAirState(BroadcasterLink* link, MetadataExporter* exporter, MetadataSocket* socket, QObject* parent)
    : QObject(parent), link_(link), exporter_(exporter), socket_(socket) {
    Q_ASSERT(link_ && exporter_);
    connect(link_, &BroadcasterLink::connectionChanged, this, &OnAirState::onConnectionChanged);
    connect(link_, &BroadcasterLink::statusChecked, this, &OnAirState::onStatusChecked);
    connect(link_, &BroadcasterLink::errorOccurred, this, &OnAirState::errorOccurred);
    connect(link_, &BroadcasterLink::metadataPushed, this, &OnAirState::metadataPushed);
    if (socket_) connect(socket_, &MetadataSocket::errorOccurred, this, &OnAirState::errorOccurred);
}

void OnAirState::applySettings(const BroadcasterConfig& config) {
    // Disabling drops the link's connection inside configure; that is the
    // user's choice, not a lost encoder.
    stopping_ = !config.enabled;
    link_->configure(config);
    stopping_ = false;
    exporter_->configure(config);
    if (socket_) socket_->configure(config);

    if (!config.enabled) {
        stop();
        return;
    }
    if (status_ == OnAirStatus::OnAir) return;  // the running heartbeat carries on
    setStatus(OnAirStatus::Connecting);
    link_->start();
    // The answer comes back later: connectionChanged when it differs from the
    // link's last, and statusChecked in any case (an already connected link).
    link_->checkStatus();
}

void OnAirState::stop() {
    stopping_ = true;
    link_->stop();  // also drops a check still under way
    stopping_ = false;
    setStatus(OnAirStatus::Off);
}

void OnAirState::onConnectionChanged(bool connected) {
    if (stopping_ || status_ == OnAirStatus::Off) return;
    if (connected) {
        if (status_ == OnAirStatus::OnAir) return;
        setStatus(OnAirStatus::OnAir);
        std::fprintf(stderr, "[OnAirState] Encoder connected — ON AIR\n");
    } else if (status_ == OnAirStatus::OnAir) {
        setStatus(OnAirStatus::ConnectionLost);
        std::fprintf(stderr, "[OnAirState] Encoder connection lost\n");
        emit errorOccurred(QStringLiteral("Lost connection to encoder"));
    }
}

void OnAirState::onStatusChecked(bool connected) {
    // A link that was connected already signals no change; its good answer
    // still ends Connecting.
    if (connected && status_ == OnAirStatus::Connecting) onConnectionChanged(true);
}

void OnAirState::onTrackChanged(const NowPlayingInfo& track) {
    exporter_->exportTrack(track);
    if (socket_ && socket_->isEnabled()) socket_->send(track);
    if (status_ != OnAirStatus::OnAir) return;
    // Both only start their exchanges; the link runs them in this order.
    link_->pushMetadata(track);
    link_->executeCallout(track);
}

void OnAirState::setStatus(OnAirStatus status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged(status);
}

}  // namespace qln
