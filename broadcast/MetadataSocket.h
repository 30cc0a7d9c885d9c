#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <string>

#include "broadcast/BroadcasterConfig.h"
#include "broadcast/NowPlayingInfo.h"

class QTcpSocket;
class QTimer;

namespace qln {

// One persistent TCP connection to a listener of the user's choice (an
// external display, a logger, an automation system) that gets one line per
// track, built from the "tcp_format" template. A dropped or failed connection
// is retried after the configured delay by a single-shot timer.
//
// The template's escapes are decoded before the values go in, and a tab or
// line end inside a value becomes a space, so a title can never forge a field
// or a record for the listener. Whatever the listener sends back is thrown
// away, and lines a listener does not read are dropped once too much is
// waiting, so neither way can grow memory.
//
// Threads: GUI thread only; the socket works through the event loop and only
// the destructor waits (at most 500 ms) for a disconnection.
class MetadataSocket : public QObject {
    Q_OBJECT
public:
    // Unsent bytes beyond which a new line is dropped with an error.
    static constexpr qint64 kMaxPendingBytes = 1 << 20;

    explicit MetadataSocket(QObject* parent = nullptr);
    ~MetadataSocket() override;

    void configure(const BroadcasterConfig& config);
    void connectToServer();
    void send(const NowPlayingInfo& track);

    bool isEnabled() const { return enabled_; }
    bool isConnected() const;

    // Inserts the values into an already decoded template in one pass; tab,
    // line feed and carriage return inside a value become spaces.
    static std::string expandTemplate(const std::string& tmpl, const NowPlayingInfo& track);
    // Backslash t, n, r and a double backslash become tab, line feed,
    // carriage return and one backslash; any other backslash stays.
    static std::string decodeEscapes(const std::string& text);
    // The line sent for a track: the template decoded, then expanded.
    static std::string formatLine(const std::string& tmpl, const NowPlayingInfo& track);

signals:
    void connected();
    void disconnected();
    void metadataSent(QString formatted);
    void errorOccurred(QString message);

private slots:
    void onConnected();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError err);
    void onReconnectTimer();

private:
    void reportError(const QString& message);
    void scheduleReconnect();

    bool enabled_ = false;
    std::string host_ = "127.0.0.1";
    int port_ = 9000;
    std::string format_ = "$artist\\t$songtitle\\t$album\\n";
    int reconnectSec_ = 10;
    QTcpSocket* socket_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
};

}  // namespace qln
