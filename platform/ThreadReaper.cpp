/*
 * Keeps adopted threads in a set under one mutex, from which either of two paths removes and
 * deletes them: the finished handler during the run, or a post routine as the application ends.
 */
#include "platform/ThreadReaper.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <mutex>

namespace qln {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

QSet<QThread*>& running() {
    static QSet<QThread*> threads;
    return threads;
}

// When the application ends: nothing may outlive it.
void waitForAll() {
    QSet<QThread*> left;
    {
        std::lock_guard<std::mutex> guard(lock());
        // Emptying the set claims these threads, so a late finished handler finds nothing to
        // delete, and the waits run without the lock.
        left.swap(running());
    }
    for (QThread* thread : std::as_const(left)) {
        thread->wait();
        delete thread;
    }
}

}  // namespace

void ThreadReaper::adopt(QThread* thread) {
    {
        std::lock_guard<std::mutex> guard(lock());
        static bool routine = false;
        // Without an application yet, a later adopt() registers the routine.
        if (!routine && QCoreApplication::instance()) {
            qAddPostRoutine(waitForAll);
            routine = true;
        }
        running().insert(thread);
    }
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        bool mine = false;
        {
            std::lock_guard<std::mutex> guard(lock());
            mine = running().remove(thread);
        }
        if (mine) thread->deleteLater();
    });
}

}  // namespace qln
