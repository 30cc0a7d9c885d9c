// MainWindow: the library browser's context menu and what its entries do to
// the selected tracks: the queue and playlists, AutoDJ weights and votes,
// ratings, categories, the file manager, artist reports and removal.
#include <QAction>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>

#include "library/AutoDjEngine.h"
#include "library/LibraryModel.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "platform/widgets/Prompts.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/LibraryCategoryPanel.h"
#include "ui/MainWindow.h"

namespace qln {

namespace {

// Builds the context menu for the tracks selected in the library table and carries out what its
// entries ask for. The menu hands its handlers only an id, a weight, a vote direction or a rating,
// and each handler reads the selection again when it runs. Handlers that change the library check
// that it is open, collect track ids, write them inside one LibraryTransaction and let that object
// go out of scope before they refresh a view or report. The queue and the unsaved playlist are
// filled instead with records copied from the library model, so those two paths need no open
// library.
struct Choice {
    const char* text;
    int value;
};

// Weights outside this list can occur and simply match no entry: a track at 60 shows the submenu
// with nothing ticked.
const Choice kWeights[] = {{"0 — Never Play", 0}, {"10 — Very Low", 10}, {"25 — Low", 25},
                           {"50 — Normal", 50},   {"75 — High", 75},     {"100 — Max", 100}};

// Repeats one star character, so 3 gives three stars and 0 gives an empty string. Both callers
// therefore put words in place of a zero rating.
QString stars(int count) {
    return QString(count, QChar(0x2605));
}

// A submenu of named entries whose choice calls `chosen` with the entry's id;
// one connection for the whole list, however long.
template <typename Item, typename Chosen>
void addIdEntries(QMenu* submenu, const std::vector<Item>& items, Chosen chosen) {
    // The id travels in the action's data, which is also how the handler below tells these entries
    // from others in the same submenu.
    for (const Item& item : items) submenu->addAction(QString::fromStdString(item.name))->setData(qint64(item.id));
    // With the submenu as context object, the connection and its copy of `chosen` go away together
    // with the menu.
    QObject::connect(submenu, &QMenu::triggered, submenu, [chosen](QAction* action) {
        // QMenu::triggered fires for every action of the submenu, including "Current Playlist
        // (unsaved)", which has its own slot and carries no data. Without this test that entry
        // would also call `chosen` with id 0.
        if (action->data().isValid()) chosen(action->data().toLongLong());
    });
}

}  // namespace

// Shows the menu at `pos`, given in the table viewport's coordinates, and does nothing when no row
// is selected. Entries that make sense for one track only are disabled or left out for a larger
// selection; the rest act on the whole selection.
void MainWindow::onLibraryContextMenu(const QPoint& pos) {
    const QList<int> rows = selectedLibraryRows();
    if (rows.isEmpty()) return;
    const bool one = rows.size() == 1;
    // Read only while the menu is being built, for ticks and the artist. No handler captures it,
    // so a model refresh started by an entry cannot leave one holding an outdated record.
    const TrackRecord& first = library_model_->trackAt(rows.first());
    const bool open = libraryOpen();

    QMenu menu(this);
    menu.setToolTipsVisible(true);
    connect(menu.addAction(QStringLiteral("Edit Tags...")), &QAction::triggered, this, &MainWindow::onEditTags);
    QAction* tags = menu.addAction(QStringLiteral("🏷  Tag Manager..."));
    tags->setToolTip(QStringLiteral("Open the mass tag editor for selected tracks"));
    connect(tags, &QAction::triggered, this, &MainWindow::onTagManager);
    menu.addSeparator();
    QAction* play = menu.addAction(QStringLiteral("▶  Play Now"));
    play->setEnabled(one);
    connect(play, &QAction::triggered, this, &MainWindow::onPlayNow);
    QAction* queue = menu.addAction(QStringLiteral("⊕  Add to Queue"));
    queue->setToolTip(QStringLiteral("Append to the playback queue"));
    connect(queue, &QAction::triggered, this, &MainWindow::addLibrarySelectionToQueue);

    QMenu* playlists = menu.addMenu(QStringLiteral("Add to Playlist"));
    // A closed library gives an empty list too, so the placeholder appears, while the unsaved
    // playlist below stays available.
    const std::vector<PlaylistInfo> saved = open ? library_->playlists() : std::vector<PlaylistInfo>();
    if (saved.empty()) playlists->addAction(QStringLiteral("(No playlists — create one first)"))->setEnabled(false);
    addIdEntries(playlists, saved, [this](int64_t id) { addLibrarySelectionToPlaylist(id); });
    playlists->addSeparator();
    connect(playlists->addAction(QStringLiteral("Current Playlist (unsaved)")), &QAction::triggered, this,
            &MainWindow::onAddToPlaylist);
    menu.addSeparator();

    if (autodj_) {
        QMenu* weights = menu.addMenu(QStringLiteral("AutoDJ Weight"));
        // A single track ticks its own weight; several tracks tick 50 whatever their weights are,
        // since they may differ.
        const int ticked = one ? first.autodj_weight : 50;
        for (const Choice& w : kWeights) {
            QAction* a = weights->addAction(QString::fromUtf8(w.text));
            a->setCheckable(true);
            a->setChecked(w.value == ticked);
            const int value = w.value;
            connect(a, &QAction::triggered, this, [this, value] { setSelectionAutoDjWeight(value); });
        }
        weights->addSeparator();
        connect(weights->addAction(QStringLiteral("Vote Up  (+10)")), &QAction::triggered, this,
                [this] { voteSelection(true); });
        connect(weights->addAction(QStringLiteral("Vote Down  (-10)")), &QAction::triggered, this,
                [this] { voteSelection(false); });
        menu.addSeparator();
    }

    QMenu* rate = menu.addMenu(QStringLiteral("Rate"));
    for (int value = 0; value <= 5; ++value) {
        QAction* a = rate->addAction(value == 0 ? QStringLiteral("No Rating") : stars(value));
        a->setCheckable(true);
        // With several tracks selected no rating is ticked, not even "No Rating", because one tick
        // could not stand for all of them.
        a->setChecked(one && first.rating == value);
        connect(a, &QAction::triggered, this, [this, value] { onSetRating(value); });
    }
    menu.addSeparator();
    QAction* reveal = menu.addAction(QStringLiteral("Show in File Manager"));
    reveal->setEnabled(one);
    connect(reveal, &QAction::triggered, this, &MainWindow::onShowInFinder);

    if (open && one) {
        menu.addSeparator();
        // The same fallback to the album artist as in selectedLibraryArtist, which the two report
        // slots use, so the count shown here belongs to the artist they will open.
        const std::string artist = first.artist.empty() ? first.album_artist : first.artist;
        // The count decides which entries appear: 0 reports offers only Generate, 1 or 2 offers
        // both View and Generate, and 3 or more offers only View. A track without any artist name
        // gets neither.
        const int reports = artist.empty() ? 0 : library_->artistIntelCount(artist);
        if (!artist.empty() && reports >= 1)
            connect(menu.addAction(QStringLiteral("⭐  View Artist Intel and Bio (%1 report%2)...")
                                       .arg(reports)
                                       .arg(reports >= 2 ? QStringLiteral("s") : QString())),
                    &QAction::triggered, this, &MainWindow::onArtistIntel);
        if (!artist.empty() && reports < 3)
            connect(menu.addAction(QStringLiteral("🤖  Generate AI Artist Intel and Bio Report...")),
                    &QAction::triggered, this, &MainWindow::onGenerateArtistIntel);
    }
    if (open) {
        menu.addSeparator();
        QMenu* categories = menu.addMenu(QStringLiteral("📂  Assign to Category"));
        const std::vector<LibraryCategory> list = library_->libraryCategories();
        if (list.empty())
            categories->addAction(QStringLiteral("(No categories — open Library popout to create)"))->setEnabled(false);
        addIdEntries(categories, list, [this](int64_t id) { assignSelectionToCategory(id); });
    }
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Remove from Library")), &QAction::triggered, this,
            &MainWindow::onRemoveFromLibrary);
    // Blocks until the menu closes, and the chosen entry's slot runs within this call. That is why
    // the menu can live on the stack.
    menu.exec(library_browser_->tableView()->viewport()->mapToGlobal(pos));
}

