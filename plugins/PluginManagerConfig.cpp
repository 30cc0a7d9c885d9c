// PluginManager: the state file (which plug-ins are enabled, extra scan
// folders).

#include <QFile>

#include <cstdio>

#include "platform/WholeFileWrite.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginPathPolicy.h"
#include "plugins/PluginState.h"

namespace qln {

void PluginManager::loadConfig(const QString& path) {
    configPath_ = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    if (file.size() > PluginState::kMaxFileBytes) {
        std::fprintf(stderr, "[PLUGIN/WARN] Ignoring oversized plugin state file: %s\n", path.toUtf8().constData());
        return;
    }
    PluginState state;
    if (!PluginState::parse(file.read(PluginState::kMaxFileBytes + 1), state)) {
        std::fprintf(stderr, "[PLUGIN/WARN] Ignoring malformed plugin state file: %s\n", path.toUtf8().constData());
        return;
    }

    // The canonical path goes into the list, so what was checked is what is
    // scanned, even if a link on the way changes later.
    for (const std::string& dir : state.scanDirs) addCheckedScanDir(QString::fromStdString(dir));
    rescan();

    bool changed = false;
    for (const PluginState::Plugin& p : state.plugins) {
        if (!p.enabled) continue;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].path != p.path) continue;
            if (load(int(i))) {
                entries_[i].enabled = true;
                changed = true;
            }
            break;
        }
    }
    if (changed) saveIfConfigured();
}

void PluginManager::saveConfig(const QString& path) {
    PluginState state;
    for (const PluginEntry& e : entries_) state.plugins.push_back({e.path, e.enabled});
    state.scanDirs = scanDirs_;

    QString error;
    if (!writeWholeFile(path, state.toJson(), &error)) {
        std::fprintf(stderr, "[PLUGIN/WARN] Could not write plugin state to %s: %s\n", path.toUtf8().constData(),
                     error.toUtf8().constData());
    }
}

}  // namespace qln
