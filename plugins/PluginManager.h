#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "plugins/PluginEntry.h"
#include "plugins/PluginInterface.h"
#include "plugins/PluginState.h"

class QWidget;

namespace qln {

// Finds plug-in libraries in its scan folders, keeps one PluginEntry per
// library that answers the plug-in interface, loads, initialises, unloads and
// reloads them, and remembers the enabled plug-ins and extra scan folders in
// the state file. The main window creates one at start-up; the plug-in
// manager dialog is its only user afterwards. GUI thread only.
//
// A plug-in's settings window is a widget and is made by the opener the
// widget layer installs (PluginSettingsDialog); the manager only keeps track
// of it, so that the plug-in's widget is handed back before its library goes.
class PluginManager : public QObject {
    Q_OBJECT

public:
    // Makes the settings window of entry `index` (loaded, with create_ui), or
    // raises the one already open; returns it, or null.
    using SettingsWindowOpener = std::function<QWidget*(PluginManager& manager, int index, QWidget* parent)>;

    PluginManager(const HostContext* host, QObject* parent = nullptr);
    // Unloads every loaded plug-in, last first. Saves nothing.
    ~PluginManager() override;

    const HostContext* host() const { return host_; }
    const std::vector<PluginEntry>& entries() const { return entries_; }
    const std::vector<std::string>& scanDirs() const { return scanDirs_; }
    const QString& configPath() const { return configPath_; }

    // Appends `dir` unless a byte-equal one is there; no test, no save.
    void addScanDir(const std::string& dir);
    // The state file's tests (PluginPathPolicy::admitScanDir) first; adds the
    // canonical path. False when refused.
    bool addCheckedScanDir(const QString& dir);

    // Rebuilds the entry list from all scan folders, keeping the state of the
    // libraries already known by path; emits scanComplete.
    void rescan();
    // Reads the state file at `path` (which becomes the file later changes are
    // saved to), adds its safe scan folders, rescans, and loads and enables
    // the plug-ins marked enabled.
    void loadConfig(const QString& path);
    // Writes the state file, replacing the old one only when the whole new
    // one is written. Entries of the loaded file whose library was missing
    // are written back as they were, unless the library is listed again.
    void saveConfig(const QString& path);

    bool load(int index);
    bool enable(int index);
    bool reload(int index);
    // Hands the widget back, shuts the plug-in down and releases its library;
    // `enabled` becomes false, nothing is saved.
    void unload(int index);
    // Not enabled from now on (saved); the plug-in stays loaded.
    void disable(int index);

    // Loads the plug-in when needed (without enabling it) and shows its
    // settings window through the installed opener; null when it cannot.
    QWidget* openSettingsDialog(int index, QWidget* parent);
    void setSettingsWindowOpener(SettingsWindowOpener opener) { opener_ = std::move(opener); }
    bool hasSettingsWindowOpener() const { return bool(opener_); }

    // For the settings window: records the window and the plug-in's widget it
    // holds, and forgets them when the widget is handed back.
    void attachUi(int index, QObject* window, QObject* ui);
    // The entry whose widget is `ui`, or -1.
    int indexOfUi(const QObject* ui) const;
    void detachUi(int index);

signals:
    void pluginLoaded(int index);
    void pluginUnloaded(int index);
    void pluginError(int index, const QString& error);
    void scanComplete(int found);

private:
    bool valid(int index) const { return index >= 0 && index < int(entries_.size()); }
    void scanDirectory(const std::string& dir);
    bool resolveSymbols(PluginEntry& entry);
    static void clearSymbols(PluginEntry& entry);
    static DynamicLibrary::Handle loadLibraryUtf8(
        const char* path, DynamicLibrary::Lifetime lifetime = DynamicLibrary::Lifetime::Resident);
    static const char* lastSystemErrorText();
    // Hands back the widget, calls shutdown and releases the library.
    static void release(PluginEntry& entry);
    void saveIfConfigured();

    const HostContext* host_;
    std::vector<std::string> scanDirs_;
    std::vector<PluginEntry> entries_;
    // The state file's entries whose library was not there at loadConfig.
    std::vector<PluginState::Plugin> absent_;
    QString configPath_;
    SettingsWindowOpener opener_;
};

}  // namespace qln
