#pragma once

#include <QObject>

#include <functional>

namespace qln {

// Runs fn on the receiver's thread through its event loop: the one way our
// threads hand work to another thread's QObject.
//
// Qt's event queue synchronises with futexes that ThreadSanitizer cannot see,
// so in sanitizer builds the hand-off also passes through a mutex it can see;
// without that every queued call would be reported as a race.
class QueuedCall {
public:
    static void post(QObject* receiver, std::function<void()> fn);
};

}  // namespace qln
