/*
 * Copies built fixture libraries into test folders and reads the counters they export. A test
 * installs a library under a path of its own and later passes that same path to counter.
 */
#include "PluginFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/DynamicLibrary.h"
#include "support/TestEnvironment.h"

namespace qln::test {

namespace {
constexpr QFile::Permissions kTrusted = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
}

QString PluginFixtures::makeFolder(const QString& name) {
    const QString dir = TestEnvironment::makeDir(name);
    QFile::setPermissions(dir, kTrusted);
    return dir;
}

QString PluginFixtures::install(const QString& fixture, const QString& dir, const QString& fileName) {
    const QString target = dir + "/" + (fileName.isEmpty() ? fixture + ".so" : fileName);
    // Callers may name a folder that does not exist yet, such as a nested one.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(QLN_FIXTURE_PLUGIN_DIR) + "/" + fixture + ".so", target)) return QString();
    QFile::setPermissions(target, kTrusted);
    return target;
}

int PluginFixtures::counter(const QString& path, Counter which) {
    DynamicLibrary::Handle lib = DynamicLibrary::open(QFile::encodeName(path).constData());
    if (!lib) return -1;
    const auto* counters = static_cast<const int*>(DynamicLibrary::symbol(lib, "qln_fixture_counters"));
    // The enumerator is the array index, so Counter must keep the order of the library's array; -1
    // tells a missing symbol from a real count of 0.
    const int value = counters ? counters[which] : -1;
    DynamicLibrary::close(lib);
    return value;
}

}  // namespace qln::test
