// MainWindow: the saved-playlists panel on the Playlist page and what it
// hands on (loading into the queue or a cart slot, the playlist editor, the
// generator), the View menu's playlist tool entries and the queue's tag edits.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>

#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "tools/PlaylistEditorDialog.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/PlaylistLibraryWidget.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"

namespace qln {

// Every request the panel signals ends in a slot of this class: load fills the queue, edit and
// generate open their dialogs, and the cart request asks for a slot. The panel itself changes
// neither the queue nor the cart wall through these connections.
void MainWindow::buildPlaylistLibrary(QSplitter* splitter) {
    playlist_library_ = new PlaylistLibraryWidget(library_, splitter);
    playlist_library_->setMinimumWidth(180);
    playlist_library_->setMaximumWidth(280);
    // Creating the panel with the splitter as parent already adds it at the end; this moves it to
    // index 0, which the stretch factors and sizes below count on. With stretch 0 against 1, extra
    // room goes to its neighbour.
    splitter->insertWidget(0, playlist_library_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 620});
    connect(playlist_library_, &PlaylistLibraryWidget::loadRequested, this, &MainWindow::onPlaylistLibraryLoad);
    connect(playlist_library_, &PlaylistLibraryWidget::editRequested, this, &MainWindow::onPlaylistLibraryEdit);
    connect(playlist_library_, &PlaylistLibraryWidget::generateRequested, this, &MainWindow::onPlaylistGeneratorPro);
    connect(playlist_library_, &PlaylistLibraryWidget::loadToCartWallRequested, this,
            &MainWindow::onPlaylistLibraryCartWall);
    connect(playlist_library_, &PlaylistLibraryWidget::playlistsChanged, playlist_library_,
            &PlaylistLibraryWidget::refresh);
}

void MainWindow::buildPlaylistToolEntries(QMenu* view) {
    // "Playlist &Generator Pro..." between the two Playlist tab entries; the
    // editor and the assistant right after the second.
    const QList<QAction*> entries = view->actions();
    // The list was taken before anything is inserted, so this index is not shifted by the
    // generator entry added below.
    const qsizetype editorAt = entries.indexOf(playlist_editor_action_);
    // A missing editor entry gives -1, and -1 + 1 would wrongly pick the menu's first entry, hence
    // the test. When the editor entry is the last one, value() runs past the end and yields null,
    // and insertActions() with null appends.
    QAction* afterEditor = editorAt >= 0 ? entries.value(editorAt + 1) : nullptr;

    auto* generator = new QAction(QStringLiteral("Playlist &Generator Pro..."), view);
    generator->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    generator->setToolTip(QStringLiteral("Open AI-powered Playlist Generator wizard"));
    connect(generator, &QAction::triggered, this, &MainWindow::onPlaylistGeneratorPro);
    view->insertAction(playlist_editor_action_, generator);

    auto* editor = new QAction(QStringLiteral("Playlist Editor &Pro..."), view);
    editor->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
    editor->setToolTip(QStringLiteral("Open the Playlist Editor Pro dialog"));
    connect(editor, &QAction::triggered, this, &MainWindow::onPlaylistEditorPro);

    auto* assistant = new QAction(QStringLiteral("AI Playlist &Assistant..."), view);
    assistant->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    assistant->setToolTip(
        QStringLiteral("AI-powered playlist assistant — generate playlists from natural language prompts"));
    connect(assistant, &QAction::triggered, this, &MainWindow::onPlaylistGeneratorPro);
    view->insertActions(afterEditor, {editor, assistant});
}

void MainWindow::refreshPlaylistLibrary() {
    if (playlist_library_) playlist_library_->refresh();
}

void MainWindow::onPlaylistLibraryLoad(int64_t playlistId, const QString& name) {
    // The queue's fields only: the rows complete themselves when asked whole.
    std::vector<TrackRecord> tracks = library_->playlistQueueFields(playlistId);
    // Checked before the model is cleared, so choosing an empty playlist leaves the present queue
    // as it was.
    if (tracks.empty()) {
        statusBar()->showMessage(QStringLiteral("Playlist \"%1\" is empty — add tracks first").arg(name), 4000);
        return;
    }
    // Counted before the move below, after which the vector's size can no longer be relied on.
    const int count = int(tracks.size());
    // Whatever plays (a file, a stream, AutoDJ's choice) goes on playing:
    // only the rows change, in one insertion and one play-order rebuild.
    playlist_model_->clear();
    playlist_model_->appendQueueFields(std::move(tracks));
    queue_->setModel(playlist_model_);
    center_tabs_->setCurrentWidget(playlist_page_);
    statusBar()->showMessage(QStringLiteral("Loaded \"%1\" — %2 track(s)").arg(name, QString::number(count)), 4000);
}

void MainWindow::onPlaylistLibraryEdit(int64_t playlistId, const QString& name) {
    PlaylistEditorDialog editor(playlistId, name, library_, this);
    if (editor.exec() == QDialog::Accepted) refreshPlaylistLibrary();
}

// Opens the editor on the panel's current playlist, or with id -1 and a default name when the
// panel is missing or has no id above 0 selected.
void MainWindow::onPlaylistEditorPro() {
    int64_t id = -1;
    QString name = QStringLiteral("New Playlist");
    if (playlist_library_ && playlist_library_->currentPlaylistId() > 0) {
        id = playlist_library_->currentPlaylistId();
        name = playlist_library_->currentPlaylistName();
    }
    onPlaylistLibraryEdit(id, name);
}

void MainWindow::onPlaylistGeneratorPro() {
    PlaylistGeneratorWizard wizard(library_, this);
    if (wizard.exec() == QDialog::Accepted) refreshPlaylistLibrary();
}

void MainWindow::editQueueTrackTags(int row) {
    if (row < 0 || row >= playlist_model_->rowCount()) return;
    const int64_t id = playlist_model_->trackIdAt(row);
    // The tag editor is given library ids, so a row without one has nothing it could open.
    if (id <= 0) {
        statusBar()->showMessage(QStringLiteral("Track not in library — add it first"), 3000);
        return;
    }
    // On the heap because the dialog deletes itself on close. Nothing may use it after exec()
    // returns; the QPointer turns null once it is gone.
    QPointer<TrackEditorDialog> editor = new TrackEditorDialog(library_, {id}, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &TrackEditorDialog::tagsUpdated, library_model_, &LibraryModel::refresh);
    editor->exec();
}

}  // namespace qln
