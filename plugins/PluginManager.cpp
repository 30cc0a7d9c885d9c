/*
 * Turns the libraries in the scan folders into a list of entries and takes each through listed,
 * loaded and enabled. Scanning opens a library briefly to copy its info; load opens it again,
 * resolves its exports and runs init, and release undoes that. Callers name an entry by its
 * position in the list, which rescan rebuilds, so an index must not be kept across a rescan.
 * Enabling loads the plug-in first, while disabling leaves it loaded.
 */
#include "plugins/PluginManager.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include "plugins/PluginPathPolicy.h"

namespace qln {

namespace {

// Makes a copy, because the plug-in's text goes away with its library; null must be caught since a
// std::string cannot be built from it.
std::string orDefault(const char* text, const char* fallback) {
    return text ? std::string(text) : fallback;
}

}  // namespace

PluginManager::PluginManager(const HostContext* host, QObject* parent) : QObject(parent), host_(host) {}

PluginManager::~PluginManager() {
    // unload clears the enabled marks in memory only, so the state file keeps them for the next
    // start.
    for (int i = int(entries_.size()) - 1; i >= 0; --i) unload(i);
}

void PluginManager::addScanDir(const std::string& dir) {
    if (std::find(scanDirs_.begin(), scanDirs_.end(), dir) == scanDirs_.end()) scanDirs_.push_back(dir);
}

bool PluginManager::addCheckedScanDir(const QString& dir) {
    const std::optional<QString> canonical = PluginPathPolicy::admitScanDir(dir);
    if (!canonical) return false;
    // With canonical paths, the byte comparison in addScanDir also catches two spellings of one
    // folder.
    addScanDir(canonical->toStdString());
    return true;
}

DynamicLibrary::Handle PluginManager::loadLibraryUtf8(const char* path, DynamicLibrary::Lifetime lifetime) {
    // No extra search folder: a plug-in's own dependencies (Qt, libyaml) are
    // the system's libraries, found where the system finds them.
    return DynamicLibrary::open(path, lifetime);
}

const char* PluginManager::lastSystemErrorText() {
    return DynamicLibrary::lastErrorText();
}

void PluginManager::scanDirectory(const std::string& dir) {
    const QString folder = QString::fromStdString(dir);
    // A missing folder stays in scanDirs_ and is tried again at the next rescan.
    if (!QFileInfo(folder).isDir()) return;

    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.so")}, QDir::Files | QDir::CaseSensitive, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    files.sort();  // the walk's own order depends on the file system

    for (const QString& file : files) {
        const std::string path = file.toStdString();
        // Scan folders may overlap: with /p and /p/fx both listed, /p/fx/a.so is met twice and the
        // second is dropped here.
        const bool known =
            std::any_of(entries_.begin(), entries_.end(), [&](const PluginEntry& e) { return e.path == path; });
        if (known) continue;
        QString reason;
        // Must come before the library is opened, since opening it already runs its constructors.
        if (!PluginPathPolicy::isTrustedLibrary(file, &reason)) {
            std::fprintf(stderr, "[PLUGIN/SEC] Skipping untrusted plugin file %s: %s\n", path.c_str(),
                         reason.toUtf8().constData());
            continue;
        }
        // Discovery runs only the library's constructors and its info function,
        // which hand Qt nothing: the library may go again. A plug-in that is
        // loaded stays in the process for good (its init and widget may leave
        // Qt holding its code), see DynamicLibrary.
        DynamicLibrary::Handle lib = loadLibraryUtf8(path.c_str(), DynamicLibrary::Lifetime::Transient);
        if (!lib) {
            std::fprintf(stderr, "[PLUGIN/WARN] Failed to load %s: %s\n", path.c_str(), lastSystemErrorText());
            continue;
        }
        auto info = reinterpret_cast<qln_plugin_info_fn>(DynamicLibrary::symbol(lib, kPluginEntryPointNames[EpInfo]));
        const PluginInfo* pi = info ? info() : nullptr;
        // A library without the info function, or with another interface version, is left out
        // without a message. pi points into the library, so it is read only before the close.
        if (!pi || pi->sdkVersion != kPluginSdkVersion) {
            DynamicLibrary::close(lib);
            continue;
        }
        PluginEntry entry;
        entry.path = path;
        entry.name = orDefault(pi->name, "Unknown");
        entry.author = orDefault(pi->author, "");
        entry.description = orDefault(pi->description, "");
        entry.version = orDefault(pi->version, "0.0");
        entry.type = pi->type;
        DynamicLibrary::close(lib);  // a library the manager has loaded stays loaded: the loader counts
        entries_.push_back(std::move(entry));
    }
}

bool PluginManager::resolveSymbols(PluginEntry& entry) {
    // Each slot is then filled, with null for a missing export, which is how has() recognises
    // optional functions. On false the slots stay filled and load clears them.
    clearSymbols(entry);
    for (int i = 0; i < EpCount; ++i)
        entry.entryPoints[i] = DynamicLibrary::symbol(entry.module, kPluginEntryPointNames[i]);
    return PluginEntry::hasRequiredEntryPoints(entry.type, entry.entryPoints);
}

void PluginManager::clearSymbols(PluginEntry& entry) {
    entry.entryPoints.fill(nullptr);
}

// Sets the old entries aside, scans afresh, then moves the running state to the new entry of the
// same path. A loaded plug-in left in the old list was not found again and is shut down, without
// pluginUnloaded because its index no longer exists.
void PluginManager::rescan() {
    std::vector<PluginEntry> old;
    old.swap(entries_);
    for (const std::string& dir : scanDirs_) scanDirectory(dir);

    for (PluginEntry& entry : entries_) {
        auto match = std::find_if(old.begin(), old.end(), [&](const PluginEntry& o) { return o.path == entry.path; });
        if (match == old.end()) continue;
        entry.enabled = match->enabled;
        entry.loaded = match->loaded;
        entry.module = match->module;
        entry.ui = match->ui;
        entry.settingsWindow = match->settingsWindow;
        // The scan made this entry with empty slots, so they are refilled from the handle just
        // carried over.
        if (entry.loaded) resolveSymbols(entry);
        match->loaded = false;  // carried over: not released below
        match->module = nullptr;
    }
    for (PluginEntry& gone : old) {
        if (gone.loaded) release(gone);
    }
    emit scanComplete(int(entries_.size()));
}

void PluginManager::release(PluginEntry& entry) {
    // The settings window hands the plug-in's widget back (through destroy_ui,
    // or by deleting it when the plug-in has none) as it goes; either way the
    // widget is gone while the library's code is still there.
    if (QObject* window = entry.settingsWindow.data()) delete window;
    // If deleting the window also deleted the widget, the guarded pointer is null by now, which
    // prevents a second delete.
    if (QObject* ui = entry.ui.data()) delete ui;
    entry.ui = nullptr;
    entry.settingsWindow = nullptr;
    // Runs after the widget is gone but before the close, while the function's address is still
    // valid.
    if (auto shutdown = entry.entryPoint<qln_plugin_shutdown_fn>(EpShutdown)) shutdown();
    DynamicLibrary::close(entry.module);
    entry.module = nullptr;
    clearSymbols(entry);
    entry.loaded = false;
}

bool PluginManager::load(int index) {
    if (!valid(index)) return false;
    PluginEntry& entry = entries_[index];
    // Success without a second init or another pluginLoaded signal.
    if (entry.loaded) return true;

    entry.module = loadLibraryUtf8(entry.path.c_str());
    if (!entry.module) {
        emit pluginError(index, QStringLiteral("Load failed: %1").arg(QString::fromUtf8(lastSystemErrorText())));
        return false;
    }
    const QString name = QString::fromStdString(entry.name);
    if (!resolveSymbols(entry)) {
        DynamicLibrary::close(entry.module);
        entry.module = nullptr;
        clearSymbols(entry);
        emit pluginError(index, QStringLiteral("Missing required symbols in %1").arg(name));
        return false;
    }
    // Needs no null test: resolveSymbols returns true only when init was found.
    const int32_t rc = entry.entryPoint<qln_plugin_init_fn>(EpInit)(host_);
    // A failed init gets no shutdown call. The entry returns to its unloaded state before the
    // signal goes out, so a later load can try again.
    if (rc != 0) {
        DynamicLibrary::close(entry.module);
        entry.module = nullptr;
        clearSymbols(entry);
        emit pluginError(index, QStringLiteral("Plugin init failed (rc=%1): %2").arg(QString::number(rc), name));
        return false;
    }
    entry.loaded = true;
    emit pluginLoaded(index);
    return true;
}

void PluginManager::unload(int index) {
    if (!valid(index) || !entries_[index].loaded) return;
    entries_[index].enabled = false;
    release(entries_[index]);
    emit pluginUnloaded(index);
}

bool PluginManager::enable(int index) {
    if (!valid(index)) return false;
    if (!entries_[index].loaded && !load(index)) return false;
    entries_[index].enabled = true;
    saveIfConfigured();
    return true;
}

void PluginManager::disable(int index) {
    if (!valid(index)) return;
    entries_[index].enabled = false;
    saveIfConfigured();
}

bool PluginManager::reload(int index) {
    if (!valid(index)) return false;
    // Noted first because unload clears it. If the new load fails, the plug-in stays unloaded and
    // not enabled, and nothing is saved; otherwise enable finds it loaded, restores the mark and
    // saves.
    const bool wasEnabled = entries_[index].enabled;
    unload(index);
    if (!load(index)) return false;
    if (wasEnabled) enable(index);
    return true;
}

QWidget* PluginManager::openSettingsDialog(int index, QWidget* parent) {
    if (!valid(index)) return nullptr;
    if (!entries_[index].loaded && !load(index)) return nullptr;
    // A plug-in loaded just for this call stays loaded even when null is returned here.
    if (!entries_[index].has(EpCreateUi) || !opener_) return nullptr;
    return opener_(*this, index, parent);
}

void PluginManager::attachUi(int index, QObject* window, QObject* ui) {
    if (!valid(index)) return;
    entries_[index].settingsWindow = window;
    entries_[index].ui = ui;
}

int PluginManager::indexOfUi(const QObject* ui) const {
    // Entries without an open window hold null, so a null argument would otherwise match the first
    // of them.
    if (!ui) return -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].ui.data() == ui) return int(i);
    }
    return -1;
}

void PluginManager::detachUi(int index) {
    if (!valid(index)) return;
    // Only forgets the pointers; neither object is deleted here.
    entries_[index].ui = nullptr;
    entries_[index].settingsWindow = nullptr;
}

void PluginManager::saveIfConfigured() {
    // The path is empty until loadConfig sets it, so earlier changes stay in memory.
    if (!configPath_.isEmpty()) saveConfig(configPath_);
}

}  // namespace qln
