/*
 * Checks how a tool name is resolved to a runnable file, beside the program or through a PATH
 * list, against a small folder tree built once before the first test. The working directory is
 * moved into a folder that holds a runnable tool, so a lookup that wrongly follows a relative
 * entry finds something and fails its test. The tests share that tree and only read it, so their
 * order does not matter.
 */
#include <QDir>
#include <QFile>

#include "platform/ProgramSearch.h"
#include "support/TestMain.h"

using qln::ProgramSearch;
using qln::test::TestEnvironment;

// Folders under one root: "plain" holds a tool that cannot be run, "folder"
// a directory called tool, "first" and "second" runnable tools, and "cwd"
// (the working directory during the test) and "cwd/rel" runnable tools that
// must never be found through relative PATH entries.
class ProgramSearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void inPath_data();
    void inPath();
    void besideProgramComesFirst();
    void readsThePathOfTheProcess();

private:
    // Only joins the path; makeTool() or mkpath() has to create the folder.
    QString dir(const QString& name) const { return root_ + "/" + name; }
    void makeTool(const QString& folder, bool executable);

    QString root_;
    QString savedCwd_;
};

void ProgramSearchTest::makeTool(const QString& folder, bool executable) {
    QDir().mkpath(dir(folder));
    QFile f(dir(folder) + "/tool");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    // The two variants differ only in the owner's execute bit, so a search that tests mere
    // existence would wrongly accept the one in "plain".
    f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                : QFile::ReadOwner | QFile::WriteOwner);
}

void ProgramSearchTest::initTestCase() {
    root_ = TestEnvironment::makeDir("search");
    makeTool("plain", false);
    // Directories normally carry execute bits too, so a check of permissions alone would take this
    // one for a program.
    QDir().mkpath(dir("folder/tool"));
    makeTool("first", true);
    makeTool("second", true);
    makeTool("cwd", true);
    makeTool("cwd/rel", true);
    savedCwd_ = QDir::currentPath();
    QDir::setCurrent(dir("cwd"));
}

void ProgramSearchTest::cleanupTestCase() {
    // Qt Test calls this after the last test, so the changed working directory lasts through all
    // of them.
    QDir::setCurrent(savedCwd_);
}

void ProgramSearchTest::inPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");  // folder names under the root, or literal entries
    QTest::addColumn<QString>("expected");     // folder name, or empty

    QTest::newRow("first runnable wins") << "tool" << QStringList{"@first", "@second"} << "first";
    QTest::newRow("not executable and directories skipped")
        << "tool" << QStringList{"@plain", "@folder", "@second"} << "second";
    // By Unix convention an empty PATH entry means the working directory. Followed literally, the
    // first two entries would find cwd/tool and the last two cwd/rel/tool.
    QTest::newRow("empty, dot and relative entries never search the working directory")
        << "tool" << QStringList{"", ".", "rel", "./rel"} << "";
    QTest::newRow("relative entries skipped, absolute ones after them used")
        << "tool" << QStringList{".", "", "@second"} << "second";
    QTest::newRow("missing everywhere") << "nothing" << QStringList{"@first", "@second"} << "";
    QTest::newRow("a path is not a name") << "first/tool" << QStringList{"@plain", "@cwd"} << "";
    QTest::newRow("dot-dot is not a name") << ".." << QStringList{"@first"} << "";
    // Joined to a folder, an empty name would give the folder itself.
    QTest::newRow("empty name") << "" << QStringList{"@first"} << "";
}

void ProgramSearchTest::inPath() {
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QStringList path;
    // "@second" becomes the absolute path of that folder, while entries without the mark pass
    // through untouched. The list {"", ".", "rel", "./rel"} thus reaches the search as
    // ":.:rel:./rel".
    for (const QString& e : entries) path << (e.startsWith('@') ? dir(e.mid(1)) : e);
    QCOMPARE(ProgramSearch::inPath(name, path.join(':')), expected.isEmpty() ? QString() : dir(expected) + "/tool");
}

void ProgramSearchTest::besideProgramComesFirst() {
    const QString path = dir("first") + ":" + dir("second");
    // PATH lists "first" ahead of "second", so getting "second" shows that the program's folder
    // was tried before PATH.
    QCOMPARE(ProgramSearch::find("tool", dir("second"), path), dir("second") + "/tool");
    // Nothing runnable beside the program: PATH decides.
    QCOMPARE(ProgramSearch::find("tool", dir("plain"), path), dir("first") + "/tool");
    QCOMPARE(ProgramSearch::besideProgram("tool", dir("plain")), QString());
    // With neither a program folder nor a PATH there is nowhere to look, although the working
    // directory holds a runnable tool.
    QCOMPARE(ProgramSearch::find("tool", "", ""), QString());
    // A relative program folder is the working directory in disguise.
    QCOMPARE(ProgramSearch::find("tool", ".", ""), QString());
}

void ProgramSearchTest::readsThePathOfTheProcess() {
    const QByteArray saved = qgetenv("PATH");
    // The unrunnable tool comes first, so the one-argument call must both read this variable and
    // apply the same skipping as the explicit list.
    qputenv("PATH", QFile::encodeName(dir("plain") + ":" + dir("second")));
    const QString found = ProgramSearch::inPath("tool");
    // Put back before the comparison, since a failing QCOMPARE returns and would leave the altered
    // PATH to whatever runs next.
    qputenv("PATH", saved);
    QCOMPARE(found, dir("second") + "/tool");
}

QLN_TEST_MAIN(ProgramSearchTest)
#include "ProgramSearchTest.moc"
