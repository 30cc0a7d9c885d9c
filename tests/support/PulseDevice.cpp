/*
 * Runs a private pulseaudio daemon with a null sink, records the sink's monitor through parec and
 * finds sound and silence in the recording. start() writes the daemon's script, launches it, waits
 * until pactl gets an answer and then points ALSA at it; record() needs that daemon. From then on
 * poll() moves bytes from the parec pipe through pending_ into samples_, and recordUntil() and
 * recordFor() are loops around it. The heard functions work on any interleaved stereo vector and
 * count in frames, not samples.
 */
#include "support/PulseDevice.h"

#include "support/ChildProcessSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

namespace qln::test {

namespace {

bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    return pollUntil(pred, timeoutMs, 20);
}

// Each wait in start() and startMonitor() gets this limit anew, so a failing start can take longer
// than 10 s in all.
constexpr int kStartTimeoutMs = 10000;

// The module line of a null sink at the device's format.
QStringList nullSink(const QString& name) {
    // One list element per argument: addSink() hands them to pactl as they are, while start()
    // joins them with spaces into a script line.
    return {"module-null-sink", "sink_name=" + name, QString("rate=%1").arg(PulseDevice::kRate),
            QString("channels=%1").arg(PulseDevice::kChannels), "format=float32le"};
}

// `frame` must lie inside the recording, as nothing here checks it. One channel above the
// threshold is enough; a sample exactly at it counts as silence.
bool loud(const QVector<float>& s, qint64 frame, float threshold) {
    for (int c = 0; c < PulseDevice::kChannels; ++c)
        if (std::fabs(s[frame * PulseDevice::kChannels + c]) > threshold) return true;
    return false;
}

}  // namespace

PulseDevice::PulseDevice() = default;

// The reader goes before the daemon it reads from. Both end before dir_ is destroyed, which
// removes the directory holding the socket and the log.
PulseDevice::~PulseDevice() {
    endProcess(monitor_);
    endProcess(daemon_);
}

bool PulseDevice::available() {
    return !QStandardPaths::findExecutable("pulseaudio").isEmpty() &&
           !QStandardPaths::findExecutable("parec").isEmpty() && !QStandardPaths::findExecutable("pactl").isEmpty();
}

