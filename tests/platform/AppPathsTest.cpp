/*
 * Checks how the data directory is chosen: a home path that is given wins over the program
 * directory, the program directory serves when no home is given, and Qt's per-user data location
 * is the last resort. The first three tests pass both paths to resolve() themselves; the last
 * compares appDir() and file() with the directory the test environment reports.
 */
#include <QDir>
#include <QStandardPaths>

#include "platform/AppPaths.h"
#include "support/TestMain.h"

using qln::AppPaths;
using qln::test::TestEnvironment;

class AppPathsTest : public QObject {
    Q_OBJECT
private slots:
    void environmentWins();
    void writableProgramDir();
    void unusableProgramDirFallsBackToUserData();
    void appDirUsesTheEnvironment();
};

void AppPathsTest::environmentWins() {
    const QString home = TestEnvironment::root() + "/custom/home";
    const QString prog = TestEnvironment::makeDir("prog");
    QCOMPARE(AppPaths::resolve(home, prog), home);
    QVERIFY2(QDir(home).exists(), "the directory named by QUILLON_HOME is created");
}

void AppPathsTest::writableProgramDir() {
    const QString prog = TestEnvironment::makeDir("prog");
    QCOMPARE(AppPaths::resolve(QString(), prog), prog);
}

void AppPathsTest::unusableProgramDirFallsBackToUserData() {
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The fallback must exist on disk afterwards, so make sure first that it lies under the test
    // root.
    QVERIFY(expected.startsWith(TestEnvironment::root()));
    QCOMPARE(AppPaths::resolve(QString(), TestEnvironment::root() + "/no/such/dir"), expected);
    QCOMPARE(AppPaths::resolve(QString(), QString()), expected);
    QVERIFY(QDir(expected).exists());
}

void AppPathsTest::appDirUsesTheEnvironment() {
    QCOMPARE(AppPaths::appDir(), TestEnvironment::appDir());
    QCOMPARE(AppPaths::file("library.db"), TestEnvironment::appDir() + "/library.db");
}

QLN_TEST_MAIN(AppPathsTest)
#include "AppPathsTest.moc"
