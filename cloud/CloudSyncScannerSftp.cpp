// The stored SFTP servers: the settings array, protected passwords and the
// provider entries they give.
#include <QHash>
#include <QSettings>
#include <QUuid>

#include <cstdio>

#include "cloud/CloudSyncScanner.h"
#include "platform/CredentialStore.h"
#include "platform/SettingsStore.h"

namespace qln {

namespace {

const QString kArray = QStringLiteral("sftp_connections");

// A port that is missing, not a number or out of range reads as the ssh default.
int readPort(const QVariant& value) {
    if (!value.isValid()) return 22;
    bool ok = false;
    const int port = value.toString().trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 22;
}

void warn(const QString& text) {
    std::fprintf(stderr, "[CloudSyncScanner] %s\n", text.toUtf8().constData());
}

}  // namespace

// Fills the list and the set of unreadable passwords afresh from the store. The two belong
// together: saveSftpConnections reads both, and a set left from an earlier load would keep
// passwords that no longer need keeping.
void CloudSyncScanner::loadSftpConnections() {
    sftpConnections_.clear();
    unreadablePasswords_.clear();
    QSettings settings = SettingsStore::open();
    const int count = settings.beginReadArray(kArray);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        SftpConnection c;
        c.host = settings.value(QStringLiteral("host")).toString();
        // An element without a host never enters the list, so the next save, which rewrites the
        // array from the list, drops it from the store as well.
        if (c.host.isEmpty()) continue;
        c.id = settings.value(QStringLiteral("id")).toString();
        c.displayName = settings.value(QStringLiteral("display_name")).toString();
        c.port = readPort(settings.value(QStringLiteral("port")));
        c.username = settings.value(QStringLiteral("username")).toString();
        // A missing value reads as 1, a key login; any number other than 0 is taken as a key login
        // too.
        c.authType = settings.value(QStringLiteral("auth_type"), 1).toInt() == 0 ? Password : Key;
        bool readable = true;
        c.password =
            CredentialStore::decryptIfEncrypted(settings.value(QStringLiteral("password")).toString(), &readable);
        // The password is now empty in memory. The id recorded here lets the save tell this case
        // from a server that has no password.
        if (!readable) unreadablePasswords_.insert(c.id);
        c.keyPath = settings.value(QStringLiteral("key_path")).toString();
        c.remotePath = settings.value(QStringLiteral("remote_path"), QStringLiteral("/")).toString();
        c.autoConnect = settings.value(QStringLiteral("auto_connect"), false).toBool();
        c.testPassed = settings.value(QStringLiteral("test_passed"), false).toBool();
        sftpConnections_.append(c);
    }
    settings.endArray();
}

