#pragma once

#include <QObject>

class QNetworkReply;

namespace qln {

// How much of a reply's body the network layer may hold for its reader.
//
// Qt reads a reply's body on a thread of its own, at the speed of the line,
// from the moment the headers are in; a bound set later (when the reply's
// own thread gets round to its headers or its progress) comes after whatever
// a busy thread let in meanwhile. So every reply is bounded here, right where
// it is sent: call one of these as soon as QNetworkAccessManager::get() or
// post() returns, before control goes back to the event loop.
//
// A reply read as it arrives holds a window its reader drains. A reply read
// whole at its end holds a window too, read through as it fills: the network
// layer goes on only once what it handed over has been read, and it may stop
// short of a full window, so a reader that waits for the end would never see
// a body pass its cap. What is read through stays in the reply (a read
// transaction, rolled back when the reply ends), and received() counts
// it, so the reader's guard can end a body that passes its cap as soon as it
// does, with no more in memory than the cap and a window or two.
//
// Threads: the reply's thread.
class ReplyBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kWindowBytes = 1024 * 1024;

    // A reply read as it arrives, through a window of windowBytes (> 0).
    static void holdWindow(QNetworkReply* reply, qint64 windowBytes = kWindowBytes);
    // A reply read whole at its end. The buffer is a child of the reply; it
    // reads each arrival before any slot connected after it, and gives the
    // body back unread when the reply ends, before its finished() (and the
    // network manager's).
    static ReplyBuffer* holdWhole(QNetworkReply* reply, qint64 windowBytes = kWindowBytes);

    // Bytes of the body that have arrived so far.
    qint64 received() const { return received_; }

private:
    explicit ReplyBuffer(QNetworkReply* reply);
    static void bound(QNetworkReply* reply, qint64 bytes);
    void onReadyRead();
    void onEnded();

    QNetworkReply* reply_;
    qint64 received_ = 0;
};

}  // namespace qln
