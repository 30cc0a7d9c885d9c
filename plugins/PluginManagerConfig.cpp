// PluginManager: the state file (which plug-ins are enabled, extra scan
// folders).

#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
    absent_.clear();
    for (const PluginState::Plugin& p : state.plugins) {
        // A library that is not there now (a disk not mounted yet) keeps its
        // entry and its mark for a later start.
        if (!p.path.empty() && !QFileInfo::exists(QString::fromStdString(p.path))) {
            absent_.push_back(p);
            continue;
        }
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
    for (const PluginState::Plugin& p : absent_) {
        const bool listed =
            std::any_of(entries_.begin(), entries_.end(), [&](const PluginEntry& e) { return e.path == p.path; });
        if (!listed) state.plugins.push_back(p);
    }
    state.scanDirs = scanDirs_;

    QString error;
    if (!writeWholeFile(path, state.toJson(), &error)) {
        std::fprintf(stderr, "[PLUGIN/WARN] Could not write plugin state to %s: %s\n", path.toUtf8().constData(),
                     error.toUtf8().constData());
    }
}

}  // namespace qln
