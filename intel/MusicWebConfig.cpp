/*
 * Keeps the record in a function-local static, built with the defaults on first use; references
 * from current() see later replacements.
 */
#include "intel/MusicWebConfig.h"

namespace qln {

namespace {
MusicWebConfig& processConfig() {
    static MusicWebConfig config;
    return config;
}
}  // namespace

const MusicWebConfig& MusicWebConfig::current() {
    return processConfig();
}

void MusicWebConfig::setCurrent(const MusicWebConfig& config) {
    processConfig() = config;
}

}  // namespace qln