QByteArray PulseDevice::logs() const {
    if (!dir_) return {};
    QFile f(QDir(dir_->path()).filePath("pulseaudio.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// False also when pactl cannot be started or outlasts the timeout; the local QProcess then kills
// it on leaving. pactl inherits this process's environment, so PULSE_SERVER decides which daemon
// it talks to.
bool PulseDevice::runPactl(const QStringList& args, int timeoutMs) const {
    QProcess pactl;
    pactl.start(QStandardPaths::findExecutable("pactl"), args);
    return pactl.waitForFinished(timeoutMs) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

bool PulseDevice::start() {
    if (!available()) {
        error_ = "pulseaudio, pactl or parec is not installed";
        return false;
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillon-pulse-XXXXXX");
    if (!dir_->isValid()) {
        error_ = "cannot make a temporary directory";
        return false;
    }
    const QDir dir(dir_->path());
    const QString socket = dir.filePath("native");
    QFile script(dir.filePath("default.pa"));
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(QString("load-module %1\n"
                         "load-module module-native-protocol-unix socket=%2 auth-anonymous=1\n"
                         "set-default-sink %3\n")
                     .arg(nullSink(kSink).join(' '), socket, kSink)
                     .toUtf8());
    // The daemon reads the script from disk, so it has to be flushed before the launch.
    script.close();
    // Everything the daemon and its clients keep goes into the directory;
    // no session bus, no autospawn, no cookie of the real account.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("PULSE_RUNTIME_PATH", dir.filePath("runtime"));
    env.insert("PULSE_STATE_PATH", dir.filePath("state"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    daemon_.setProcessEnvironment(env);
    // As on a desktop, the daemon is not one of the test's own processes (a
    // session of its own, so a scheduler that groups by session does not
    // count it with whatever load the test makes), and its I/O threads run
    // at real-time priority where the system grants it.
    daemon_.setChildProcessModifier([] {
        setsid();
        // The kernel sends SIGTERM when the thread that started the daemon ends, so a crashed test
        // that never reaches the destructor leaves no daemon behind. For the same reason that
        // thread has to outlive the device.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    daemon_.setStandardOutputFile(dir.filePath("pulseaudio.log"), QIODevice::Append);
    daemon_.setStandardErrorFile(dir.filePath("pulseaudio.log"), QIODevice::Append);
    // Staying in the foreground keeps the daemon a child whose state() and processId() can be
    // asked, and the idle time of -1 stops it from quitting while no client is connected.
    daemon_.start(QStandardPaths::findExecutable("pulseaudio"),
                  {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                   "--realtime=yes", "--high-priority=yes", "--log-target=stderr", "-F", script.fileName()});
    if (!daemon_.waitForStarted(kStartTimeoutMs)) {
        error_ = "pulseaudio did not start: " + daemon_.errorString();
        return false;
    }
    const QString server = "unix:" + socket;
    // Set before the wait below, whose pactl calls find the daemon through it.
    qputenv("PULSE_SERVER", server.toUtf8());
    qputenv("PULSE_RUNTIME_PATH", dir.filePath("runtime").toUtf8());
    qputenv("PULSE_STATE_PATH", dir.filePath("state").toUtf8());
    // A daemon that dies ends the wait at once instead of using up the timeout; the second test
    // then tells that case from a real answer.
    if (!waitFor([&] { return daemon_.state() != QProcess::Running || runPactl({"info"}, 2000); }, kStartTimeoutMs) ||
        daemon_.state() != QProcess::Running) {
        error_ = "pulseaudio did not come up: " + QString::fromUtf8(logs());
        return false;
    }
    // ALSA's default device is the daemon's default sink.
    QFile alsa(dir.filePath("asound.conf"));
    if (!alsa.open(QIODevice::WriteOnly)) return false;
    alsa.write("pcm.!default {\n    type pulse\n}\nctl.!default {\n    type pulse\n}\n");
    alsa.close();
    qputenv("ALSA_CONFIG_PATH", alsa.fileName().toUtf8());
    return true;
}

bool PulseDevice::addSink(const QString& name) {
    if (runPactl(QStringList{"load-module"} + nullSink(name))) return true;
    error_ = "pactl could not add the sink " + name;
    return false;
}

bool PulseDevice::startMonitor(QProcess& parec, const QString& sink, QString& error) {
    // Lets the caller reuse one QProcess: a process that still runs cannot be started again.
    endProcess(parec);
    parec.start(QStandardPaths::findExecutable("parec"),
                {"--device=" + sink + ".monitor", "--format=float32le", "--rate=" + QString::number(kRate),
                 "--channels=" + QString::number(kChannels), "--latency-msec=10", "--raw"});
    if (!parec.waitForStarted(kStartTimeoutMs)) {
        error = "parec did not start: " + parec.errorString();
        return false;
    }
    // The stream is up once the first silence arrives.
    if (!parec.waitForReadyRead(kStartTimeoutMs) || parec.state() != QProcess::Running) {
        error = "parec delivered nothing: " + QString::fromUtf8(parec.readAllStandardError());
        return false;
    }
    return true;
}

bool PulseDevice::record() {
    samples_.clear();
    // Leftover bytes of an earlier recording would shift the new one against its frame boundaries.
    pending_.clear();
    if (!startMonitor(monitor_, kSink, error_)) return false;
    monitor_.readAllStandardOutput();
    return true;
}

// The predicate runs after poll(), so it sees the newest samples. With a timeout of 0 it is not
// asked at all and the result is false.
bool PulseDevice::recordUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        poll();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool PulseDevice::recordFor(int ms) {
    // Polling first keeps what already waited in the pipe out of the count. For 250 ms the target
    // is 250 * 44100 / 1000 = 11025 frames further on. recordUntil()'s default limit of 10 s
    // applies, so `ms` has to stay below that.
    const qint64 until = poll() + qint64(ms) * kRate / 1000;
    return recordUntil([&] { return frames() >= until; });
}

qint64 PulseDevice::poll() {
    // Without an event loop the pipe is read only when asked to.
    monitor_.waitForReadyRead(0);
    pending_ += monitor_.readAllStandardOutput();
    const qsizetype frameBytes = kChannels * qsizetype(sizeof(float));
    // Counts bytes, rounded down to whole frames of 8. With 20 bytes pending, 16 become four
    // floats and 4 wait for the next read.
    const qsizetype whole = pending_.size() / frameBytes * frameBytes;
    if (whole > 0) {
        const qsizetype at = samples_.size();
        samples_.resize(at + whole / qsizetype(sizeof(float)));
        // The bytes are taken over unconverted, which relies on a little-endian host, since parec
        // was asked for float32le.
        std::memcpy(samples_.data() + at, pending_.constData(), size_t(whole));
        pending_.remove(0, whole);
    }
    return frames();
}

namespace heard {

qint64 firstSound(const QVector<float>& s, qint64 from, float threshold) {
    const qint64 frames = s.size() / PulseDevice::kChannels;
    for (qint64 i = std::max<qint64>(0, from); i < frames; ++i)
        if (loud(s, i, threshold)) return i;
    return -1;
}

qint64 lastSound(const QVector<float>& s, qint64 to, float threshold) {
    const qint64 frames = s.size() / PulseDevice::kChannels;
    // `to` itself is left out: 100 starts the search at frame 99, and 0 finds nothing. A value
    // past the end means the end.
    for (qint64 i = (to < 0 || to > frames ? frames : to) - 1; i >= 0; --i)
        if (loud(s, i, threshold)) return i;
    return -1;
}

Gap longestGap(const QVector<float>& s, qint64 from, float threshold) {
    Gap best;
    const qint64 first = firstSound(s, from, threshold);
    if (first < 0) return best;
    const qint64 frames = s.size() / PulseDevice::kChannels;
    qint64 runStart = -1;
    // A run counts only once a loud frame ends it, so silence at the end of the recording is left
    // out. With sound in frames 0, 1, 5, 6 and 9 the runs are 2 to 4 and 7 to 8, and the result is
    // start 2, length 3. Of equal runs the first is kept.
    for (qint64 i = first; i < frames; ++i) {
        if (!loud(s, i, threshold)) {
            if (runStart < 0) runStart = i;
            continue;
        }
        if (runStart >= 0 && i - runStart > best.length) best = {runStart, i - runStart};
        runStart = -1;
    }
    return best;
}

}  // namespace heard

}  // namespace qln::test
