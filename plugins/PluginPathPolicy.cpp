/*
 * Decides from the file system alone which folders may be scanned and which library files may be
 * loaded. Paths are compared in canonical form, with links resolved, so the roots and the
 * candidate folder both go through canonicalFilePath() before isWithin() compares their text. The
 * roots are collected anew for each scan folder, so a changed environment variable takes effect at
 * the next call.
 */
#include "plugins/PluginPathPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>

#include "platform/AppPaths.h"

namespace qln {

namespace {

void refuse(const char* what, const QString& written) {
    std::fprintf(stderr, "[PLUGIN/SEC] %s: %s\n", what, written.toUtf8().constData());
}

void addRoot(QStringList& roots, const QString& dir) {
    if (dir.isEmpty()) return;
    // canonicalFilePath() is empty for a folder that does not exist, so such a root drops out here
    // instead of entering the list as an empty string.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (!canonical.isEmpty() && !roots.contains(canonical)) roots.append(canonical);
}

bool writableByOthers(const QFileInfo& info) {
    return info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther);
}

}  // namespace

QStringList PluginPathPolicy::safeRoots() {
    QStringList roots;
    addRoot(roots, QCoreApplication::applicationDirPath());
    addRoot(roots, AppPaths::appDir());
    addRoot(roots, qEnvironmentVariable("HOME"));
    addRoot(roots, qEnvironmentVariable("ProgramFiles"));
    addRoot(roots, qEnvironmentVariable("ProgramFiles(x86)"));
    return roots;
}

bool PluginPathPolicy::isWithin(const QString& path, const QString& root) {
    if (root.isEmpty() || !path.startsWith(root)) return false;
    // The character after the root must be a separator: with root "/home/u", "/home/u/x" passes
    // but "/home/user" does not. A root that ends in '/' already supplies it.
    return path.size() == root.size() || root.endsWith('/') || path.at(root.size()) == '/';
}

std::optional<QString> PluginPathPolicy::admitScanDir(const QString& written) {
    if (written.isEmpty()) return std::nullopt;
    if (written.contains("..")) {
        refuse("Skipping scan directory with path traversal", written);
        return std::nullopt;
    }
    const QFileInfo info(written);
    if (!info.isDir()) {
        refuse("Skipping non-existent scan directory", written);
        return std::nullopt;
    }
    // Links are resolved before the root test, so a link inside a root that points elsewhere is
    // judged by its target.
    const QString canonical = info.canonicalFilePath();
    for (const QString& root : safeRoots()) {
        if (isWithin(canonical, root)) return canonical;
    }
    refuse("Skipping scan directory outside safe locations", written);
    return std::nullopt;
}

bool PluginPathPolicy::isTrustedLibrary(const QString& path, QString* reason) {
    auto fail = [reason](const char* why) {
        if (reason) *reason = QString::fromLatin1(why);
        return false;
    };
    const QFileInfo file(path);
    if (!file.isFile()) return fail("not a regular file");
    const uint owner = file.ownerId();
    if (owner != ::getuid() && owner != 0) return fail("owned by another user");
    if (writableByOthers(file)) return fail("writable by group or others");
    // canonicalPath() is the folder of the resolved file, so for a link the target's own folder is
    // checked, not the one holding the link.
    const QFileInfo folder(file.canonicalPath());
    if (writableByOthers(folder)) return fail("its folder is writable by group or others");
    return true;
}

}  // namespace qln
