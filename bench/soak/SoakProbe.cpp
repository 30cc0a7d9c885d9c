/*
 * Reads the process's memory, descriptor and thread figures, and catches event-loop stalls
 * together with the call stacks behind them. A timer on the constructing thread stamps a beat. The
 * watchdog thread measures the age of that beat and, once it reaches the limit, signals the
 * timer's thread, whose handler leaves raw frames in globals. The watchdog turns these into names
 * and queues them under a mutex, and the next beat takes the queue and passes it on if it came
 * late enough. The globals and the signal handler are process-wide, so two watches must not run at
 * once.
 */
#include "SoakProbe.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <sqlite3.h>

#include <cxxabi.h>
#include <execinfo.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qln::soak {

ProcessFigures ProcessFigures::now() {
    ProcessFigures f;
    // What the allocator holds free is not a leak.
    malloc_trim(0);
    f.heapMb = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    f.sqliteMb = double(sqlite3_memory_used()) / (1024.0 * 1024.0);
    QFile statm("/proc/self/statm");
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> cols = statm.readAll().split(' ');
        // The second column is resident pages, not bytes: 25600 pages of 4096 bytes give 100 MB.
        if (cols.size() > 1) f.rssMb = cols[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }
    const ProcessFigures c = counts();
    f.fds = c.fds;
    f.threads = c.threads;
    return f;
}

ProcessFigures ProcessFigures::counts() {
    ProcessFigures f;
    // Descriptors show up as links, many to sockets or pipes; without QDir::System those would
    // drop out of the count.
    f.fds = int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    f.threads = int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return f;
}

namespace {

// Filled by the GUI thread in the signal handler, read by the watchdog once
// `g_taken` is set. One stack at a time.
constexpr int kMaxFrames = 48;
void* g_frames[kMaxFrames];
volatile int g_depth = 0;
std::atomic<bool> g_taken{false};
const int kStackSignal = SIGRTMIN + 3;

void takeStack(int) {
    g_depth = backtrace(g_frames, kMaxFrames);
    g_taken.store(true, std::memory_order_release);
}

}  // namespace

QString frameName(const char* symbol) {
    const char* open = std::strchr(symbol, '(');
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    // No symbol before the plus, as in "/usr/lib/libx.so(+0x1f)", gives the file name "libx.so".
    if (!open || !plus || plus == open + 1) return QFileInfo(QString::fromLocal8Bit(symbol).section('(', 0, 0)).fileName();
    const std::string mangled(open + 1, plus);
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    // A plain C name such as main does not demangle and is kept as it stands.
    QString name = QString::fromLocal8Bit(status == 0 && plain ? plain : mangled.c_str());
    std::free(plain);
    return name.section('(', 0, 0);
}

QString stackLine(const QList<QByteArray>& symbols, int maxNames) {
    QStringList names;
    for (const QByteArray& symbol : symbols) {
        if (names.size() == maxNames) break;
        const QString name = frameName(symbol.trimmed().constData());
        if (names.isEmpty() || names.last() != name) names << name;
    }
    return names.join(" <- ");
}

StallWatch::StallWatch(int limitMs, std::function<void(qint64, const QStringList&)> onStall)
    : limitMs_(limitMs), onStall_(std::move(onStall)), gui_(pthread_self()) {
    // Loads what backtrace needs now, not first inside the handler.
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction action {};
    action.sa_handler = takeStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kStackSignal, &action, nullptr);

    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.elapsed();
        // With the last beat at 100 ms and this one at 175, the timer is 65 ms late.
        const qint64 late = now - last_ - kIntervalMs;
        last_ = now;
        beatMs_.store(now);
        QStringList stacks;
        {
            std::lock_guard<std::mutex> guard(stacksLock_);
            stacks.swap(stacks_);
        }
        if (late > limitMs_) {
            ++stalls_;
            if (onStall_) onStall_(late, stacks);
        }
        if (late > longest_) longest_ = late;
    });
    timer_.start();
    // Started last, because watch() reads the clock and relies on the handler being installed.
    watchdog_ = std::thread([this] { watch(); });
}

StallWatch::~StallWatch() {
    stop_ = true;
    watchdog_.join();
    // Ignored rather than reset to default: a real-time signal's default action ends the process.
    signal(kStackSignal, SIG_IGN);
}

void StallWatch::watch() {
    // A stack when the GUI thread is past the limit, and every limit after,
    // three at most per stall.
    qint64 sampledBeat = -1;
    int samples = 0;
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const qint64 beat = beatMs_.load();
        const qint64 silent = clock_.elapsed() - beat - kIntervalMs;
        if (beat != sampledBeat) samples = 0;
        // With a limit of 50 ms, samples fall due at 50, 100 and 150 ms of silence; a new beat
        // starts the count again.
        if (silent < limitMs_ * (samples + 1) || samples >= 3) continue;
        sampledBeat = beat;
        ++samples;
        g_taken = false;
        if (pthread_kill(gui_, kStackSignal) != 0) continue;
        // Waits about 20 ms at least before giving up; the attempt still counts as one of the
        // three.
        for (int i = 0; i < 200 && !g_taken.load(std::memory_order_acquire); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!g_taken) continue;
        char** symbols = backtrace_symbols(g_frames, g_depth);
        if (!symbols) continue;
        // The first two are the handler and the signal trampoline.
        QList<QByteArray> frames;
        for (int i = 2; i < g_depth; ++i) frames << QByteArray(symbols[i]);
        std::free(symbols);
        // Locked after the slow symbol lookup, so the GUI thread's beat hardly waits.
        std::lock_guard<std::mutex> guard(stacksLock_);
        stacks_ << QString("at %1 ms: %2").arg(silent).arg(stackLine(frames, 14));
    }
}

}  // namespace qln::soak
