// MainWindow: the layout kept in the platform settings store, the
// player-state file written at exit, and the preferences: their typed
// access, their hand-over to the engines and the preferences dialog.
#include <QDockWidget>
#include <QHeaderView>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "audio/PlayerEngine.h"
#include "library/AutoDjConfig.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistQueue.h"
#include "platform/DecimalText.h"
#include "platform/SettingsStore.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/DspSettings.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStateFile.h"
#include "ui/PreferencesDialog.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

constexpr float kDefaultVolume = 0.8f;

// The stored volume within the slider's range; anything unreadable is the
// default, so a damaged settings file can never start the output loud.
float storedVolume(const QSettings& store) {
    bool ok = false;
    const double v = store.value("player/volume", kDefaultVolume).toDouble(&ok);
    if (!ok || !std::isfinite(v)) return kDefaultVolume;
    return float(std::clamp(v, 0.0, 1.0));
}

// A yes/no key of the layout store: true or false as the store writes them
// (a bool, or its text in the file); anything else is damage and counts as
// the default, so a stray value cannot rearrange the window.
bool storedFlag(const QSettings& store, const char* key, bool defaultValue) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return defaultValue;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    std::fprintf(stderr, "[MainWindow] Ignoring the stored %s: not true or false\n", key);
    return defaultValue;
}

}  // namespace

void MainWindow::restoreLayout() {
    QSettings store = SettingsStore::open();
    // Said once, at start: a settings file this user cannot read (saves to
    // it fail until that is mended), or one with lines that could not be
    // read, and where the copy of it is kept (the next save leaves them out).
    const QString problem = SettingsStore::problem(store);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "[MainWindow] %s\n", problem.toUtf8().constData());
        statusBar()->showMessage(problem);
    }
    const float volume = storedVolume(store);
    if (engine_) engine_->setVolume(volume);
    transport_bar_->setVolume(volume);
    if (store.value("player/shuffle", false).toBool()) queue_->setShuffle(true);
    bool ok = false;
    const int repeat = store.value("player/repeat", 0).toInt(&ok);
    queue_->setRepeatMode(ok && repeat >= RepeatOff && repeat <= RepeatOne ? RepeatMode(repeat) : RepeatOff);
    if (storedFlag(store, "mainwindow/radio_in_tab", false)) moveMediaBrowserToTab();
    if (store.contains("mainwindow/geometry")) restoreGeometry(store.value("mainwindow/geometry").toByteArray());
    if (store.contains("mainwindow/state")) restoreState(store.value("mainwindow/state").toByteArray(), 0);
    // The browser's dock is empty while the browser is a tab.
    if (mediaBrowserInTab()) media_browser_dock_->hide();
    // Whatever the stored state held, the three left docks share one group.
    tabifyLeftDocks();
    if (store.contains("mainwindow/splitter"))
        main_splitter_->restoreState(store.value("mainwindow/splitter").toByteArray());
    // Popped out without a save: saving here would write over the tab and
    // header states before they are read back.
    if (storedFlag(store, "mainwindow/library_popped_out", false) && !library_popped_out_ && library_browser_ &&
        library_dock_)
        setLibraryPoppedOut(true);
    // The library's window is empty unless the library is in it.
    if (!library_popped_out_ && library_dock_) library_dock_->hide();
    const int tab = store.value("mainwindow/tab_index", 0).toInt(&ok);
    if (ok && tab >= 0 && tab < center_tabs_->count()) center_tabs_->setCurrentIndex(tab);
    if (library_browser_ && store.contains("library/header_state"))
        library_browser_->tableView()->horizontalHeader()->restoreState(
            store.value("library/header_state").toByteArray());
    if (store.contains("playlist/header_state"))
        playlist_table_->horizontalHeader()->restoreState(store.value("playlist/header_state").toByteArray());
}

