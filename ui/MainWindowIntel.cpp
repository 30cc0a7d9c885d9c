// MainWindow: the track intel panel, the AI ticker over the deck's waveform
// and the AI service they share: their construction, what the track and
// stream slots hand them, the "ai/..." preferences, the station web window
// the panel asks for, a new queue from the panel's track, and artist intel
// from the queue's menu.
#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "audio/PlayerEngine.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "intel/AiConfig.h"
#include "intel/AiService.h"
#include "intel/widgets/AiTickerWidget.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "library/AlbumArtLoader.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/widgets/AlbumArtWidget.h"
#include "platform/CredentialStore.h"
#include "platform/DecimalText.h"
#include "platform/widgets/Prompts.h"
#include "ui/DeckWidget.h"
#include "ui/MainWindow.h"
#include "ui/WaveformWidget.h"

namespace qln {

namespace {

constexpr int kCoverSize = 150;
constexpr int kLastBackend = 4;  // AiBackend: Azure OpenAI

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// A stored key in clear. One that cannot be unprotected (another user's or
// machine's, or damaged) reads empty, and the log names the key, never what
// is stored under it.
QString storedKey(const char* key, const QString& stored) {
    bool ok = true;
    const QString plain = CredentialStore::decryptIfEncrypted(stored, &ok);
    if (ok) return plain;
    std::fprintf(stderr, "[MainWindow] Cannot unprotect the stored %s; it is left empty until entered again\n", key);
    return QString();
}

// The artist part of a stream title "Artist - Title"; empty without " - "
// after the first character.
QString streamArtist(const QString& title) {
    const qsizetype i = title.indexOf(QLatin1String(" - "));
    return i > 0 ? title.left(i).trimmed() : QString();
}

}  // namespace

void MainWindow::buildTrackIntelPanel(QWidget* column, QVBoxLayout* layout) {
    track_intel_panel_ = new TrackIntelPanel(column);
    track_intel_panel_->clear();
    // "+ Playlist" adds the library browser's selection to the queue.
    connect(track_intel_panel_, &TrackIntelPanel::addToPlaylistRequested, this, &MainWindow::onAddToPlaylist);
    connect(track_intel_panel_, &TrackIntelPanel::newPlaylistWithTrackRequested, this,
            &MainWindow::onNewPlaylistWithTrack);
    connect(track_intel_panel_, &TrackIntelPanel::openStationBrowserRequested, this, &MainWindow::openStationBrowser);
    layout->addWidget(track_intel_panel_, 1);
}

void MainWindow::attachAiTicker() {
    // The waveform view takes the ticker over and lays it over itself.
    ai_ticker_ = new AiTickerWidget(nullptr);
    if (deck_ && deck_->view())
        deck_->view()->setOverlayWidget(ai_ticker_);
    else
        ai_ticker_->setParent(this);
}

void MainWindow::createAiService() {
    ai_service_ = new AiService(this);
    if (track_intel_panel_) track_intel_panel_->setAiService(ai_service_);
    if (ai_ticker_) ai_ticker_->setAiService(ai_service_);
}

void MainWindow::loadAiSettings() {
    if (!ai_service_) return;
    AiConfig config;
    // As C's atoi reads it: a row without a leading number is back-end 0.
    const std::optional<std::string> backend = library_ ? library_->findSetting("ai/backend") : std::nullopt;
    const int stored = backend ? decimal_text::leadingInt(*backend).value_or(0) : config.backend;
    config.backend = std::clamp(stored, 0, kLastBackend);
    config.ollamaUrl = readStringSetting("ai/ollama_url", config.ollamaUrl);
    config.ollamaModel = readStringSetting("ai/ollama_model", config.ollamaModel);
    config.ollamaKey = storedKey("ai/ollama_key", readStringSetting("ai/ollama_key", QString()));
    config.anthropicKey = storedKey("ai/anthropic_key", readStringSetting("ai/anthropic_key", QString()));
    config.anthropicModel = readStringSetting("ai/anthropic_model", config.anthropicModel);
    config.openaiKey = storedKey("ai/openai_key", readStringSetting("ai/openai_key", QString()));
    config.openaiModel = readStringSetting("ai/openai_model", config.openaiModel);
    config.azureEndpoint = readStringSetting("ai/azure_endpoint", config.azureEndpoint);
    config.azureKey = storedKey("ai/azure_key", readStringSetting("ai/azure_key", QString()));
    config.azureModel = readStringSetting("ai/azure_model", config.azureModel);
    config.persona = readStringSetting("ai/persona", config.persona);
    ai_service_->setConfig(config);
    if (config.backend == 1) ai_service_->detectBackends();
}

void MainWindow::showTrackIntel(const TrackRecord& record, const QString& title, const QString& artist,
                                const QPixmap& cover) {
    if (!track_intel_panel_) return;
    if (record.id > 0)
        track_intel_panel_->setTrack(text(record.title), text(record.artist), text(record.album), text(record.genre),
                                     record.bitrate_kbps, record.sample_rate, record.channels, record.duration_ms,
                                     text(record.format), record.year, record.id);
    else
        track_intel_panel_->setTrack(title, artist, QString(), QString(), 0, 0, 0, 0, QString(), 0, 0);
    intel_track_id_ = std::max<int64_t>(record.id, 0);
    intel_cover_path_ = cover.isNull() ? QString() : cover_path_;
    if (!cover.isNull()) track_intel_panel_->setCoverArt(cover);
}

void MainWindow::clearTrackIntel() {
    intel_track_id_ = 0;
    intel_cover_path_.clear();
    if (track_intel_panel_) track_intel_panel_->clear();
}

void MainWindow::showAutoDjTrackIntel(int64_t track_id) {
    // The track change inside playFile has normally shown this very track:
    // asking again would repeat its look-ups and a paid back-end's answer.
    if (!track_intel_panel_ || !library_ || track_id <= 0 || intel_track_id_ == track_id) return;
    const TrackRecord record = library_->trackById(track_id);
    if (record.id <= 0) return;
    const QPixmap cover = record.file_path.empty() ? QPixmap() : showCover(record.file_path);
    showTrackIntel(record, QString(), QString(), cover);
}

QPixmap MainWindow::showCover(const std::string& path) {
    if (!art_loader_) return QPixmap();
    cover_path_ = QString::fromStdString(path);
    const QPixmap cover = art_loader_->request(path, kCoverSize);
    album_art_->setPixmap(cover);
    return cover;
}

void MainWindow::clearCover() {
    if (art_loader_) art_loader_->cancel();
    cover_path_.clear();
    album_art_->clear();
}

void MainWindow::onCoverReady(const QString& path, const QPixmap& cover) {
    if (path != cover_path_) return;
    album_art_->setPixmap(cover);
    if (path == intel_cover_path_ && track_intel_panel_) track_intel_panel_->setCoverArt(cover);
}

void MainWindow::showStationIntel(const IcyHeaders& headers) {
    intel_track_id_ = 0;
    intel_cover_path_.clear();
    const QString name = text(headers.name);
    const QString genre = text(headers.genre);
    if (track_intel_panel_) {
        const QString website = !headers.url.empty() ? text(headers.url) : text(headers.stationUrl);
        track_intel_panel_->setStation(name, engine_ ? engine_->streamUrl() : QString(), genre, website);
    }
    if (ai_ticker_) ai_ticker_->setStation(name, QString(), genre);
}

void MainWindow::showStreamTitleIntel(const QString& title) {
    if (title.isEmpty()) return;
    const bool stream = engine_ && engine_->isStream();
    if (ai_ticker_) {
        const QString artist = streamArtist(title);
        if (stream) {
            const IcyHeaders* headers = engine_->currentStreamHeaders();
            ai_ticker_->setStation(headers ? text(headers->name) : QString(), artist.isEmpty() ? title : artist,
                                   headers ? text(headers->genre) : QString());
        } else if (!artist.isEmpty()) {
            ai_ticker_->setTrack(title.mid(title.indexOf(QLatin1String(" - ")) + 3).trimmed(), artist);
        } else {
            ai_ticker_->setTrack(title, QString());
        }
    }
    if (track_intel_panel_ && stream) track_intel_panel_->setStreamMetadata(title);
}

void MainWindow::onNewPlaylistWithTrack(int64_t track_id, const QString& name) {
    // A file outside the library has no id to start a queue from; the
    // queue the user has is not thrown away for an empty one.
    if (track_id <= 0 || !library_ || library_->trackById(track_id).id <= 0) {
        statusBar()->showMessage(QStringLiteral("Track not in library — add it first"), 3000);
        return;
    }
    bool ok = false;
    const QString chosen = Prompts::current()
                               .text(this, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), name, &ok)
                               .trimmed();
    if (!ok || chosen.isEmpty()) return;
    playlist_model_->clear();
    playlist_model_->insertTrackById(track_id, -1);
    center_tabs_->setCurrentWidget(playlist_page_);
    statusBar()->showMessage(QStringLiteral("New playlist \"%1\" — add more tracks from the Library tab").arg(chosen),
                             5000);
}

