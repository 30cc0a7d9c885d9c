/*
 * Runs a four-page wizard that turns library rules into a track list and, on Finish, stores or
 * exports it. The preview page calls generate() and keeps the result; accept() takes the list back
 * from the preview, so what is saved is what the user saw, shuffles and trims included. Saving
 * comes before exporting, and savedPlaylistId_ carries the stored playlist's id from one Finish
 * attempt to the next.
 */
#include "tools/PlaylistGeneratorWizard.h"

#include <QPixmap>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistExporter.h"
#include "platform/widgets/Prompts.h"
#include "tools/BasicsPage.h"
#include "tools/FinishPage.h"
#include "tools/PreviewPage.h"
#include "tools/RulesPage.h"

namespace qln {

namespace {

// Set on the wizard, so it cascades to the pages; a widget's own sheet, such as the preview's
// summary label colour, wins over it.
const char* const kStyle =
    "QWizard, QWizardPage { background: #0f172a; color: #e2e8f0; font-size: 13px; }"
    "QLabel#qt_wizard_title { font-size: 15px; font-weight: bold; }"
    "QLabel#qt_wizard_subtitle { color: #64748b; }"
    "QLineEdit, QComboBox, QSpinBox { background: #111827; border: 1px solid #1e3a5f; color: #e2e8f0; }"
    "QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border-color: #14b8a6; }"
    "QListWidget, QTableWidget { background: #111827; alternate-background-color: #0f172a; color: #e2e8f0; }"
    "QListWidget::item:selected, QTableWidget::item:selected { background: rgba(20,184,166,0.25); color: #14b8a6; }"
    "QHeaderView::section { background: #0a0e1a; color: #e2e8f0; font-weight: bold; font-size: 12px; }"
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1e293b, stop:1 #111827);"
    " color: #e2e8f0; border: 1px solid #1e3a5f; padding: 4px 10px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #334155, stop:1 #1e293b); }"
    "QPushButton:disabled { color: #475569; }"
    "QGroupBox { background: #111827; border: 1px solid #1e3a5f; margin-top: 14px; font-weight: bold;"
    " font-size: 12px; }"
    "QGroupBox::title { color: #14b8a6; subcontrol-origin: margin; left: 8px; }";

// The order matters beyond looks: rules that keep the first N pick from the tracks as they arrive,
// so another order can select other tracks.
const char* const kLibraryOrder = "artist, album, track_number";

}  // namespace

PlaylistGeneratorWizard::PlaylistGeneratorWizard(MediaLibrary* library, QWidget* parent)
    : QWizard(parent), library_(library), engines_(&PlaylistGenerator::systemEngine) {
    setWindowTitle(QStringLiteral("Playlist Generator Pro"));
    setWizardStyle(QWizard::ModernStyle);
    resize(860, 580);
    setPixmap(QWizard::BannerPixmap, QPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    basicsPage_ = new BasicsPage(this);
    rulesPage_ = new RulesPage(library_, this);
    previewPage_ = new PreviewPage(this);
    finishPage_ = new FinishPage(this);
    // By default QWizard goes on to the next higher id, so the enum's values 0 to 3 set the page
    // order.
    setPage(BasicsPageId, basicsPage_);
    setPage(RulesPageId, rulesPage_);
    setPage(PreviewPageId, previewPage_);
    setPage(FinishPageId, finishPage_);
    setStartId(BasicsPageId);
    setStyleSheet(kStyle);
}

PlaylistGeneratorWizard::~PlaylistGeneratorWizard() = default;

void PlaylistGeneratorWizard::setEngineSource(PlaylistGenerator::EngineSource source) {
    // An empty source falls back to the system one, since calling an empty std::function throws.
    engines_ = source ? std::move(source) : PlaylistGenerator::EngineSource(&PlaylistGenerator::systemEngine);
}

PlaylistGenerator::Engine PlaylistGeneratorWizard::newEngine() const {
    return engines_();
}

std::vector<TrackRecord> PlaylistGeneratorWizard::generate(std::vector<GeneratorRule> rules, bool matchAny,
                                                           int targetMinutes) {
    if (!library_) return {};
    return PlaylistGenerator::generate(library_->allTracks(kLibraryOrder), rules, matchAny, targetMinutes, engines_);
}

// Dereferences library_ at once, so it must not be null; accept() checks that before calling.
bool PlaylistGeneratorWizard::savePlaylist(const QString& name) {
    LibraryTransaction batch(*library_);
    int64_t id = savedPlaylistId_;
    if (id > 0) {
        // A retry after a failed export: the playlist stored then is
        // rewritten, so one Finish never leaves two playlists.
        library_->renamePlaylist(id, name.toStdString());
        library_->clearPlaylist(id);
    } else {
        id = library_->createPlaylist(name.toStdString(), std::string());
        if (id <= 0) {
            // Ended before the modal warning, which would otherwise keep the transaction open
            // until the user closes it.
            batch.commit();
            Prompts::current().warning(this, QStringLiteral("Save"),
                                       QString("Could not create the playlist \"%1\" in the library.").arg(name));
            return false;
        }
    }
    int position = 0;
    // Positions advance only for stored tracks: ids 5, 0 and 9 give positions 0 and 1 to tracks 5
    // and 9, with no gap.
    for (const TrackRecord& track : previewPage_->tracks())
        if (track.id > 0) library_->addTrackToPlaylist(id, track.id, position++);
    savedPlaylistId_ = id;
    return true;
}

void PlaylistGeneratorWizard::accept() {
    if (!library_) {
        QWizard::accept();
        return;
    }
    const QString name = basicsPage_->playlistName();
    const QString path = basicsPage_->exportPath();
    // A failed save returns before the export is tried. A failed export after a save returns with
    // savedPlaylistId_ set, which the next Finish uses.
    if (basicsPage_->saveToLibrary() && !savePlaylist(name)) return;
    if (basicsPage_->exportToFile() && !path.isEmpty() &&
        !PlaylistExporter::write(previewPage_->tracks(), path, basicsPage_->format(), name)) {
        Prompts::current().warning(this, QStringLiteral("Export Failed"), QString("Could not write:\n%1").arg(path));
        return;
    }
    QWizard::accept();
}

}  // namespace qln
