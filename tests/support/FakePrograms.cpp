#include "support/FakePrograms.h"

#include <signal.h>

#include <QDir>
#include <QFile>

#include "support/TestEnvironment.h"

namespace qln::test {

FakeBehaviour FakeBehaviour::printing(const QByteArray& out) {
    FakeBehaviour b;
    b.out = out;
    return b;
}

FakeBehaviour FakeBehaviour::hanging() {
    FakeBehaviour b;
    b.ending = Hang;
    return b;
}

FakeBehaviour FakeBehaviour::crashing() {
    FakeBehaviour b;
    b.ending = Crash;
    return b;
}

namespace {

const char kHangSeconds[] = "3599";

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
QByteArray shellQuoted(const QString& text) {
    QByteArray q = QFile::encodeName(text);
    q.replace("'", "'\\''");
    return "'" + q + "'";
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

FakePrograms::FakePrograms(const QString& folderName)
    : dir_(TestEnvironment::makeDir(folderName)), savedPath_(qgetenv("PATH")) {
    qputenv("PATH", QFile::encodeName(dir_) + ":" + savedPath_);
}

FakePrograms::~FakePrograms() {
    for (qint64 pid : pids())
        if (alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    qputenv("PATH", savedPath_);
}

void FakePrograms::hideSystemPrograms() {
    qputenv("PATH", QFile::encodeName(dir_));
}

QString FakePrograms::add(const QString& name, const FakeBehaviour& b) {
    // Data goes into side files, so no byte of it needs quoting in the script.
    auto dataFile = [this](const QByteArray& bytes) {
        const QString path = QDir(dir_).filePath(QString(".data-%1").arg(++dataFiles_));
        writeFile(path, bytes);
        return shellQuoted(path);
    };
    // PATH is set inside the script so that cat, head and sleep are the system's, even after
    // hideSystemPrograms() or when a fake bears one of those names.
    QByteArray s = "#!/bin/sh\nPATH=/usr/bin:/bin\nexport PATH\n";
    // Each argument ends with NUL and each call with byte 1, so spaces and empty arguments
    // survive: a call with x and an empty argument records x, NUL, NUL, 1.
    s += "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\001'; } >> " +
         shellQuoted(QDir(dir_).filePath("." + name + ".calls")) + "\n";
    // Counted as running only once its arguments are on record.
    s += "echo $$ >> " + shellQuoted(QDir(dir_).filePath(".pids")) + "\n";
    for (const auto& file : b.files) s += "cat " + dataFile(file.second) + " > " + shellQuoted(file.first) + "\n";
    if (!b.script.isEmpty()) s += b.script + "\n";
    if (!b.out.isEmpty()) s += "cat " + dataFile(b.out) + "\n";
    if (!b.outFile.isEmpty()) s += "cat " + shellQuoted(b.outFile) + "\n";
    if (b.outBytes > 0) s += "head -c " + QByteArray::number(b.outBytes) + " /dev/zero\n";
    if (!b.err.isEmpty()) s += "cat " + dataFile(b.err) + " >&2\n";
    switch (b.ending) {
        case FakeBehaviour::Exit:
            s += "exit " + QByteArray::number(b.exitCode) + "\n";
            break;
        case FakeBehaviour::Crash:
            // The limit of 0 keeps the signal from leaving a core file.
            s += "ulimit -c 0\nkill -SEGV $$\n";
            break;
        case FakeBehaviour::Hang:
            // exec keeps the recorded pid for the sleep itself, so killing that pid leaves no
            // child behind, and alive() can know it by its arguments.
            s += QByteArray("exec sleep ") + kHangSeconds + "\n";
            break;
    }
    // Replaced by a rename, so a run still reading the old script is not disturbed.
    const QString path = QDir(dir_).filePath(name);
    const QString tmp = path + ".new";
    writeFile(tmp, s);
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(path);
    QFile::rename(tmp, path);
    return path;
}

QString FakePrograms::addNotExecutable(const QString& name) {
    const QString path = QDir(dir_).filePath(name);
    QFile::remove(path);
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

QList<QStringList> FakePrograms::calls(const QString& name) const {
    QList<QStringList> result;
    const QByteArray all = readAll(QDir(dir_).filePath("." + name + ".calls"));
    QList<QByteArray> records = all.split('\001');
    // split() gives one part even for an empty or absent file, so there is always a last one to
    // remove.
    records.removeLast();  // empty, or a run still writing its record
    for (const QByteArray& record : records) {
        QStringList args;
        QByteArray rest = record;
        while (!rest.isEmpty()) {
            const int end = rest.indexOf('\0');
            args << QFile::decodeName(rest.left(end));
            rest = end < 0 ? QByteArray() : rest.mid(end + 1);
        }
        result << args;
    }
    return result;
}

// Runs of all the fakes in the order they were recorded, which is the index isRunning() takes.
QList<qint64> FakePrograms::pids() const {
    QList<qint64> result;
    for (const QByteArray& line : readAll(QDir(dir_).filePath(".pids")).split('\n'))
        if (!line.trimmed().isEmpty()) result << line.trimmed().toLongLong();
    return result;
}

bool FakePrograms::alive(qint64 pid) const {
    const QString proc = QString("/proc/%1/").arg(pid);
    const QByteArray stat = readAll(proc + "stat");
    // The state letter follows the program name in parentheses; the name may itself hold one,
    // hence the search from the end. Z is a process that has ended but is not yet reaped.
    const int close = stat.lastIndexOf(')');
    if (close < 0 || stat.mid(close + 2, 1) == "Z") return false;
    // The pid may have been reused since: only a fake's shell or its sleep counts.
    const QByteArray cmdline = readAll(proc + "cmdline");
    return cmdline.contains(QFile::encodeName(dir_)) ||
           cmdline == QByteArray("sleep\0", 6) + kHangSeconds + QByteArray(1, '\0');
}

bool FakePrograms::isRunning(int run) const {
    const QList<qint64> all = pids();
    return run >= 0 && run < all.size() && alive(all.at(run));
}

int FakePrograms::running() const {
    int n = 0;
    for (qint64 pid : pids())
        if (alive(pid)) ++n;
    return n;
}

}  // namespace qln::test
