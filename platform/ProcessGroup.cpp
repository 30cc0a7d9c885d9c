#include "platform/ProcessGroup.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>

namespace qln {

void ProcessGroup::leadOwnGroup(QProcess& process) {
    // Runs in the forked child: only async-signal-safe calls.
    process.setChildProcessModifier([] { enterOwnGroup(); });
}

void ProcessGroup::enterOwnGroup() {
    ::setpgid(0, 0);
}

void ProcessGroup::killGroup(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
}

}  // namespace qln
