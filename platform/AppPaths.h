#pragma once

#include <QString>

namespace qln {

// Answers the application directory: where the library database, the art
// cache, the plug-ins and the other state files live.
//   1. $QUILLON_HOME when set (created if missing);
//   2. else the program's own directory when it is writable (a build tree or a
//      portable copy);
//   3. else the per-user application data location.
// Callable from any thread once the QCoreApplication exists.
class AppPaths {
public:
    static QString appDir();
    // appDir() + "/" + name.
    static QString file(const QString& name);
    // The rule above with its inputs given, for tests: homeEnv is the value of
    // QUILLON_HOME (empty when unset), programDir the program's directory.
    static QString resolve(const QString& homeEnv, const QString& programDir);
};

}  // namespace qln