void MainWindow::saveLayout() {
    QSettings store = SettingsStore::open();
    store.setValue("mainwindow/geometry", saveGeometry());
    store.setValue("mainwindow/state", saveState(0));
    store.setValue("mainwindow/splitter", main_splitter_->saveState());
    store.setValue("mainwindow/tab_index", center_tabs_->currentIndex());
    store.setValue("mainwindow/radio_in_tab", mediaBrowserInTab());
    store.setValue("mainwindow/library_popped_out", library_popped_out_);
    store.setValue("player/volume", engine_ ? engine_->volume() : kDefaultVolume);
    store.setValue("player/shuffle", queue_->isShuffle());
    store.setValue("player/repeat", int(queue_->repeatMode()));
    if (library_browser_)
        store.setValue("library/header_state", library_browser_->tableView()->horizontalHeader()->saveState());
    store.setValue("playlist/header_state", playlist_table_->horizontalHeader()->saveState());
    QString reason;
    if (!SettingsStore::save(store, &reason))
        std::fprintf(stderr, "[MainWindow] Cannot save the window layout to %s: %s\n",
                     store.fileName().toUtf8().constData(), reason.toUtf8().constData());
}

void MainWindow::writePlayerState() {
    if (library_) library_->setSettingDouble("audio/volume", engine_ ? engine_->volume() : 1.0);
    const QString path = PlayerStateFile::defaultPath();
    QString error;
    if (!PlayerStateFile::save(library_, path, PlayerStateFile::Variant::OnExit, &error))
        std::fprintf(stderr, "[MainWindow] Cannot write %s: %s\n", path.toUtf8().constData(),
                     error.toUtf8().constData());
}

int MainWindow::readIntSetting(const char* key, int defaultValue) {
    const std::optional<std::string> stored = library_ ? library_->findSetting(key) : std::nullopt;
    return stored ? decimal_text::leadingInt(*stored).value_or(defaultValue) : defaultValue;
}

float MainWindow::readFloatSetting(const char* key, float defaultValue) {
    const std::optional<std::string> stored = library_ ? library_->findSetting(key) : std::nullopt;
    const std::optional<double> value = stored ? decimal_text::leadingNumber(*stored) : std::nullopt;
    // Beyond a float's range the value would turn infinite.
    if (!value || std::fabs(*value) > FLT_MAX) return defaultValue;
    return float(*value);
}

QString MainWindow::readStringSetting(const char* key, const QString& defaultValue) {
    const std::optional<std::string> stored = library_ ? library_->findSetting(key) : std::nullopt;
    return stored ? QString::fromStdString(*stored) : defaultValue;
}

void MainWindow::writeIntSetting(const char* key, int value) {
    if (library_) library_->setSettingInt(key, value);
}

void MainWindow::writeFloatSetting(const char* key, float value) {
    if (library_) library_->setSettingDouble(key, value);
}

void MainWindow::writeYamlSettingLine(QTextStream& out, const char* key, const QString& defaultValue) {
    const std::string fallback = defaultValue.toStdString();
    out << QString::fromUtf8(PlayerStateFile::emitPair(key, library_ ? library_->getSetting(key, fallback) : fallback));
}

void MainWindow::loadAppSettings() {
    if (engine_) {
        const int device = readIntSetting("audio/device_index", -1);
        if (device != engine_->deviceIndex()) engine_->switchOutputDevice(device);
    }
    if (autodj_) autodj_->setConfig(AutoDjConfig::fromSettings(library_));
    loadAiSettings();
    if (engine_ && engine_->dspChain() && library_) DspSettings::load(*library_, *engine_->dspChain());
    QTimer::singleShot(0, this, &MainWindow::applyTheme);
}

void MainWindow::onPreferences() {
    if (!preferences_dialog_) {
        preferences_dialog_ = new PreferencesDialog(library_, engine_, this);
        connect(preferences_dialog_, &QDialog::accepted, this, &MainWindow::loadAppSettings);
    }
    preferences_dialog_->show();
    preferences_dialog_->raise();
    preferences_dialog_->activateWindow();
}

}  // namespace qln
