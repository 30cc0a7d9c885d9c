/*
 * Keeps a duplicate of each socket; shutting that down ends the connection for the server's own
 * descriptor too, which stays open.
 */
#include "platform/ServedSockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qln {

ServedSockets::~ServedSockets() {
    // Takes no lock, so no other call may still be running.
    for (qintptr handle : std::as_const(handles_)) ::close(int(handle));
}

qintptr ServedSockets::add(qintptr descriptor) {
    if (descriptor < 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    // A socket arriving after shutDownAll() is ended here, through the caller's descriptor, which
    // stays the caller's to close.
    if (ended_) {
        ::shutdown(int(descriptor), SHUT_RDWR);
        return -1;
    }
    const int handle = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    if (handle >= 0) handles_.insert(handle);
    return handle;
}

void ServedSockets::remove(qintptr handle) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Once closed, the number may come back from add() for another socket, so a handle is removed
    // once.
    if (handles_.remove(handle)) ::close(int(handle));
}

void ServedSockets::shutDownAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    for (qintptr handle : std::as_const(handles_)) ::shutdown(int(handle), SHUT_RDWR);
}

}  // namespace qln
