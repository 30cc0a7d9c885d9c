#pragma once

#include <QByteArray>

#include <string>
#include <vector>

namespace qln {

// The plug-in state file (plugin_state.json): which plug-ins are enabled and
// which extra folders are scanned. Written compact with the keys of every
// object in alphabetical order:
//   {"plugins":[{"enabled":true,"path":"..."}],"scan_dirs":["..."]}
// Read in any key order, other keys ignored. Pure data; any thread.
struct PluginState {
    struct Plugin {
        std::string path;
        bool enabled = false;
    };

    std::vector<Plugin> plugins;
    // As written in the file; a value that is not a string reads as empty.
    std::vector<std::string> scanDirs;

    // Files larger than this are not read at all.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    // False (and `out` untouched) unless `json` is one JSON object within the
    // size limit. Entries without a string path are left out; an `enabled`
    // that is not a bool reads as false.
    static bool parse(const QByteArray& json, PluginState& out);
    QByteArray toJson() const;
};

}  // namespace qln
