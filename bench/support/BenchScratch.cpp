#include "support/BenchScratch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qln::bench {

// Held by a pointer that is never freed, so the exit handler still finds it
// after the static destructors have run.
const std::string& scratchDir() {
    static const std::string* dir = [] {
        char pattern[] = "/tmp/quillon-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        auto* path = new std::string(made ? made : "/tmp/quillon-bench");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        return path;
    }();
    return *dir;
}

void useScratchAppDirectory() {
    setenv("QUILLON_HOME", scratchDir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratchDir() + "/config").c_str(), 1);
    setenv("QLN_CREDENTIAL_KEY_FILE", (scratchDir() + "/credential.key").c_str(), 1);
    // The media back-end the program itself chooses (see main).
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
}

}  // namespace qln::bench
