// Fuzzes the plug-in state file reader. Besides the sanitizers' checks it
// stops on a broken promise: a file read is written back in a form that reads
// to the same state and is written the same again.
//   seeds: fuzz/seeds/plugin_state/*
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "plugins/PluginState.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool same(const qln::PluginState& a, const qln::PluginState& b) {
    if (a.scanDirs != b.scanDirs || a.plugins.size() != b.plugins.size()) return false;
    for (size_t i = 0; i < a.plugins.size(); ++i) {
        if (a.plugins[i].path != b.plugins[i].path || a.plugins[i].enabled != b.plugins[i].enabled) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    qln::PluginState state;
    if (!qln::PluginState::parse(bytes, state)) return 0;
    const QByteArray written = state.toJson();
    qln::PluginState again;
    check(qln::PluginState::parse(written, again));
    check(same(state, again));
    check(again.toJson() == written);
    return 0;
}
