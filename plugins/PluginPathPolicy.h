#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qln {

// What the plug-in host agrees to scan and load. Loading a library runs its
// start-up code, so only folders under the safe roots are scanned on the
// state file's say-so, and only files no one else could have planted are
// loaded. Refusals print a "[PLUGIN/SEC] ..." line. GUI thread.
class PluginPathPolicy {
public:
    // The tests a scan folder named in the state file passes: not empty, no
    // "..", an existing folder, and its canonical path at or below a safe root
    // (whole path components, case-sensitive). Returns that canonical path.
    static std::optional<QString> admitScanDir(const QString& written);

    // The program's folder, the application folder, $HOME and the
    // ProgramFiles variables when set, each canonical.
    static QStringList safeRoots();

    // Whether canonical path `path` is `root` or lies below it.
    static bool isWithin(const QString& path, const QString& root);

    // A regular file owned by the user or root, with neither it nor its folder
    // writable by group or others. `reason` says why not.
    static bool isTrustedLibrary(const QString& path, QString* reason = nullptr);
};

}  // namespace qln
