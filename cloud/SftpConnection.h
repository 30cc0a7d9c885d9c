#pragma once

#include <QString>

namespace qln {

// How the connection test logs in. Stored as an int.
enum SftpAuthType : int {
    Password = 0,
    Key = 1,
};

// One stored SFTP server. The password is clear text in memory only: the
// scanner stores it protected and never logs it. A plain value; any thread.
struct SftpConnection {
    QString id;
    QString displayName;
    QString host;
    int port = 22;
    QString username;
    int authType = Key;
    QString password;
    QString keyPath;
    QString remotePath;
    bool autoConnect = false;
    // The connection test last run with these login details passed; false
    // when it failed or none was run. The browser marks the server by it.
    bool testPassed = false;

    // "user@host", with ":port" when the port is not 22.
    QString userAtHost() const;
    // Host, port, user name, login method, key and password all equal: a
    // test of one stands for the other.
    bool sameLogin(const SftpConnection& other) const;

    // Whether `text` may stand as the user or host part of an ssh
    // destination: not empty, no leading '-' (ssh would read it as an
    // option, "-oProxyCommand=..." runs a local command), no white space and
    // no control characters.
    static bool isSafeLoginPart(const QString& text);
};

}  // namespace qln
