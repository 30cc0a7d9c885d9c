// A program that starts a long child the program's way, prints the child's
// process id and then dies at once, without a chance to clean up (SIGKILL):
// what the program's children do when the program crashes.
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

#include "platform/ProcessGroup.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess child;
    qln::ProcessGroup::prepare(child);
    child.start("/bin/sleep", {"3599"});
    if (!child.waitForStarted(10000)) return 2;
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    ::raise(SIGKILL);
    return 3;
}
