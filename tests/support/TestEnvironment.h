#pragma once

#include <QString>

namespace qln::test {

// Gives a test process its own world before any Qt object exists: a fresh
// temporary root holding the application directory (QUILLON_HOME), the XDG
// directories (so QSettings and QStandardPaths never touch the real account)
// and the file the test ALSA device writes to. The root is removed at exit
// unless QLN_KEEP_TEST_DIRS is set.
class TestEnvironment {
public:
    static void setUp();
    static QString root();
    static QString appDir();
    // A new empty directory below the root, for one test function's files.
    static QString makeDir(const QString& name);
};

}  // namespace qln::test
