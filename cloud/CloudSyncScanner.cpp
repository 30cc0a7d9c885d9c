/*
 * Builds the list of cloud sources and answers related questions: where a client is obtained,
 * whether it is installed, how a path is shown and what kind of media a suffix means. scan starts
 * from empty lists, adds the sync folders found on disk, then the SFTP connections, and last a
 * catalogue row for each kind still absent. foundKinds_ carries that knowledge from step to step,
 * so the order of the steps decides which entry a kind gets. Directories that matter are put under
 * a watcher whose signal is passed on by this object.
 */
#include "cloud/CloudSyncScanner.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include "platform/DesktopLauncher.h"

namespace qln {

namespace {

// The pages where each desktop client is obtained (for iCloud Drive a help
// page), one per kind; entries and openDownloadPage share them.
const char* const kDownloadPages[] = {
    "https://www.google.com/drive/download/",                         // GoogleDrive
    "https://www.microsoft.com/microsoft-365/onedrive/download",      // OneDrive
    "https://support.apple.com/guide/icloud-windows/welcome/icloud",  // ICloudDrive
    "https://www.dropbox.com/install",                                // Dropbox
    "https://www.box.com/resources/downloads",                        // Box
};

// One known desktop client, listed by scan when its kind has not been found. An empty clientId
// means there is no program to look for, so such a row is reported as not installed.
struct CatalogueRow {
    int kind;
    const char* name;
    const char* clientId;
    const char* icon;
};

const CatalogueRow kCatalogue[] = {
    {GoogleDrive, "Google Drive", "com.google.drivefs", ":/icons/cloud_google_drive.svg"},
    {OneDrive, "OneDrive", "com.microsoft.OneDrive", ":/icons/cloud_onedrive.svg"},
    {ICloudDrive, "iCloud Drive", "", ":/icons/cloud_icloud.svg"},
    {Dropbox, "Dropbox", "com.getdropbox.dropbox", ":/icons/cloud_dropbox.svg"},
    // Box has no icon of its own.
    {Box, "Box", "com.box.desktop", ":/icons/cloud_dropbox.svg"},
};

QString homeDir() {
    return QDir::homePath();
}

// home + "/" + name without a doubled slash when home is the root.
QString underHome(const QString& name) {
    return QDir::cleanPath(homeDir() + QLatin1Char('/') + name);
}

bool isDirectory(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Describes a sync folder that exists. The folder itself is taken as proof of the client, so
// installed is set without a search for the program, and clientId stays empty.
CloudProvider folderEntry(int kind, const QString& name, const QString& account, const QString& path,
                          const char* icon) {
    CloudProvider p;
    p.kind = kind;
    p.name = name;
    p.account = account;
    p.localPath = path;
    p.available = true;
    p.installed = true;
    p.downloadUrl = CloudSyncScanner::downloadPage(kind);
    p.icon = QString::fromLatin1(icon);
    return p;
}

}  // namespace

CloudSyncScanner::CloudSyncScanner(QObject* parent) : QObject(parent) {
    // One connection serves every directory later given to watchDirectory.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &CloudSyncScanner::directoryChanged);
}

// Rebuilds the whole list, and providersChanged is emitted even if the result equals the last one.
// Directories watched since earlier scans stay watched.
QList<CloudProvider> CloudSyncScanner::scan() {
    providers_.clear();
    foundKinds_.clear();

    scanLocalSyncFolders();
    scanSftpConnections();

    for (const CatalogueRow& row : kCatalogue) {
        // A kind already found has a usable entry; adding its catalogue row too would list it
        // twice, the second time as unavailable.
        if (foundKinds_.contains(row.kind)) continue;
        CloudProvider p;
        p.kind = row.kind;
        p.name = QString::fromLatin1(row.name);
        p.clientId = QString::fromLatin1(row.clientId);
        p.downloadUrl = downloadPage(row.kind);
        p.icon = QString::fromLatin1(row.icon);
        p.available = false;
        // The client may be installed though no sync folder was found, so installed can be true
        // here while available is false.
        p.installed = !p.clientId.isEmpty() && isClientInstalled(p.clientId);
        providers_.append(p);
        foundKinds_.insert(row.kind);
    }

    // A sync folder made later shows up as a change of the home directory.
    const QString home = homeDir();
    if (isDirectory(home)) watchDirectory(home);

    emit providersChanged();
    return providers_;
}

// Looks for folders by their usual names, and an existing directory is all it takes to be listed.
// OneDrive comes first, straight after scan has emptied foundKinds_, so it alone needs no test for
// an earlier find.
void CloudSyncScanner::scanLocalSyncFolders() {
    const QString oneDrive = underHome(QStringLiteral("OneDrive"));
    if (isDirectory(oneDrive))
        addFolderEntry(folderEntry(OneDrive, QStringLiteral("OneDrive"), QStringLiteral("Personal"), oneDrive,
                                   ":/icons/cloud_onedrive.svg"));

    QStringList googleCandidates{underHome(QStringLiteral("Google Drive"))};
#ifdef Q_OS_WIN
    // A drive letter means something only on Windows; elsewhere it would be
    // a folder relative to the working directory.
    googleCandidates << QStringLiteral("G:/My Drive");
#endif
    for (const QString& candidate : googleCandidates) {
        // At most one Google folder is listed, the first that exists: on Windows the one in the
        // home directory wins over the drive letter.
        if (foundKinds_.contains(GoogleDrive)) break;
        if (!isDirectory(candidate)) continue;
        addFolderEntry(folderEntry(GoogleDrive, QStringLiteral("Google Drive"), QString(), candidate,
                                   ":/icons/cloud_google_drive.svg"));
    }

    const QString dropbox = underHome(QStringLiteral("Dropbox"));
    if (!foundKinds_.contains(Dropbox) && isDirectory(dropbox))
        addFolderEntry(folderEntry(Dropbox, QStringLiteral("Dropbox"), QStringLiteral("Personal"), dropbox,
                                   ":/icons/cloud_dropbox.svg"));

    const QString icloud = underHome(QStringLiteral("iCloudDrive"));
    if (!foundKinds_.contains(ICloudDrive) && isDirectory(icloud))
        addFolderEntry(
            folderEntry(ICloudDrive, QStringLiteral("iCloud Drive"), QString(), icloud, ":/icons/cloud_icloud.svg"));
}

// Keeps three things in step: the entry in the list, the mark that stops scan from adding the
// catalogue row, and the watch on the folder.
void CloudSyncScanner::addFolderEntry(const CloudProvider& entry) {
    providers_.append(entry);
    foundKinds_.insert(entry.kind);
    watchDirectory(entry.localPath);
}

void CloudSyncScanner::watchDirectory(const QString& path) {
    // Each scan passes the same paths again, and the test keeps them from being added twice. The
    // watcher drops a directory that is deleted, so a later scan that finds it again adds it anew.
    if (path.isEmpty() || watcher_.directories().contains(path)) return;
    watcher_.addPath(path);
}

void CloudSyncScanner::openFolder(const QString& path) {
    // fromLocalFile escapes what a URL would read as syntax, so a folder named "Mix #1" still
    // opens as a whole path.
    DesktopLauncher::current().openUrl(QUrl::fromLocalFile(path));
}

QString CloudSyncScanner::downloadPage(int kind) {
    // The kind is used as an index into kDownloadPages, so the table must follow the order of the
    // enum from GoogleDrive (0) to Box (4). Sftp (5) and NoKind (6) have no page and give an empty
    // string.
    if (kind < GoogleDrive || kind > Box) return QString();
    return QString::fromLatin1(kDownloadPages[kind]);
}

void CloudSyncScanner::openDownloadPage(int kind) {
    const QString page = downloadPage(kind);
    if (!page.isEmpty()) DesktopLauncher::current().openUrl(QUrl(page));
}

// Looks for the client's program file below two base directories taken from the environment. With
// ProgramFiles set to "C:/Program Files", "com.box.desktop" is sought as "C:/Program
// Files/Box/Box/Box.exe". An id that is not in the table, or both variables unset, gives false.
bool CloudSyncScanner::isClientInstalled(const QString& clientId) {
    static const QHash<QString, QString> executables{
        {QStringLiteral("com.google.drivefs"), QStringLiteral("Google/Drive/googledrivesync.exe")},
        {QStringLiteral("com.microsoft.OneDrive"), QStringLiteral("Microsoft OneDrive/OneDrive.exe")},
        {QStringLiteral("com.getdropbox.dropbox"), QStringLiteral("Dropbox/Client/Dropbox.exe")},
        {QStringLiteral("com.box.desktop"), QStringLiteral("Box/Box/Box.exe")},
    };
    const auto it = executables.constFind(clientId);
    if (it == executables.constEnd()) return false;
    for (const char* variable : {"ProgramFiles", "LOCALAPPDATA"}) {
        // An unset variable must not turn into a path from the file-system root.
        const QString base = QString::fromLocal8Bit(qgetenv(variable));
        if (base.isEmpty()) continue;
        if (QFileInfo(base + QLatin1Char('/') + it.value()).isFile()) return true;
    }
    return false;
}

QString CloudSyncScanner::cloudStorageRoot() {
    return homeDir();
}

// Shortens the home directory to "~" for display: with the home "/home/me", "/home/me/Music"
// becomes "~/Music" and "/home/me" becomes "~". Paths elsewhere come back unchanged, as does every
// path when the home is the root.
QString CloudSyncScanner::displayPath(const QString& path) {
    const QString home = homeDir();
    // Only the home folder itself: "/home/ann2" is not below "/home/ann".
    if (home.isEmpty() || home == QLatin1String("/") || !path.startsWith(home)) return path;
    // The prefix must end at a path boundary: for "/home/me2" the character at position 8 is "2",
    // not a slash, so the path is left whole.
    if (path.size() > home.size() && path.at(home.size()) != QLatin1Char('/')) return path;
    return QStringLiteral("~") + path.mid(home.size());
}

// Entries in these three lists must be in lower case and at most four characters long, because
// mediaKindForSuffix lower-cases what it looks up and rejects longer suffixes beforehand.
const QStringList& CloudSyncScanner::audioExtensions() {
    static const QStringList list{"mp3", "flac", "ogg", "opus", "wav", "aiff", "aif", "m4a",
                                  "aac", "wma",  "ape", "alac", "dsf", "dff",  "caf"};
    return list;
}

const QStringList& CloudSyncScanner::videoExtensions() {
    static const QStringList list{"mp4", "mkv", "avi",  "mov", "wmv",  "flv", "webm", "m4v",
                                  "ts",  "mts", "m2ts", "mpg", "mpeg", "3gp", "ogv"};
    return list;
}

const QStringList& CloudSyncScanner::imageExtensions() {
    static const QStringList list{"jpg",  "jpeg", "png", "gif", "bmp", "tiff", "tif", "heic",
                                  "heif", "webp", "raw", "cr2", "nef", "arw",  "dng"};
    return list;
}

MediaKind CloudSyncScanner::mediaKindForSuffix(const QString& suffix) {
    // One hash look-up: the browser's filter asks this for every file it lists.
    static const QHash<QString, MediaKind> kinds = [] {
        // Runs once, on the first call; later calls share the finished table, so the lists cannot
        // change the result after that.
        QHash<QString, MediaKind> h;
        // Inserted last first, so a suffix in two lists keeps the earlier one.
        for (const QString& s : imageExtensions()) h.insert(s, MediaKind::Image);
        for (const QString& s : videoExtensions()) h.insert(s, MediaKind::Video);
        for (const QString& s : audioExtensions()) h.insert(s, MediaKind::Audio);
        return h;
    }();
    // The length limit matches the one in CloudMediaFilterProxy::factsFor, so a longer suffix
    // added to a list needs both raised. "JPEG" passes with 4 and is found as "jpeg"; a suffix of
    // 5 is Other without a look-up.
    if (suffix.isEmpty() || suffix.size() > 4) return MediaKind::Other;
    return kinds.value(suffix.toLower(), MediaKind::Other);
}

}  // namespace qln
