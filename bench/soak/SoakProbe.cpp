#include "SoakProbe.h"

#include <QDir>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

namespace qln::soak {

ProcessFigures ProcessFigures::now() {
    ProcessFigures f;
    // What the allocator holds free is not a leak.
    malloc_trim(0);
    f.heapMb = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    QFile statm("/proc/self/statm");
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> cols = statm.readAll().split(' ');
        if (cols.size() > 1) f.rssMb = cols[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }
    f.fds = int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    f.threads = int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return f;
}

StallWatch::StallWatch(int limitMs, std::function<void(qint64)> onStall)
    : limitMs_(limitMs), onStall_(std::move(onStall)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.elapsed();
        const qint64 late = now - last_ - kIntervalMs;
        last_ = now;
        if (late > limitMs_) {
            ++stalls_;
            if (onStall_) onStall_(late);
        }
        if (late > longest_) longest_ = late;
    });
    timer_.start();
}

}  // namespace qln::soak
