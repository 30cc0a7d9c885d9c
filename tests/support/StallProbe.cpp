/*
 * Samples, on a thread of its own, how long each thread of another process has waited for a
 * processor, and keeps the largest growth between two samples. The constructor starts the
 * sampling; the destructor sets the stop flag and joins, so it can take one more round.
 */
#include "support/StallProbe.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <chrono>

namespace qln::test {

namespace {

// Each thread's time spent ready to run but waiting, in ns, by thread id.
QHash<QString, long long> waitingTimes(const QString& tasks) {
    QHash<QString, long long> out;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + "/" + tid + "/schedstat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        // "<time on the CPU> <time waiting to run> <times run>"
        const QList<QByteArray> fields = f.readAll().split(' ');
        if (fields.size() >= 2) out.insert(tid, fields[1].toLongLong());
    }
    return out;
}

}  // namespace

StallProbe::StallProbe(qint64 pid) {
    const QString tasks = QString("/proc/%1/task").arg(pid);
    thread_ = std::thread([this, tasks] {
        QHash<QString, long long> last = waitingTimes(tasks);
        while (!stop_.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const QHash<QString, long long> now = waitingTimes(tasks);
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                // A thread with no earlier sample is compared with its own value, which gives 0.
                // One that went from 2,000,000 to 9,000,000 gives 7,000,000 ns, which
                // longestStallMs() reports as 7.
                const long long step = it.value() - last.value(it.key(), it.value());
                if (step > longestNs_.load(std::memory_order_relaxed))
                    longestNs_.store(step, std::memory_order_relaxed);
            }
            last = now;
        }
    });
}

StallProbe::~StallProbe() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

}  // namespace qln::test
