#pragma once

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "cloud/CloudProvider.h"
#include "cloud/SftpConnection.h"

namespace qln {

// Decides which cloud sources the cloud browser offers: the local sync
// folders of the desktop clients under the home directory, the user's stored
// SFTP servers, and the rest of a fixed catalogue of desktop clients marked
// installed or not. Owns the directory watcher through which the browser
// hears of changes in the folders it shows; never removes a watch.
//
// Also keeps the SFTP list in the settings store (organisation "Vardex",
// application "Quillon", array "sftp_connections") with protected passwords,
// and gives the ssh connection test (SshConnectionCheck) its arguments.
//
// GUI thread only, apart from the static helpers that touch no member
// (suffix lists, mediaKindForSuffix, isClientInstalled, sshTestArguments),
// which any thread may call.
class CloudSyncScanner : public QObject {
    Q_OBJECT
public:
    explicit CloudSyncScanner(QObject* parent = nullptr);

    // Rebuilds the provider list: sync folders found, SFTP servers in stored
    // order, then the catalogue of the kinds not found. Emits providersChanged.
    QList<CloudProvider> scan();
    const QList<CloudProvider>& providers() const { return providers_; }

    // Watches a folder unless the path is empty or watched already.
    void watchDirectory(const QString& path);
    QStringList watchedDirectories() const { return watcher_.directories(); }

    // Opens a local path with the desktop's handler (a folder in the file manager).
    static void openFolder(const QString& path);
    // Opens the client download page of kinds 0 to 4; any other kind opens nothing.
    static void openDownloadPage(int kind);
    // The page kept for a kind (kinds 0 to 4), else empty.
    static QString downloadPage(int kind);
    // Whether the desktop client's program lies under %ProgramFiles% or %LOCALAPPDATA%.
    static bool isClientInstalled(const QString& clientId);
    // The folder under which sync folders are looked for: the home directory.
    static QString cloudStorageRoot();
    // A path as shown to the user: a leading home folder becomes "~".
    static QString displayPath(const QString& path);

    static const QStringList& audioExtensions();
    static const QStringList& videoExtensions();
    static const QStringList& imageExtensions();
    // The kind of a suffix given without its dot, compared in lower case.
    static MediaKind mediaKindForSuffix(const QString& suffix);

    // The stored SFTP servers, as last loaded.
    const QList<SftpConnection>& sftpConnections() const { return sftpConnections_; }
    void loadSftpConnections();
    // False, with the reason when asked for, when the store's file could not
    // be replaced whole: the old file stays as it was.
    bool saveSftpConnections(QString* reason = nullptr);
    // Loads the stored list and appends one provider entry per connection.
    void scanSftpConnections();
    // Stores a new connection (an empty id gets a new one) or replaces the one
    // with the same id in place, then rescans. False when the list could not
    // be saved (see saveSftpConnections).
    bool addOrUpdateSftpConnection(const SftpConnection& connection, QString* reason = nullptr);
    // The provider entry that stands for a stored connection.
    static CloudProvider providerForConnection(const SftpConnection& connection);

    // The ssh options and destination of the connection test.
    static QStringList sshTestArguments(const SftpConnection& connection);
    // Where the connection test records the host keys it accepts on first
    // use: "ssh_known_hosts" in the application directory.
    static QString knownHostsFile();
    // The user's own known hosts, which the test consults after the
    // program's file and never writes: ~/.ssh/known_hosts.
    static QString userKnownHostsFile();

signals:
    void providersChanged();
    void directoryChanged(const QString& path);

private:
    void scanLocalSyncFolders();
    void addFolderEntry(const CloudProvider& entry);

    QList<CloudProvider> providers_;
    QFileSystemWatcher watcher_;
    QSet<int> foundKinds_;
    QList<SftpConnection> sftpConnections_;
    // Ids of loaded connections whose stored password could not be
    // unprotected: the next save keeps that stored value rather than
    // writing the empty password it was read as.
    QSet<QString> unreadablePasswords_;
};

}  // namespace qln