void MainWindow::addLibrarySelectionToQueue() {
    std::vector<TrackRecord> tracks;
    const QList<int> rows = selectedLibraryRows();
    tracks.reserve(size_t(rows.size()));
    for (int row : rows) tracks.push_back(library_model_->trackAt(row));
    appendToQueue(std::move(tracks), true);
}

// Appends to the playlist model in memory, with no library write, then brings the playlist page to
// the front if the window has one.
void MainWindow::onAddToPlaylist() {
    const QList<int> rows = selectedLibraryRows();
    if (rows.isEmpty()) return;
    std::vector<TrackRecord> tracks;
    tracks.reserve(size_t(rows.size()));
    for (int row : rows) tracks.push_back(library_model_->trackAt(row));
    playlist_model_->appendTracks(std::move(tracks));
    // Counts the rows, because `tracks` has been moved from by now.
    statusBar()->showMessage(QStringLiteral("Added %1 track(s) to playlist").arg(rows.size()), 3000);
    if (center_tabs_ && playlist_page_) center_tabs_->setCurrentWidget(playlist_page_);
}

void MainWindow::addLibrarySelectionToPlaylist(int64_t playlistId) {
    if (!libraryOpen()) return;
    // The playlist may have gone while the menu was open.
    const std::vector<PlaylistInfo> lists = library_->playlists();
    // Checked before anything is written, so a vanished playlist gets a message instead of entries
    // added under an unknown id.
    if (std::none_of(lists.begin(), lists.end(), [playlistId](const PlaylistInfo& p) { return p.id == playlistId; })) {
        statusBar()->showMessage(QStringLiteral("Playlist no longer exists"), 3000);
        return;
    }
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    {
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) library_->addTrackToPlaylist(playlistId, id, -1);
    }
    statusBar()->showMessage(QStringLiteral("Added %1 track(s) to playlist").arg(ids.size()), 3000);
}

