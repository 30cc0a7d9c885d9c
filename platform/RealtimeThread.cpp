#include "platform/RealtimeThread.h"

#include <sched.h>

#include <algorithm>

namespace qln {

bool makeCurrentThreadRealtime(int priority) {
    // The kernel reports the reset-on-fork flag within the policy; a sound
    // server's real-time module and rtkit both set it.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return true;
    sched_param param{};
    param.sched_priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    // On Linux, 0 names the calling thread, not the whole process.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace qln
