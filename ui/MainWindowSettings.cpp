// MainWindow: the layout kept in the platform settings store and the
// player-state file written at exit.
#include <QDockWidget>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistQueue.h"
#include "platform/AppPaths.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStateFile.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

constexpr float kDefaultVolume = 0.8f;

QSettings layoutStore() {
    return QSettings(QStringLiteral("Vardex"), QStringLiteral("Quillon"));
}

// The stored volume within the slider's range; anything unreadable is the
// default, so a damaged settings file can never start the output loud.
float storedVolume(const QSettings& store) {
    bool ok = false;
    const double v = store.value("player/volume", kDefaultVolume).toDouble(&ok);
    if (!ok || !std::isfinite(v)) return kDefaultVolume;
    return float(std::clamp(v, 0.0, 1.0));
}

}  // namespace

void MainWindow::restoreLayout() {
    QSettings store = layoutStore();
    const float volume = storedVolume(store);
    if (engine_) engine_->setVolume(volume);
    transport_bar_->setVolume(volume);
    if (store.value("player/shuffle", false).toBool()) queue_->setShuffle(true);
    bool ok = false;
    const int repeat = store.value("player/repeat", 0).toInt(&ok);
    queue_->setRepeatMode(ok && repeat >= RepeatOff && repeat <= RepeatOne ? RepeatMode(repeat) : RepeatOff);
    if (store.contains("mainwindow/geometry")) restoreGeometry(store.value("mainwindow/geometry").toByteArray());
    if (store.contains("mainwindow/state")) restoreState(store.value("mainwindow/state").toByteArray(), 0);
    // Whatever the stored state held, the three left docks share one group.
    tabifyLeftDocks();
    if (store.contains("mainwindow/splitter"))
        main_splitter_->restoreState(store.value("mainwindow/splitter").toByteArray());
    const int tab = store.value("mainwindow/tab_index", 0).toInt(&ok);
    if (ok && tab >= 0 && tab < center_tabs_->count()) center_tabs_->setCurrentIndex(tab);
    if (store.contains("playlist/header_state"))
        playlist_table_->horizontalHeader()->restoreState(store.value("playlist/header_state").toByteArray());
}

void MainWindow::saveLayout() {
    QSettings store = layoutStore();
    store.setValue("mainwindow/geometry", saveGeometry());
    store.setValue("mainwindow/state", saveState(0));
    store.setValue("mainwindow/splitter", main_splitter_->saveState());
    store.setValue("mainwindow/tab_index", center_tabs_->currentIndex());
    store.setValue("player/volume", engine_ ? engine_->volume() : kDefaultVolume);
    store.setValue("player/shuffle", queue_->isShuffle());
    store.setValue("player/repeat", int(queue_->repeatMode()));
    store.setValue("playlist/header_state", playlist_table_->horizontalHeader()->saveState());
    store.sync();
    if (store.status() != QSettings::NoError)
        std::fprintf(stderr, "[MainWindow] Cannot save the window layout to %s\n",
                     store.fileName().toUtf8().constData());
}

void MainWindow::writePlayerState() {
    if (library_) library_->setSettingDouble("audio/volume", engine_ ? engine_->volume() : 1.0);
    const QByteArray text =
        PlayerStateFile::render({QString::fromUtf8(PlayerStateFile::kExitHeader)}, PlayerStateFile::exitSections(),
                                [this](const std::string& key, const std::string& fallback) {
                                    return library_ ? library_->getSetting(key, fallback) : fallback;
                                });
    const QString path = AppPaths::file("player_state.yaml");
    QString error = QStringLiteral("the values could not be written as YAML");
    if (text.isEmpty() || !PlayerStateFile::write(path, text, &error))
        std::fprintf(stderr, "[MainWindow] Cannot write %s: %s\n", path.toUtf8().constData(),
                     error.toUtf8().constData());
}

}  // namespace qln
