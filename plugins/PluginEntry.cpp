/*
 * Ties each export to its slot number and decides whether the addresses found are enough for the
 * plug-in's type. PluginManager::resolveSymbols looks the names up in table order, then passes the
 * filled array to the test.
 */
#include "plugins/PluginEntry.h"

namespace qln {

// Position is the only link to PluginEntryPoint, so both lists must change together.
const char* const kPluginEntryPointNames[EpCount] = {
    "qln_plugin_info",
    "qln_plugin_init",
    "qln_plugin_shutdown",
    "qln_plugin_dsp_process",
    "qln_plugin_input_can_decode",
    "qln_plugin_input_open",
    "qln_plugin_input_read",
    "qln_plugin_input_close",
    "qln_plugin_vis_push",
    "qln_plugin_crossfader_blend",
    "qln_plugin_set_param",
    "qln_plugin_get_param",
    "qln_plugin_get_param_count",
    "qln_plugin_get_param_info",
    "qln_plugin_create_ui",
    "qln_plugin_destroy_ui",
};

bool PluginEntry::hasRequiredEntryPoints(int32_t type, const std::array<void*, EpCount>& found) {
    if (!found[EpInfo] || !found[EpInit] || !found[EpShutdown]) return false;
    switch (static_cast<PluginType>(type)) {
        case PluginType::Dsp:
            return found[EpDspProcess] != nullptr;
        case PluginType::Input:
            return found[EpInputCanDecode] && found[EpInputOpen] && found[EpInputRead] && found[EpInputClose];
        case PluginType::Crossfader:
            return found[EpCrossfaderBlend] != nullptr;
        // Other types pass with the base three, so test any further export before calling it.
        default:
            return true;
    }
}

}  // namespace qln
