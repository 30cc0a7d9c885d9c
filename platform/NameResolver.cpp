/*
 * Resolves a host name by a deadline: a numeric host is answered in place, any other goes to a
 * detached thread that runs getaddrinfo or the supplied function. Thread and caller share one
 * Lookup through shared_ptr. The thread fills it under the mutex and then signals an eventfd; the
 * caller polls that descriptor beside its own wake-up one and copies the answer out under the same
 * mutex. On a timeout or abort the caller just drops its reference.
 */
#include "platform/NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qln {

namespace {

// What the helper thread and the waiting caller share; the last of the two to
// let go closes the event descriptor.
struct Lookup {
    // Guards done, addresses and error. doneFd is set before the thread starts and stays unchanged
    // until the destructor.
    std::mutex mutex;
    bool done = false;
    std::vector<std::string> addresses;
    std::string error;
    int doneFd = -1;
    ~Lookup() {
        if (doneFd >= 0) ::close(doneFd);
    }
};

// Gives an empty string for a family other than IPv4 and IPv6, which systemLookup() skips.
std::string numericHost(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    }
    return text;
}

void systemLookup(const std::string& host, std::vector<std::string>* out, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo lists the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        *error = ::gai_strerror(rc);
        return;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        const std::string address = numericHost(ai->ai_addr);
        if (!address.empty() && std::find(out->begin(), out->end(), address) == out->end()) out->push_back(address);
    }
    ::freeaddrinfo(list);
    if (out->empty()) *error = "no address";
}

}  // namespace

NameResolver::Result NameResolver::resolve(const std::string& host, Clock::time_point until, int wakeFd,
                                           std::vector<std::string>* addresses, std::string* error,
                                           const Function& function) {
    addresses->clear();
    error->clear();
    unsigned char probe[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), probe) == 1 || ::inet_pton(AF_INET6, host.c_str(), probe) == 1) {
        addresses->push_back(host);
        return Result::Ok;
    }
    if (host.empty()) {
        *error = "empty host name";
        return Result::Failed;
    }

    auto lookup = std::make_shared<Lookup>();
    lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0) {
        *error = "cannot create an event descriptor";
        return Result::Failed;
    }
    try {
        // Captures by value: the caller may have returned, and its arguments gone, while the
        // look-up still runs.
        std::thread([lookup, host, function] {
            std::vector<std::string> found;
            std::string why;
            if (function) {
                found = function(host);
                if (found.empty()) why = "no address";
            } else {
                systemLookup(host, &found, &why);
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->error = std::move(why);
            lookup->done = true;
            // Nothing reads the counter back, so the descriptor stays readable and an answer that
            // comes before the caller's poll() still wakes it.
            const uint64_t one = 1;
            (void)!::write(lookup->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        *error = "cannot start the resolver thread";
        return Result::Failed;
    }

    for (;;) {
        const auto now = Clock::now();
        if (now >= until) {
            *error = "name resolution timed out";
            return Result::TimedOut;
        }
        // The cast rounds down, so 0.4 ms left would become a zero timeout and a busy loop; the
        // added one makes it 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd fds[2] = {{lookup->doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The cap keeps the value within an int; with 90 s left, poll() returns after 60 s and the
        // loop waits again for the rest.
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, int(std::min<long long>(left, 60000)));
        if (n < 0 && errno != EINTR) {
            *error = "poll failed";
            return Result::Failed;
        }
        // Tested before the answer, so an abort wins when both are ready. A hang-up or error on
        // wakeFd counts as an abort too.
        if (n > 0 && wakeFd >= 0 && fds[1].revents) {
            *error = "aborted";
            return Result::Aborted;
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->done) {
            if (lookup->addresses.empty()) {
                *error = lookup->error;
                return Result::Failed;
            }
            *addresses = lookup->addresses;
            return Result::Ok;
        }
    }
}

}  // namespace qln
