/*
 * Keeps one outgoing TCP connection open and writes a formatted line to it for each track.
 * configure closes the old connection, stores the settings and connects if enabled; from then on
 * the socket's signals drive the object. A disconnection or an error arms the retry timer, whose
 * timeout connects again. Nothing is kept for later: a track sent while there is no connection is
 * dropped silently and not repeated after a reconnect.
 */
#include "broadcast/MetadataSocket.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#include "broadcast/MetadataTemplate.h"
#include "broadcast/SingleLine.h"

namespace qln {

MetadataSocket::MetadataSocket(QObject* parent)
    : QObject(parent), socket_(new QTcpSocket(this)), reconnectTimer_(new QTimer(this)) {
    reconnectTimer_->setSingleShot(true);
    connect(socket_, &QTcpSocket::connected, this, &MetadataSocket::onConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &MetadataSocket::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &MetadataSocket::onSocketError);
    // The listener has nothing to tell us; reading and dropping keeps a
    // chatty one from filling memory.
    connect(socket_, &QTcpSocket::readyRead, this, [this] { socket_->skip(socket_->bytesAvailable()); });
    connect(reconnectTimer_, &QTimer::timeout, this, &MetadataSocket::onReconnectTimer);
}

MetadataSocket::~MetadataSocket() {
    reconnectTimer_->stop();
    // Cutting the signals first keeps the closing below from calling slots that would emit from,
    // or arm a timer on, an object being destroyed.
    socket_->disconnect(this);
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        socket_->disconnectFromHost();
        // The state is asked again because disconnectFromHost finishes at once when nothing is
        // waiting to be sent. Otherwise pending lines get up to 500 ms before abort discards them.
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->waitForDisconnected(500);
        socket_->abort();
    }
}

void MetadataSocket::configure(const BroadcasterConfig& config) {
    reconnectTimer_->stop();
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        socket_->disconnectFromHost();
        // Lines the old listener has not taken yet are not worth waiting for.
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    }
    // Stored only after the old connection is closed, so messages caused by that closing still
    // name the old host and port.
    enabled_ = config.tcp_enabled;
    host_ = config.tcp_host;
    port_ = config.tcp_port;
    format_ = config.tcp_format;
    reconnectSec_ = config.tcp_reconnect_sec;
    // A retry armed by the disconnection above belongs to the old settings.
    reconnectTimer_->stop();
    if (enabled_) connectToServer();
}

void MetadataSocket::connectToServer() {
    // A call while connecting or connected does nothing, so there is never a second attempt on the
    // same socket.
    if (socket_->state() != QAbstractSocket::UnconnectedState) return;
    if (port_ < 1 || port_ > 65535) {
        // Cut to 16 bits it would quietly name another port; retrying cannot help.
        reportError(QStringLiteral("TCP socket: port %1 is not a number from 1 to 65535").arg(port_));
        return;
    }
    std::fprintf(stderr, "[MetadataSocket] Connecting to %s:%d\n", host_.c_str(), port_);
    socket_->connectToHost(QString::fromStdString(host_), quint16(port_), QIODevice::ReadWrite,
                           QAbstractSocket::AnyIPProtocol);
}

bool MetadataSocket::isConnected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

void MetadataSocket::send(const NowPlayingInfo& track) {
    if (!enabled_ || !isConnected()) return;
    const std::string line = formatLine(format_, track);
    // The new line counts towards the limit: with 1048500 bytes waiting, a line of 76 still goes
    // in and one of 77 is dropped. The connection stays open either way.
    if (socket_->bytesToWrite() + qint64(line.size()) > kMaxPendingBytes) {
        // The listener is not reading; queueing more would only grow memory.
        reportError(QStringLiteral("TCP socket write failed"));
        return;
    }
    const qint64 written = socket_->write(line.data(), qint64(line.size()));
    // Tries to pass the buffer to the system now instead of at the next turn of the event loop; it
    // does not block.
    socket_->flush();
    if (written < 1) {
        emit errorOccurred(QStringLiteral("TCP socket write failed"));
        return;
    }
    // The signal means that the socket's buffer took the line, not that the listener has received
    // it.
    emit metadataSent(QString::fromStdString(track.title) + QStringLiteral(" - ") +
                      QString::fromStdString(track.artist));
}

std::string MetadataSocket::expandTemplate(const std::string& tmpl, const NowPlayingInfo& track) {
    // Only the text fields of the copy need cleaning; year and duration are numbers and cannot
    // hold a tab or line end.
    NowPlayingInfo values = track;
    values.title = singleLine(track.title);
    values.artist = singleLine(track.artist);
    values.album = singleLine(track.album);
    values.genre = singleLine(track.genre);
    return MetadataTemplate::expand(tmpl, values, MetadataTemplate::ValueEncoding::Raw);
}

std::string MetadataSocket::decodeEscapes(const std::string& text) {
    return MetadataTemplate::decodeEscapes(text);
}

// With this order, a title that contains a backslash followed by n is sent as those two characters
// and not as a line end.
std::string MetadataSocket::formatLine(const std::string& tmpl, const NowPlayingInfo& track) {
    return expandTemplate(decodeEscapes(tmpl), track);
}

void MetadataSocket::onConnected() {
    std::fprintf(stderr, "[MetadataSocket] Connected to %s:%d\n", host_.c_str(), port_);
    emit connected();
}

void MetadataSocket::onDisconnected() {
    std::fprintf(stderr, "[MetadataSocket] Disconnected from %s:%d\n", host_.c_str(), port_);
    emit disconnected();
    scheduleReconnect();
}

// A failed connection attempt raises an error but no disconnected signal, so the retry has to be
// armed here too.
void MetadataSocket::onSocketError(QAbstractSocket::SocketError) {
    reportError(QStringLiteral("TCP socket: ") + socket_->errorString());
    scheduleReconnect();
}

void MetadataSocket::onReconnectTimer() {
    // Checked again because configure or a direct connectToServer call may have changed the state
    // since the timer was armed.
    if (enabled_ && socket_->state() == QAbstractSocket::UnconnectedState) connectToServer();
}

void MetadataSocket::reportError(const QString& message) {
    std::fprintf(stderr, "[MetadataSocket] Error: %s\n", message.toLocal8Bit().constData());
    emit errorOccurred(message);
}

// When the peer closes, both the error and the disconnection arrive here; the isActive test lets
// the first start the delay and the second leave it alone. A delay of 0 or less turns retrying
// off.
void MetadataSocket::scheduleReconnect() {
    if (enabled_ && reconnectSec_ > 0 && !reconnectTimer_->isActive()) reconnectTimer_->start(reconnectSec_ * 1000);
}

}  // namespace qln
