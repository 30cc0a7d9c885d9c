// Where the tag manager's rows come from besides Add Files: the library
// (search, playlists, categories) and files dropped on the dialog.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>

#include "library/MediaLibrary.h"
#include "tools/TagManagerDialog.h"
#include "tools/TrackPickerDialog.h"

namespace qln {

namespace {
// Handed to both allTracks() and tracksInCategory(), so the picker and a category list tracks in
// the same order. A playlist is read without it.
const char* kLibraryOrder = "artist, album, track_number";
// Lowercase and without the dot, because dropEvent() lowercases the suffix before the lookup:
// "Live.Set.MP3" gives "mp3" and matches.
const QStringList kAudioSuffixes{"mp3", "flac", "ogg", "opus", "m4a", "aac", "wav", "aiff", "wv"};
const QStringList kImageSuffixes{"jpg", "jpeg", "png", "bmp", "gif", "webp"};
}  // namespace

// Reads the playlists and categories from `library` at once, so it must be set before this runs.
// The actions only keep ids and fetch their tracks when clicked.
void TagManagerDialog::buildLibraryMenu(QToolBar* toolbar) {
    auto* button = new QToolButton(toolbar);
    button->setText("📚  Add from Library ▾");
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
    auto* menu = new QMenu(button);
    menu->addAction("🔍  Search Library...", this, &TagManagerDialog::onAddFromLibrary);

    // Playlists and categories as they are now; later ones show in a later dialog.
    QMenu* playlists = menu->addMenu("🎵  From Playlist");
    const std::vector<PlaylistInfo> lists = library->playlists();
    if (lists.empty()) playlists->addAction("(no playlists)")->setEnabled(false);
    for (const PlaylistInfo& info : lists) {
        // Copied out because `info` refers into the local `lists`, which is gone by the time the
        // action fires. The tracks are queried at the click, so a playlist filled after the menu
        // was built still adds its present content.
        const int64_t id = info.id;
        playlists->addAction(QString::fromStdString(info.name), this,
                             [this, id] { addTrackRecords(library->playlistTracks(id)); });
    }
    const std::vector<LibraryCategory> categories = library->libraryCategories();
    // With no categories the submenu is left out, whereas an empty playlist menu stays with a
    // disabled entry.
    if (!categories.empty()) {
        QMenu* fromCategory = menu->addMenu("📂  From Category");
        for (const LibraryCategory& category : categories) {
            const int64_t id = category.id;
            // The number in the label is the count from when the menu was built; the click may add
            // more or fewer tracks.
            fromCategory->addAction(
                QString("%1  (%2)").arg(QString::fromStdString(category.name), QString::number(category.track_count)),
                this, [this, id] { addTrackRecords(library->tracksInCategory(id, kLibraryOrder)); });
        }
    }
    button->setMenu(menu);
    toolbar->addWidget(button);
}

// Refused while a Save All runs, since that save refers to its rows by index.
void TagManagerDialog::onAddFromLibrary() {
    if (!library || saving) return;
    auto* picker = new TrackPickerDialog(library->allTracks(kLibraryOrder), this);
    if (picker->exec() == QDialog::Accepted) {
        const QStringList paths = picker->chosenPaths();
        if (!paths.isEmpty()) addFiles(paths);
    }
    // The picker is a child of this dialog and would otherwise stay until the dialog itself goes.
    // It is released only after chosenPaths() was read.
    picker->deleteLater();
}

// Any URLs are accepted here; whether they are usable files is decided in dropEvent().
void TagManagerDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TagManagerDialog::dropEvent(QDropEvent* event) {
    QStringList audio, images;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // Folders and paths that no longer exist are passed over; a folder's content is not
        // searched.
        if (!info.isFile()) continue;
        const QString suffix = info.suffix().toLower();
        if (kAudioSuffixes.contains(suffix)) audio << path;
        if (kImageSuffixes.contains(suffix)) images << path;
    }
    // One drop applies one picture: the first image in the order of the URLs.
    if (!images.isEmpty()) loadArt(images.front(), false);
    if (!audio.isEmpty() && !saving) {
        // The row count tells whether addFiles() took anything; if it did not grow, the message
        // about the art is left alone.
        const size_t before = rows.size();
        addFiles(audio);
        // "Loaded 2 file(s)" stands, as it did when the image came first.
        if (rows.size() > before && !images.isEmpty()) sayArtLoaded = false;
    }
    event->acceptProposedAction();
}

}  // namespace qln
