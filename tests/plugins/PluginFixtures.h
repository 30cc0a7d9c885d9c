#pragma once

#include <QString>

namespace qln::test {

// The fixture plug-ins built beside the tests (tests/plugins/CMakeLists.txt)
// and what they counted. Each test copies the ones it needs into a folder of
// its own, so every copy is a library of its own with fresh counters.
class PluginFixtures {
public:
    enum Counter { Info, Init, Shutdown, CreateUi, DestroyUi, WidgetsAlive, QueuedCalls };

    // A new empty folder below the test root, with the permissions the host
    // trusts (0755).
    static QString makeFolder(const QString& name);
    // Copies fixture `fixture` ("fx_valid", ...) into `dir` as `fileName`
    // (default: the fixture's own file name), mode 0755; returns the new path.
    static QString install(const QString& fixture, const QString& dir, const QString& fileName = QString());
    // One of the counters of the library at `path`, read through the loader,
    // which keeps the library mapped from then on (so its counters live on
    // across the host's releases).
    static int counter(const QString& path, Counter which);
};

}  // namespace qln::test
