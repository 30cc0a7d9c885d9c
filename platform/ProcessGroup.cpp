#include "platform/ProcessGroup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>

#include "platform/AppPaths.h"

namespace qln {

void ProcessGroup::prepare(QProcess& process, std::function<void()> inChild) {
    process.setWorkingDirectory(AppPaths::appDir());
    const pid_t parent = ::getpid();
    // Runs in the forked child: only async-signal-safe calls.
    process.setChildProcessModifier([parent, inChild = std::move(inChild)] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program died before the request above took effect: nobody
        // would send the signal any more.
        if (::getppid() != parent) ::_exit(127);
        if (inChild) inChild();
    });
}

void ProcessGroup::killGroup(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
}

}  // namespace qln
