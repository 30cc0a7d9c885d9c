// The SFTP connection test: the system's ssh client (through sshpass for a
// password login) runs an echo of a marker on the server.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "cloud/CloudSyncScanner.h"
#include "platform/ProcessGroup.h"
#include "platform/ProgramSearch.h"

namespace qln {

namespace {
const QString kMarker = QStringLiteral("__quillon_ok__");
}

QStringList CloudSyncScanner::sshTestArguments(const SftpConnection& connection) {
    const bool key = connection.authType != Password;
    QStringList args{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                     QStringLiteral("-o"), key ? QStringLiteral("BatchMode=yes") : QStringLiteral("BatchMode=no"),
                     QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
                     QStringLiteral("-p"), QString::number(connection.port)};
    if (key && !connection.keyPath.isEmpty()) args << QStringLiteral("-i") << connection.keyPath;
    // Whatever the destination holds, ssh reads no option from it after "--".
    args << QStringLiteral("--") << QStringLiteral("%1@%2").arg(connection.username, connection.host);
    return args;
}

QString CloudSyncScanner::testSftpConnection(const SftpConnection& connection, int timeoutMs) {
    if (!SftpConnection::isSafeLoginPart(connection.host))
        return QStringLiteral(
            "Invalid host name: it must not be empty, begin with \"-\" or hold spaces or "
            "control characters.");
    if (!SftpConnection::isSafeLoginPart(connection.username))
        return QStringLiteral(
            "Invalid user name: it must not be empty, begin with \"-\" or hold spaces or "
            "control characters.");

    const QStringList args = sshTestArguments(connection) << QStringLiteral("echo ") + kMarker;
    const QString ssh = ProgramSearch::inPath(QStringLiteral("ssh"));
    if (ssh.isEmpty()) return QStringLiteral("Could not start ssh: no ssh client was found on PATH.");

    QProcess process;
    QString program = ssh;
    QStringList programArgs = args;
    if (connection.authType == Password && !connection.password.isEmpty()) {
        const QString sshpass = ProgramSearch::inPath(QStringLiteral("sshpass"));
        if (sshpass.isEmpty())
            return QStringLiteral("Password auth requires sshpass. Consider using SSH key auth instead.");
        // The password travels in the environment only, never on the command line.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSHPASS"), connection.password);
        process.setProcessEnvironment(env);
        program = sshpass;
        programArgs = QStringList{QStringLiteral("-e"), ssh} + args;
    }

    process.setStandardInputFile(QProcess::nullDevice());
    ProcessGroup::prepare(process);
    process.start(program, programArgs);
    if (!process.waitForStarted(timeoutMs)) {
        const QString reason = process.errorString();
        ProcessGroup::killGroup(process);
        return QStringLiteral("Could not start %1: %2").arg(program, reason);
    }
    if (!process.waitForFinished(timeoutMs)) {
        ProcessGroup::killGroup(process);
        process.waitForFinished(1000);
        return QStringLiteral("Timeout connecting to ") + connection.host;
    }

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (!err.isEmpty()) return err;
        if (process.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("The connection test ended abnormally (%1 crashed).").arg(program);
        return QStringLiteral("The connection test failed: %1 exited with status %2 and no message.")
            .arg(QFileInfo(program).fileName())
            .arg(process.exitCode());
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (out.contains(kMarker)) return QString();
    return QStringLiteral("Unexpected response from server");
}

}  // namespace qln
