#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qln {

// Name resolution with a time limit and a way out: the system resolver cannot
// be interrupted, so it runs on a short-lived helper thread of its own while
// the caller waits for its answer, its limit, or a wake-up file descriptor
// becoming readable (the caller's abort). An abandoned look-up finishes on its
// own and its answer is thrown away.
//
// Threads: resolve() may be called from any thread, by several at once.
class NameResolver {
public:
    enum class Result { Ok, Failed, TimedOut, Aborted };
    using Clock = std::chrono::steady_clock;
    // Numeric addresses for a host, in the order to try them.
    using Function = std::function<std::vector<std::string>(const std::string& host)>;

    // Numeric addresses (IPv6 and IPv4, in the system's preferred order) for a
    // TCP connection to host. A numeric host is returned as it is, at once.
    // With `function` set, it answers in place of the system resolver.
    static Result resolve(const std::string& host, Clock::time_point until, int wakeFd,
                          std::vector<std::string>* addresses, std::string* error, const Function& function = {});
};

}  // namespace qln