// Rewrites the whole array from the list in memory, in three steps that must keep their order:
// read the stored passwords, remove the array, write the new elements. Reading after the removal
// would find no password left to keep.
bool CloudSyncScanner::saveSftpConnections(QString* reason) {
    QSettings settings = SettingsStore::open();

    // What each element holds now: a password that cannot be protected (or
    // could not be read) keeps its stored protected form, never clear text.
    QHash<QString, QString> storedPasswords;
    const int storedCount = settings.beginReadArray(kArray);
    for (int i = 0; i < storedCount; ++i) {
        settings.setArrayIndex(i);
        storedPasswords.insert(settings.value(QStringLiteral("id")).toString(),
                               settings.value(QStringLiteral("password")).toString());
    }
    settings.endArray();

    // Elements past the new end would otherwise stay in the file.
    settings.remove(kArray);
    settings.beginWriteArray(kArray, int(sftpConnections_.size()));
    for (int i = 0; i < sftpConnections_.size(); ++i) {
        const SftpConnection& c = sftpConnections_.at(i);
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("id"), c.id);
        settings.setValue(QStringLiteral("display_name"), c.displayName);
        settings.setValue(QStringLiteral("host"), c.host);
        settings.setValue(QStringLiteral("port"), c.port);
        settings.setValue(QStringLiteral("username"), c.username);
        settings.setValue(QStringLiteral("auth_type"), c.authType == Password ? 0 : 1);

        // Looked up by id, not by index, since positions shift: when element 0 was skipped for
        // want of a host, the server read from element 1 is now written as element 0.
        const QString previous = storedPasswords.value(c.id);
        const bool previousProtected = previous.startsWith(CredentialStore::kPrefix);
        QString password;
        // Three cases: a password in memory is protected and written; an empty one that could not
        // be read keeps its stored form; any other empty one is written as empty, which is how a
        // user's removal of a password reaches the store.
        if (!c.password.isEmpty()) {
            bool ok = false;
            password = CredentialStore::encrypt(c.password, &ok);
            if (!ok) {
                // The kept value may be older than the password in memory, as after a change of
                // password. A previous value without the prefix is not carried over, so the
                // element then gets an empty password.
                password = previousProtected ? previous : QString();
                warn(QStringLiteral("The password of SFTP server %1 could not be protected; %2")
                         .arg(c.id, previousProtected ? QStringLiteral("its stored protected password is kept")
                                                      : QStringLiteral("no password is stored")));
            }
        } else if (previousProtected && unreadablePasswords_.contains(c.id)) {
            password = previous;
        }
        settings.setValue(QStringLiteral("password"), password);

        settings.setValue(QStringLiteral("key_path"), c.keyPath);
        settings.setValue(QStringLiteral("remote_path"), c.remotePath);
        settings.setValue(QStringLiteral("auto_connect"), c.autoConnect);
        settings.setValue(QStringLiteral("test_passed"), c.testPassed);
    }
    settings.endArray();
    QString why;
    if (SettingsStore::save(settings, &why)) return true;
    warn(QStringLiteral("The SFTP server list could not be written to %1: %2").arg(settings.fileName(), why));
    if (reason) *reason = why;
    return false;
}

// Appends to the provider list without clearing it, so a second call on the same list would double
// the entries. The kind is marked as found only when at least one server is stored.
void CloudSyncScanner::scanSftpConnections() {
    loadSftpConnections();
    for (const SftpConnection& c : std::as_const(sftpConnections_)) providers_.append(providerForConnection(c));
    if (!sftpConnections_.isEmpty()) foundKinds_.insert(Sftp);
}

// Makes the entry from the stored details alone, with no contact with the server: available and
// installed are set for every connection. Without a display name the entry is named by its
// account, such as "ann@nas:2222".
CloudProvider CloudSyncScanner::providerForConnection(const SftpConnection& connection) {
    CloudProvider p;
    p.kind = Sftp;
    p.account = connection.userAtHost();
    p.name = connection.displayName.isEmpty() ? p.account : connection.displayName;
    p.localPath = QStringLiteral("sftp:") + connection.id;
    p.available = true;
    p.installed = true;
    p.clientId = connection.id;
    p.icon = QStringLiteral(":/icons/cloud_sftp.svg");
    return p;
}

// An id that is given but not in the store is appended under that id, not refused. Loading first
// also refreshes the set of unreadable passwords, so an update with an empty password for such a
// server keeps the stored one.
bool CloudSyncScanner::addOrUpdateSftpConnection(const SftpConnection& connection, QString* reason) {
    // Start from the store as it is now, so a server stored elsewhere since
    // the last scan is not dropped by the save below.
    loadSftpConnections();
    SftpConnection copy = connection;
    if (copy.id.isEmpty()) copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool replaced = false;
    for (SftpConnection& stored : sftpConnections_) {
        if (stored.id == copy.id) {
            stored = copy;
            replaced = true;
            break;
        }
    }
    if (!replaced) sftpConnections_.append(copy);
    const bool saved = saveSftpConnections(reason);
    // The rescan runs whether or not the save succeeded, so the result is held in a variable and
    // returned after it.
    scan();
    return saved;
}

}  // namespace qln
