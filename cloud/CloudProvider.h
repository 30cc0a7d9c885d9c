#pragma once

#include <QString>

namespace qln {

// Which source a provider entry stands for. Stored as an int.
enum CloudProviderKind : int {
    GoogleDrive = 0,
    OneDrive = 1,
    ICloudDrive = 2,
    Dropbox = 3,
    Box = 4,
    Sftp = 5,
    NoKind = 6,  // a newly made entry; every scanned entry has one of 0 to 5
};

// The kind of a file by its suffix. The browser's type filter uses 5 for
// "every kind" and never lists Other.
enum class MediaKind : int {
    Audio = 1,
    Video = 2,
    Image = 3,
    Other = 5,
};

// One cloud source as the scanner lists it: a local sync folder, a desktop
// client from the catalogue, or a stored SFTP server ("sftp:" + id as path).
// A plain value; any thread.
struct CloudProvider {
    int kind = NoKind;
    QString name;
    QString account;
    QString localPath;
    bool available = false;
    bool installed = false;
    QString clientId;
    QString downloadUrl;
    QString icon;
};

}  // namespace qln
