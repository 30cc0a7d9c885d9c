#pragma once

#include <cstdint>
#include <string>

#include "plugins/PluginInterface.h"

namespace qln {

// Writes one plug-in log line to standard error: "[PLUGIN/<level>] <message>",
// the level named CRIT, ERR, WARN, INFO or DBG (INFO for any unknown level).
// Keeps no state; any thread.
void hostLog(int32_t level, const char* message);

// Owns the context record that every plug-in receives. The record is the
// first member, so a pointer to this object is the `const HostContext*` handed
// to plug-ins; its strings live as long as the object. The main window creates
// one before the plug-in manager and keeps it for the program's lifetime.
// GUI thread.
class PluginHostContext {
public:
    // 44,100 Hz, 2 channels, blocks of 1024 frames, the program's version, the
    // plug-in folder (the application directory + "/Plugins", created when
    // missing) and hostLog.
    PluginHostContext();
    PluginHostContext(const PluginHostContext&) = delete;
    PluginHostContext& operator=(const PluginHostContext&) = delete;

    void setSampleRate(int32_t rate) { record_.sampleRate = rate; }
    void setChannels(int32_t channels) { record_.channels = channels; }

    const HostContext* context() const { return &record_; }
    const std::string& pluginDir() const { return pluginDir_; }

private:
    HostContext record_;
    std::string hostVersion_;
    std::string pluginDir_;
};

}  // namespace qln
