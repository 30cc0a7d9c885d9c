// The ssh options of the SFTP connection test (SshConnectionCheck runs it).
#include <QDir>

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

QString CloudSyncScanner::userKnownHostsFile() {
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QStringList CloudSyncScanner::sshTestArguments(const SftpConnection& connection) {
    const bool key = connection.authType != Password;
    // Trust on first use: a key is looked up in the program's own file and
    // then in the user's ~/.ssh/known_hosts, so a server the user already
    // trusts is checked against that key; a key seen for the first time is
    // written to the first file only, never to the user's.
    QStringList args{QStringLiteral("-o"),
                     QStringLiteral("StrictHostKeyChecking=accept-new"),
                     QStringLiteral("-o"),
                     QStringLiteral("UserKnownHostsFile=") + sshOptionPath(knownHostsFile()) + u' ' +
                         sshOptionPath(userKnownHostsFile()),
                     QStringLiteral("-o"),
                     key ? QStringLiteral("BatchMode=yes") : QStringLiteral("BatchMode=no"),
                     QStringLiteral("-o"),
                     QStringLiteral("ConnectTimeout=10"),
                     QStringLiteral("-p"),
                     QString::number(connection.port)};
    // The test must pass for the login given and no other: ssh would first
    // offer every key of a running agent (and its default keys), and a key
    // the server accepts would pass the test for a wrong password or an
    // unauthorised key file. A key login without a key file is the user's
    // choice of ssh's own keys and agent.
    if (!key) {
        args << QStringLiteral("-o") << QStringLiteral("PubkeyAuthentication=no") << QStringLiteral("-o")
             << QStringLiteral("PreferredAuthentications=keyboard-interactive,password");
    } else if (!connection.keyPath.isEmpty()) {
        args << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes") << QStringLiteral("-o")
             << QStringLiteral("IdentityAgent=none") << QStringLiteral("-o")
             << QStringLiteral("PreferredAuthentications=publickey") << QStringLiteral("-i") << connection.keyPath;
    }
    // Whatever the destination holds, ssh reads no option from it after "--".
    args << QStringLiteral("--") << QStringLiteral("%1@%2").arg(connection.username, connection.host);
    return args;
}

}  // namespace qln