void MainWindow::openStationBrowser(const QString& url) {
    // The address comes from the station's own headers.
    const QUrl page = webPageUrl(url);
    if (page.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Station page is not a web address"), 3000);
        return;
    }
    const IcyHeaders* headers = engine_ ? engine_->currentStreamHeaders() : nullptr;
    openWebWindow(page.toString(), headers ? text(headers->name) : QString());
}

void MainWindow::addArtistIntelEntries(QMenu& menu, int row) {
    if (row < 0 || row >= playlist_model_->rowCount()) return;
    // The queue's own fields: the menu never reads the whole record.
    const QString artist = text(playlist_model_->queueFieldsAt(row).artist);
    if (artist.isEmpty()) return;
    const bool open = library_ && library_->isOpen();
    const int saved = open ? library_->artistIntelCount(artist.toStdString()) : 0;
    if (saved > 0)
        connect(menu.addAction(QStringLiteral("View Artist Intel...")), &QAction::triggered, this,
                [this, artist] { openArtistIntel(artist, false); });
    if (!open || saved <= 2)
        connect(menu.addAction(QStringLiteral("Generate AI Artist Intel...")), &QAction::triggered, this,
                [this, artist] { openArtistIntel(artist, true); });
}

void MainWindow::openArtistIntel(const QString& artist, bool generate) {
    if (generate && !(ai_service_ && ai_service_->isConfigured())) {
        statusBar()->showMessage(QStringLiteral("Configure AI in Preferences first"), 3000);
        return;
    }
    showArtistIntelDialog(artist, generate);
}

void MainWindow::showArtistIntelDialog(const QString& artist, bool generate) {
    auto* dialog = generate ? new ArtistIntelDialog(artist, library_, ai_service_, true, this)
                            : new ArtistIntelDialog(artist.toStdString(), library_, ai_service_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace qln
