#pragma once

#include <QSet>
#include <QtGlobal>

#include <mutex>

namespace qln {

// The connections a server accepted, and its listening socket, so that
// another thread can end them at once (each shut down both ways: the peer's
// reads meet their end, and new connections are refused) while the
// server's own thread is busy. Each is kept by a second descriptor of
// its own, closed only when the server removes it: the number is never
// another socket's meanwhile, however the server's own descriptor is closed.
//
// Threads: any; each call takes the object's lock for a moment.
class ServedSockets {
public:
    ServedSockets() = default;
    ~ServedSockets();
    ServedSockets(const ServedSockets&) = delete;
    ServedSockets& operator=(const ServedSockets&) = delete;

    // The handle to remove it by (-1 when it could not be kept).
    qintptr add(qintptr descriptor);
    void remove(qintptr handle);
    // Shuts every connection down, and each one added from now on.
    void shutDownAll();

private:
    std::mutex mutex_;
    QSet<qintptr> handles_;
    bool ended_ = false;
};

}  // namespace qln
