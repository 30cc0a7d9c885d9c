/*
 * Each search checks the name, then lets executableIn() test one directory at a time; the
 * overloads with fewer arguments fill in this process's PATH and the program's own directory, read
 * afresh at each call.
 */
#include "platform/ProgramSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qln {

namespace {

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

QString executableIn(const QString& dir, const QString& name) {
    // QDir would resolve a relative directory against the working directory, so such entries end
    // here, before a file is looked at.
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) return {};
    const QFileInfo info(QDir(dir).filePath(name));
    if (!info.isFile() || !info.isExecutable()) return {};
    // Cleaned as text only: a symbolic link is answered under its own name, not its target's.
    return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

QString ProgramSearch::inPath(const QString& name, const QString& searchPath) {
    if (!isPlainName(name)) return {};
    // "/usr/bin::bin" splits into "/usr/bin", "" and "bin"; only the first is looked in.
    for (const QString& dir : searchPath.split(':')) {
        const QString found = executableIn(dir, name);
        if (!found.isEmpty()) return found;
    }
    return {};
}

QString ProgramSearch::inPath(const QString& name) {
    return inPath(name, qEnvironmentVariable("PATH"));
}

QString ProgramSearch::besideProgram(const QString& name, const QString& programDir) {
    return isPlainName(name) ? executableIn(programDir, name) : QString();
}

QString ProgramSearch::besideProgram(const QString& name) {
    return besideProgram(name, QCoreApplication::applicationDirPath());
}

QString ProgramSearch::find(const QString& name, const QString& programDir, const QString& searchPath) {
    const QString beside = besideProgram(name, programDir);
    return beside.isEmpty() ? inPath(name, searchPath) : beside;
}

QString ProgramSearch::find(const QString& name) {
    return find(name, QCoreApplication::applicationDirPath(), qEnvironmentVariable("PATH"));
}

}  // namespace qln
