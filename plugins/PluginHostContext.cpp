/*
 * Prints plug-in log lines and fills the one record handed to plug-ins, whose text pointers lead
 * into this object's own strings.
 */
#include "plugins/PluginHostContext.h"

#include <QDir>

#include <cstdio>

#include "platform/AppPaths.h"
#include "platform/AppVersion.h"

namespace qln {

void hostLog(int32_t level, const char* message) {
    const char* name = "INFO";
    switch (level) {
        case 1:
            name = "CRIT";
            break;
        case 2:
            name = "ERR";
            break;
        case 3:
            name = "WARN";
            break;
        case 5:
            name = "DBG";
            break;
        default:
            break;
    }
    // Null is replaced because printing it through %s is undefined.
    std::fprintf(stderr, "[PLUGIN/%s] %s\n", name, message ? message : "(null)");
}

PluginHostContext::PluginHostContext() : hostVersion_(kAppVersion) {
    const QString dir = QDir::fromNativeSeparators(AppPaths::appDir()) + "/Plugins";
    QDir().mkpath(dir);
    pluginDir_ = dir.toStdString();
    record_.sampleRate = 44100;
    record_.channels = 2;
    record_.blockSize = 1024;
    record_.reserved = 0;
    // Taken only after both strings have their final values; assigning to either later could leave
    // the record pointing at freed memory.
    record_.hostVersion = hostVersion_.c_str();
    record_.pluginDir = pluginDir_.c_str();
    record_.log = &hostLog;
}

}  // namespace qln
