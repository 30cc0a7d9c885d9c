// FolderWalk against std::filesystem's recursive walk over the same trees:
// the folder scanner stores the paths it yields, so a library made by either
// walk must find its rows again. Also the roots it cannot open and a folder
// that disappears while the walk runs.
#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/FolderWalk.h"
#include "support/TestMain.h"

using qln::FolderWalk;
using qln::test::TestEnvironment;

namespace fs = std::filesystem;

namespace {

// One line per entry: its kind and path, in walk order; folders named "skip"
// are not entered.
QStringList byFolderWalk(const std::string& root, int* error = nullptr) {
    QStringList out;
    FolderWalk walk(root);
    while (walk.next()) {
        const char* kind = walk.kind() == FolderWalk::Kind::Directory ? "dir"
                           : walk.kind() == FolderWalk::Kind::File    ? "file"
                                                                      : "other";
        out << QString("%1 %2").arg(kind, QString::fromStdString(walk.path()));
        if (walk.name() != fs::path(walk.path()).filename().string()) out << "name differs";
        if (walk.name() == "skip") walk.skipDirectory();
    }
    if (error) *error = walk.error();
    return out;
}

QStringList byFilesystem(const std::string& root) {
    QStringList out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        const char* kind = fs::is_directory(status) ? "dir" : fs::is_regular_file(status) ? "file" : "other";
        out << QString("%1 %2").arg(kind, QString::fromStdString(it->path().string()));
        if (fs::is_directory(status) && it->path().filename() == "skip") it.disable_recursion_pending();
    }
    return out;
}

void write(const std::string& path) {
    std::ofstream(path) << "x";
}

}  // namespace

class FolderWalkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        root_ = TestEnvironment::makeDir("walk").toStdString();
        for (const char* dir : {"a/b/c", "a/empty", "d", "skip/inner", "locked/x"})
            fs::create_directories(root_ + "/" + dir);
        for (const char* file : {"top.mp3", "a/one.mp3", "a/b/two.flac", "a/b/c/three.mp3", "d/.hidden", "d/no-ext",
                                 "skip/inner/four.mp3", "locked/x/five.mp3"})
            write(root_ + "/" + file);
        fs::create_directory_symlink(root_ + "/a", root_ + "/d/link-to-a");
        fs::create_symlink(root_ + "/top.mp3", root_ + "/d/link-to-file.mp3");
        fs::create_directory_symlink(root_, root_ + "/a/b/loop");
        fs::create_symlink(root_ + "/gone", root_ + "/d/dangling.mp3");
        QCOMPARE(::mkfifo((root_ + "/d/pipe.mp3").c_str(), 0600), 0);
        // Passed over by both walks when permissions apply (not to root).
        fs::permissions(root_ + "/locked", fs::perms::none);
    }
    void cleanupTestCase() { fs::permissions(root_ + "/locked", fs::perms::owner_all); }

    void sameEntriesAsTheFilesystemWalk_data() {
        QTest::addColumn<QString>("root");
        QTest::newRow("plain root") << QString::fromStdString(root_);
        QTest::newRow("root ending in a slash") << QString::fromStdString(root_ + "/");
        QTest::newRow("root ending in two slashes") << QString::fromStdString(root_ + "//");
        QTest::newRow("root through a link") << QString::fromStdString(root_ + "/d/link-to-a");
        QTest::newRow("root with a dot") << QString::fromStdString(root_ + "/a/./b");
    }
    void sameEntriesAsTheFilesystemWalk() {
        QFETCH(QString, root);
        const QStringList ours = byFolderWalk(root.toStdString());
        QCOMPARE(ours, byFilesystem(root.toStdString()));
        QVERIFY(!ours.isEmpty());
        QVERIFY(!ours.join('\n').contains("four.mp3"));
    }

    void rootsThatCannotBeOpened() {
        int error = 0;
        QVERIFY(byFolderWalk(root_ + "/not-there", &error).isEmpty());
        QCOMPARE(error, ENOENT);
        QVERIFY(byFolderWalk(root_ + "/top.mp3", &error).isEmpty());
        QCOMPARE(error, ENOTDIR);
        QVERIFY(byFolderWalk("", &error).isEmpty());
        QCOMPARE(error, ENOENT);
        if (geteuid() != 0) {
            QVERIFY(byFolderWalk(root_ + "/locked", &error).isEmpty());
            QCOMPARE(error, 0);
        }
    }

    // A folder removed after it was listed, before the walk enters it, ends
    // the walk with the error, as the filesystem walk does.
    void folderGoneBeforeItIsEntered() {
        const std::string root = TestEnvironment::makeDir("walk-gone").toStdString();
        fs::create_directories(root + "/only/deeper");
        FolderWalk walk(root);
        QVERIFY(walk.next());
        QCOMPARE(walk.kind(), FolderWalk::Kind::Directory);
        fs::remove_all(root + "/only");
        QVERIFY(!walk.next());
        QCOMPARE(walk.error(), ENOENT);
        QVERIFY(!walk.next());
    }

private:
    std::string root_;
};

QLN_TEST_MAIN(FolderWalkTest)
#include "FolderWalkTest.moc"
