#pragma once

#include <QObject>
#include <QString>

#include "broadcast/BroadcasterConfig.h"
#include "broadcast/NowPlayingInfo.h"
#include "broadcast/OnAirStatus.h"

namespace qln {

class BroadcasterLink;
class MetadataExporter;
class MetadataSocket;

// The hub of the station's outbound metadata: keeps the on-air status, derives
// it from the encoder link's answers, and fans every track change out to the
// now-playing files, the metadata socket, the encoder's metadata endpoint and
// the user's HTTP callout.
//
// Only applySettings leaves Off: a connection the link makes while the
// broadcast is off (the settings dialog's connection test) changes nothing,
// and a deliberate stop goes straight to Off without reporting a lost
// connection.
//
// Threads: GUI thread only. No call waits on the network: the link's checks,
// pushes and callouts answer later through its signals.
class OnAirState : public QObject {
    Q_OBJECT
public:
    // link and exporter must not be null; socket may be. None is owned.
    OnAirState(BroadcasterLink* link, MetadataExporter* exporter, MetadataSocket* socket, QObject* parent = nullptr);

    void applySettings(const BroadcasterConfig& config);
    void stop();
    void onTrackChanged(const NowPlayingInfo& track);

    OnAirStatus status() const { return status_; }

signals:
    void statusChanged(qln::OnAirStatus status);
    void metadataPushed(QString title);
    void errorOccurred(QString message);

public slots:
    void onConnectionChanged(bool connected);

private:
    void onStatusChecked(bool connected);
    void setStatus(OnAirStatus status);

    BroadcasterLink* link_;
    MetadataExporter* exporter_;
    MetadataSocket* socket_;
    OnAirStatus status_ = OnAirStatus::Off;
    bool stopping_ = false;  // a deliberate stop is dropping the link's connection
};

}  // namespace qln
