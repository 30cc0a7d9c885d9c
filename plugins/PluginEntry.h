#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <string>

#include "platform/DynamicLibrary.h"
#include "plugins/PluginInterface.h"

namespace qln {

// The sixteen exports of a plug-in, in the order the host looks them up.
enum PluginEntryPoint : int {
    EpInfo,
    EpInit,
    EpShutdown,
    EpDspProcess,
    EpInputCanDecode,
    EpInputOpen,
    EpInputRead,
    EpInputClose,
    EpVisPush,
    EpCrossfaderBlend,
    EpSetParam,
    EpGetParam,
    EpGetParamCount,
    EpGetParamInfo,
    EpCreateUi,
    EpDestroyUi,
    EpCount
};

// Their exported names, indexed by PluginEntryPoint.
extern const char* const kPluginEntryPointNames[EpCount];

// One discovered plug-in library, held by value in the manager's list. `path`
// is its identity (the scan folder's text, '/', the file's path below it),
// compared byte for byte.
struct PluginEntry {
    std::string path;
    std::string name;
    std::string author;
    std::string description;
    std::string version;
    int32_t type = 0;
    bool enabled = false;  // the user's choice, kept in the state file
    bool loaded = false;   // loaded and its init returned 0
    DynamicLibrary::Handle module = nullptr;
    std::array<void*, EpCount> entryPoints{};
    // The plug-in's widget while its settings window is open, and that window.
    // Guarded: either may be deleted by Qt without the manager's knowledge.
    QPointer<QObject> ui;
    QPointer<QObject> settingsWindow;

    template <typename Fn>
    Fn entryPoint(PluginEntryPoint which) const {
        return reinterpret_cast<Fn>(entryPoints[which]);
    }
    bool has(PluginEntryPoint which) const { return entryPoints[which] != nullptr; }

    // The presence test by type: the three base functions always, and what
    // a DSP, input or crossfader plug-in further needs.
    static bool hasRequiredEntryPoints(int32_t type, const std::array<void*, EpCount>& found);
};

}  // namespace qln
