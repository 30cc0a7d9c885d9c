/*
 * Raises the constructing thread to SCHED_FIFO and puts its saved policy and priority back on
 * destruction.
 */
#include "platform/RealTimePriority.h"

#include <pthread.h>
#include <sched.h>

namespace qln {

RealTimePriority::RealTimePriority() {
    sched_param old{};
    if (pthread_getschedparam(pthread_self(), &oldPolicy_, &old) != 0) return;
    oldPriority_ = old.sched_priority;
    sched_param rt{};
    rt.sched_priority = kPriority;
    raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
}

RealTimePriority::~RealTimePriority() {
    // Also false when the old scheduling could not be read, so the zero defaults are never
    // applied.
    if (!raised_) return;
    sched_param old{};
    old.sched_priority = oldPriority_;
    pthread_setschedparam(pthread_self(), oldPolicy_, &old);
}

}  // namespace qln
