/*
 * Queues a call on the receiver's event loop, with an extra mutex hand-off in ThreadSanitizer
 * builds.
 */
#include "platform/QueuedCall.h"

#include <mutex>

namespace qln {

#if defined(__SANITIZE_THREAD__)
namespace {
std::mutex g_handoff;
}
void QueuedCall::post(QObject* receiver, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(g_handoff);
    QMetaObject::invokeMethod(
        receiver,
        [fn = std::move(fn)]() {
            { std::lock_guard<std::mutex> seen(g_handoff); }
            // The mutex is free again by now, so fn may itself post without deadlocking.
            fn();
        },
        Qt::QueuedConnection);
}
#else
void QueuedCall::post(QObject* receiver, std::function<void()> fn) {
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}
#endif

}  // namespace qln
