// The ssh options of the SFTP connection test (SshConnectionCheck runs it).
#include "cloud/CloudSyncScanner.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

// A path as one value of an ssh option: quoted (it may hold blanks), with
// ssh's escapes for quotes and backslashes and "%%" for a percent sign,
// which ssh would otherwise read as the start of one of its tokens.
QString sshOptionPath(const QString& path) {
    QString out;
    out.reserve(path.size() + 2);
    out += u'"';
    for (const QChar c : path) {
        if (c == u'"' || c == u'\\') out += u'\\';
        if (c == u'%') out += u'%';
        out += c;
    }
    out += u'"';
    return out;
}

}  // namespace

QString CloudSyncScanner::knownHostsFile() {
    return AppPaths::file(QStringLiteral("ssh_known_hosts"));
}

QStringList CloudSyncScanner::sshTestArguments(const SftpConnection& connection) {
    const bool key = connection.authType != Password;
    // Trust on first use, recorded in the program's own file: a test never
    // writes to the user's ~/.ssh/known_hosts.
    QStringList args{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                     QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + sshOptionPath(knownHostsFile()),
                     QStringLiteral("-o"), key ? QStringLiteral("BatchMode=yes") : QStringLiteral("BatchMode=no"),
                     QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
                     QStringLiteral("-p"), QString::number(connection.port)};
    if (key && !connection.keyPath.isEmpty()) args << QStringLiteral("-i") << connection.keyPath;
    // Whatever the destination holds, ssh reads no option from it after "--".
    args << QStringLiteral("--") << QStringLiteral("%1@%2").arg(connection.username, connection.host);
    return args;
}

}  // namespace qln