void MainWindow::setSelectionAutoDjWeight(int weight) {
    if (!libraryOpen()) return;
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    {
        // One transaction spans the whole selection, and the inner block ends it before the
        // refresh below reloads the rows.
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) library_->setAutoDjWeight(id, weight);
    }
    library_model_->refresh();
    statusBar()->showMessage(QStringLiteral("AutoDJ weight set to %1").arg(weight), 2000);
}

// The votes go through the AutoDJ engine rather than straight to the library, but still run inside
// one library transaction. Needs both the engine and an open library, and reports nothing in the
// status bar.
void MainWindow::voteSelection(bool up) {
    if (!autodj_ || !libraryOpen()) return;
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    {
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) up ? autodj_->voteUp(id) : autodj_->voteDown(id);
    }
    library_model_->refresh();
}

// Takes 0 to 5 from the Rate submenu, where 0 clears the rating and is reported in words instead
// of stars.
void MainWindow::onSetRating(int rating) {
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    if (ids.empty() || !libraryOpen()) return;
    {
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) library_->setTrackRating(id, rating);
    }
    library_model_->refresh();
    statusBar()->showMessage(rating == 0 ? QStringLiteral("Rating cleared") : QStringLiteral("Rated ") + stars(rating),
                             2000);
}

void MainWindow::assignSelectionToCategory(int64_t categoryId) {
    if (!libraryOpen()) return;
    // The category may have gone while the menu was open.
    const std::vector<LibraryCategory> list = library_->libraryCategories();
    if (std::none_of(list.begin(), list.end(), [categoryId](const LibraryCategory& c) { return c.id == categoryId; })) {
        statusBar()->showMessage(QStringLiteral("Category no longer exists"), 3000);
        return;
    }
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    {
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) library_->assignTrackCategory(id, categoryId);
    }
    // Assigning changes what the category tree has to show, so the tree is rebuilt; the browser
    // may have no panel.
    if (LibraryCategoryPanel* panel = library_browser_->categoryPanel()) panel->rebuildTree();
    statusBar()->showMessage(QStringLiteral("Assigned %1 track(s) to category").arg(ids.size()), 3000);
}

void MainWindow::onShowInFinder() {
    const QList<int> rows = selectedLibraryRows();
    // The menu entry is disabled for several tracks, and the slot holds to the same rule by
    // itself.
    if (rows.size() != 1) return;
    const QString path = library_model_->filePathAt(rows.first());
    if (!path.isEmpty()) revealTrackFile(path);
}

// Opens the saved reports for the artist of the first selected track. The count is asked again
// here, so an artist without reports gets a hint instead of an empty dialog.
void MainWindow::onArtistIntel() {
    if (!libraryOpen()) return;
    const std::string artist = selectedLibraryArtist(library_browser_, library_model_, library_proxy_);
    if (artist.empty()) return;
    if (library_->artistIntelCount(artist) != 0)
        showArtistIntelDialog(QString::fromStdString(artist), false);
    else
        statusBar()->showMessage(QStringLiteral("No saved reports for this artist. Use 'Generate' instead."), 3000);
}

void MainWindow::onGenerateArtistIntel() {
    if (!libraryOpen()) return;
    const std::string artist = selectedLibraryArtist(library_browser_, library_model_, library_proxy_);
    if (artist.empty()) return;
    if (!ai_service_) {
        statusBar()->showMessage(QStringLiteral("AI service not configured — open Preferences > AI to set up."), 4000);
        return;
    }
    // Keeps the limit of three reports per artist: with 2 saved a new one may still be made, with
    // 3 the user has to delete one first.
    if (library_->artistIntelCount(artist) < 3)
        showArtistIntelDialog(QString::fromStdString(artist), true);
    else
        statusBar()->showMessage(
            QStringLiteral("Artist already has 3 saved reports. Delete one first to generate a new one."), 3000);
}

void MainWindow::onRemoveFromLibrary() {
    // The ids are taken before the question is asked, so exactly the tracks counted in it are
    // removed, even if the selection changes meanwhile. Ids also stay valid where row numbers
    // would shift.
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    if (ids.empty() || !libraryOpen()) return;
    const auto answer = Prompts::current().question(
        this, QStringLiteral("Remove from Library"),
        QStringLiteral("Remove %1 track(s) from the library?\n\nThe audio files will not be deleted.").arg(ids.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, and any answer other than Yes leaves the library as it is.
    if (answer != QMessageBox::Yes) return;
    {
        LibraryTransaction batch(*library_);
        for (int64_t id : ids) library_->deleteTrack(id);
    }
    library_model_->refresh();
    statusBar()->showMessage(QStringLiteral("Removed %1 track(s) from library").arg(ids.size()), 3000);
}

}  // namespace qln
