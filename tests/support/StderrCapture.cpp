/*
 * Points descriptor 2 at a numbered file, so writes that bypass stdio are caught too, and puts the
 * saved descriptor back at text() or destruction, whichever comes first.
 */
#include "support/StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdio>

#include "support/TestEnvironment.h"

namespace qln::test {

namespace {
std::atomic<int> g_counter{0};
}

StderrCapture::StderrCapture() {
    path_ = QDir(TestEnvironment::root()).filePath(QString("stderr-%1.txt").arg(++g_counter));
    // Text still buffered belongs to the old target and must reach it before the switch.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
}

StderrCapture::~StderrCapture() { restore(); }

QString StderrCapture::text() {
    restore();
    QFile f(path_);
    const QString t = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    std::fputs(t.toUtf8().constData(), stderr);  // keep the lines in the test log
    return t;
}

void StderrCapture::restore() {
    // Restoring sets saved_ to -1, so the destructor does nothing after text().
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
}

}  // namespace qln::test
