/*
 * Works out the state directory anew on each call and keeps no cached answer, so a changed
 * environment variable or write permission shows at the next call.
 */
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qln {

QString AppPaths::resolve(const QString& homeEnv, const QString& programDir) {
    if (!homeEnv.isEmpty()) {
        QDir().mkpath(homeEnv);
        // Cleaning drops a trailing slash, so file() adds the one separator: "/tmp/q/" becomes
        // "/tmp/q".
        return QDir::cleanPath(QDir(homeEnv).absolutePath());
    }
    const QFileInfo prog(programDir);
    if (!programDir.isEmpty() && prog.isDir() && prog.isWritable()) return QDir::cleanPath(prog.absoluteFilePath());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return data;
}

QString AppPaths::appDir() {
    return resolve(qEnvironmentVariable("QUILLON_HOME"), QCoreApplication::applicationDirPath());
}

QString AppPaths::file(const QString& name) { return appDir() + "/" + name; }

}  // namespace qln
