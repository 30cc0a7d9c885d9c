#include "support/TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

#include "support/TimeScale.h"

namespace qln::test {

namespace {
QTemporaryDir* g_root = nullptr;

void setEnv(const char* name, const QString& value) {
    qputenv(name, QFile::encodeName(value));
}
}  // namespace

void TestEnvironment::setUp() {
    if (g_root) return;
    g_root = new QTemporaryDir(QDir::tempPath() + "/quillon-test-XXXXXX");
    if (!g_root->isValid()) {
        fprintf(stderr, "[test] cannot create a temporary directory\n");
        std::abort();
    }
    if (qEnvironmentVariableIsSet("QLN_KEEP_TEST_DIRS")) g_root->setAutoRemove(false);
    const QString r = g_root->path();
    for (const char* d : {"home", "config", "data", "cache", "state", "runtime"}) QDir(r).mkpath(d);
    QFile::setPermissions(r + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("QUILLON_HOME", r + "/home");
    setEnv("XDG_CONFIG_HOME", r + "/config");
    setEnv("XDG_DATA_HOME", r + "/data");
    setEnv("XDG_CACHE_HOME", r + "/cache");
    setEnv("XDG_STATE_HOME", r + "/state");
    setEnv("XDG_RUNTIME_DIR", r + "/runtime");
    setEnv("QLN_ALSA_CAPTURE", r + "/alsa-capture.raw");
    setEnv("QLN_ALSA_CAPTURE_S16", r + "/alsa-capture-s16.raw");
    // Defaults for a test binary started by hand rather than through CTest.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("ALSA_CONFIG_PATH")) qputenv("ALSA_CONFIG_PATH", QLN_TEST_ALSA_CONF);
    if (!qEnvironmentVariableIsSet("JACK_NO_START_SERVER")) qputenv("JACK_NO_START_SERVER", "1");
    // The suite's own fonts, whatever else the machine has installed.
    if (!qEnvironmentVariableIsSet("FONTCONFIG_FILE")) qputenv("FONTCONFIG_FILE", QLN_TEST_FONTS);
    // The test device plays at 20 times real time unless told otherwise
    // (alsa-test.conf); a slower build gets a device it can keep fed, for
    // itself and for the programs it starts.
    if (timeScale() > 1 && !qEnvironmentVariableIsSet("QLN_TEST_DEVICE_SPEED"))
        qputenv("QLN_TEST_DEVICE_SPEED", QByteArray::number(scaledSpeed(20.0)));
    // The media back-end the program itself chooses (see main).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    std::atexit([] { delete g_root; g_root = nullptr; });
}

QString TestEnvironment::root() { return g_root ? g_root->path() : QString(); }

QString TestEnvironment::appDir() { return root() + "/home"; }

QString TestEnvironment::makeDir(const QString& name) {
    QDir dir(root());
    const QString path = dir.filePath(name);
    QDir(path).removeRecursively();
    dir.mkpath(name);
    return path;
}

}  // namespace qln::test
