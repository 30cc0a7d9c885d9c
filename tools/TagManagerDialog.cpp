/*
 * Edits the tags of many audio files in one table and keeps the window around it: toolbar, side
 * panel, status bar and title. Table row n always stands for element n of rows, so both are added
 * to and removed from together. Loading puts a file's tags into the row's current and stored
 * values and then into cells; user edits live in the cells until syncRowFromTable copies them
 * back, and revert restores the stored values. The updatingTable flag mutes the cell handler while
 * code writes cells, and the saving flag blocks changes to the rows while files are being written.
 */
#include "tools/TagManagerDialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "intel/AiService.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/widgets/Prompts.h"
#include "tools/FilenamePattern.h"
#include "tools/TagColumn.h"

namespace qln {

// Pale backgrounds for changed, saved and file name cells, and the dark text that tintCell sets
// with them.
const QColor TagManagerDialog::kModifiedColor(255, 240, 192);
const QColor TagManagerDialog::kSavedColor(208, 255, 208);
const QColor TagManagerDialog::kFileColor(232, 238, 248);
const QColor TagManagerDialog::kTintedTextColor(26, 26, 26);

namespace {

struct ColumnSpec {
    const char* header;
    int width;
};
// Indexed by TagColumn, so the entries must stay in the order of that enum. A column added there
// without one here would get a null header and zero width.
const ColumnSpec kColumns[ColCount] = {
    {"File", 180}, {"Title", 160},    {"Artist", 140},  {"Album Artist", 120}, {"Album", 140},
    {"Year", 50},  {"Track", 45},     {"Disc", 45},     {"Genre", 90},         {"BPM", 55},
    {"Key", 50},   {"Composer", 120}, {"Comment", 150},
};

// Named because it is needed twice: when the table is built, and when setRowActionsEnabled gives
// editing back after switching it off.
constexpr QAbstractItemView::EditTriggers kEditTriggers =
    QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed;

// Zero and negative numbers count as not set and show as an empty cell. Reading an empty cell back
// gives 0, so an unset field stays unset.
QString numberText(int value) {
    return value >= 1 ? QString::number(value) : QString();
}
// Keeps one decimal, so 120 becomes "120.0". valuesFromTable calls this again to tell an edited
// tempo from an untouched one, so both must use the same format.
QString bpmText(float bpm) {
    return bpm > 0.0f ? QString::number(double(bpm), 'f', 1) : QString();
}

// Reads the row's current values, not the stored ones. A new column needs a case here and a
// matching line in valuesFromTable, otherwise it shows blank or its edits are lost.
QString cellText(const TagRow& row, int col) {
    const TagValues& v = row.current;
    switch (col) {
        case ColFile:
            return QFileInfo(row.path).fileName();
        case ColTitle:
            return v.title;
        case ColArtist:
            return v.artist;
        case ColAlbumArtist:
            return v.albumArtist;
        case ColAlbum:
            return v.album;
        case ColYear:
            return numberText(v.year);
        case ColTrack:
            return numberText(v.trackNumber);
        case ColDisc:
            return numberText(v.discNumber);
        case ColGenre:
            return v.genre;
        case ColBpm:
            return bpmText(v.bpm);
        case ColKey:
            return v.key;
        case ColComposer:
            return v.composer;
        case ColComment:
            return v.comment;
        default:
            return QString();
    }
}

// The library and tag code use UTF-8 std::string while the widgets use QString. This and the
// function below convert between the two.
QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
std::string u(const QString& text) {
    return text.toStdString();
}

// When the reader reports that the title was derived from the file name, the title is left empty,
// so the table does not present it as a tag found in the file.
TagValues valuesFrom(const TrackTags& tags, bool titleFromFileName) {
    TagValues v;
    v.title = titleFromFileName ? QString() : q(tags.title);
    v.artist = q(tags.artist);
    v.albumArtist = q(tags.album_artist);
    v.album = q(tags.album);
    v.genre = q(tags.genre);
    v.comment = q(tags.comment);
    v.composer = q(tags.composer);
    v.label = q(tags.label);
    v.year = tags.year;
    v.trackNumber = tags.track_number;
    v.discNumber = tags.disc_number;
    v.bpm = tags.bpm;
    v.key = q(tags.key_sig);
    v.fileArt = tags.has_art;
    return v;
}

// The names after # are the object names given with setObjectName in this dialog. Changing one
// side alone drops the styling without any error.
const char* kStyle = R"(
QDialog { background: #0f172a; color: #e2e8f0; }
QToolBar { background: #0a0e1a; border-bottom: 1px solid #1e3a5f; spacing: 4px; }
QToolBar QToolButton { color: #e2e8f0; background: #0a0e1a; border: 1px solid #1e3a5f; padding: 3px 8px; }
QToolBar QToolButton:hover { background: #1e3a5f; }
QToolBar QToolButton:pressed { background: #14b8a6; }
QToolBar QToolButton:disabled { color: #475569; }
QTableWidget { background: #111827; alternate-background-color: #0f172a; color: #e2e8f0;
               selection-background-color: #14b8a6; selection-color: white; border: none; }
QHeaderView::section { background: #0a0e1a; color: #e2e8f0; border: 1px solid #1e3a5f; padding: 2px 4px; }
QWidget#tagSidePanel { background: #0f172a; }
QLabel#tagSectionTitle { color: #0d9488; font-weight: bold; font-size: 10px; letter-spacing: 1px;
                         border-bottom: 1px solid #1e3a5f; padding-bottom: 2px; }
QWidget#tagSidePanel QPushButton { background: #0a0e1a; color: #e2e8f0; border: 1px solid #1e3a5f; padding: 4px; }
QWidget#tagSidePanel QPushButton:hover { background: #1e3a5f; }
QWidget#tagSidePanel QPushButton:pressed { background: #14b8a6; }
QWidget#tagBottomBar { background: #0a0e1a; border-top: 1px solid #1e3a5f; }
QPushButton#tagSaveAll { background: #14b8a6; color: white; font-weight: bold; border: none; padding: 0 12px; }
QPushButton#tagSaveAll:hover { background: #2dd4bf; }
QPushButton#tagSaveAll:pressed { background: #0d9488; }
QPushButton#tagSaveAll:disabled { background: #1e3a5f; color: #475569; }
QPushButton#tagClose { background: #1e3a5f; color: #e2e8f0; border: none; padding: 0 12px; }
QPushButton#tagClose:hover { background: #3A4570; }
QProgressBar { background: #1e3a5f; border: none; }
QProgressBar::chunk { background: #14b8a6; }
)";

}  // namespace

// Builds the window from top to bottom and loads the given tracks last, because addFiles uses the
// table, the status label and the side panel. Both library and aiService may be null: the library
// menu is then left out, or the AI actions are disabled.
TagManagerDialog::TagManagerDialog(const std::vector<int64_t>& trackIds, MediaLibrary* library, AiService* aiService,
                                   QWidget* parent)
    : QDialog(parent, Qt::Window), library(library), aiService(aiService) {
    setWindowTitle("🏷  Tag Manager — Quillon");
    setMinimumSize(900, 580);
    resize(1200, 720);
    setAcceptDrops(true);
    // Closing only hides the window. The object lives on until its parent or its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Without a primary screen the size set above stays. Otherwise the window takes 85% of the
    // usable width and 80% of the height, so 1920 by 1080 gives 1632 by 864. Subtracting the
    // window's own centre from the screen's gives the top left corner that centres it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(int(area.width() * 0.85), int(area.height() * 0.80));
        move(area.center() - rect().center());
    }
    setStyleSheet(kStyle);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* toolbar = new QToolBar(this);
    buildToolbar(toolbar);
    main->addWidget(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(4);
    tableWidget = new QTableWidget(0, ColCount, splitter);
    QStringList headers;
    for (const ColumnSpec& c : kColumns) headers << c.header;
    tableWidget->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < ColCount; ++c) tableWidget->setColumnWidth(c, kColumns[c].width);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    // Makes a right click on the header emit the signal that onHeaderContextMenu handles.
    // setRowActionsEnabled turns this off and on again.
    tableWidget->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    tableWidget->verticalHeader()->setDefaultSectionSize(22);
    tableWidget->verticalHeader()->hide();
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableWidget->setAlternatingRowColors(true);
    tableWidget->setShowGrid(false);
    // Sorting would move table rows without moving the elements of rows, and edits would then land
    // on the wrong file.
    tableWidget->setSortingEnabled(false);
    tableWidget->setEditTriggers(kEditTriggers);
    // This fires for changes made by code as well as by the user, and for colours as well as text.
    // Code that fills or tints cells therefore sets updatingTable first.
    connect(tableWidget, &QTableWidget::cellChanged, this, &TagManagerDialog::onCellChanged);
    connect(tableWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TagManagerDialog::onSelectionChanged);
    connect(tableWidget->horizontalHeader(), &QHeaderView::customContextMenuRequested, this,
            &TagManagerDialog::onHeaderContextMenu);
    QWidget* side = buildSidePanel();
    // The panel is created without a parent, so the splitter becomes its owner here. The addWidget
    // calls below fix the order, with the table at index 0 taking the extra width.
    side->setParent(splitter);
    splitter->addWidget(tableWidget);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({900, 220});
    main->addWidget(splitter, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName("tagBottomBar");
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(10, 6, 10, 6);
    statusLabel = new QLabel(bottom);
    // Status texts can contain cell values. Plain text keeps a value such as "<b>" from being read
    // as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    bottomLayout->addWidget(statusLabel, 1);
    setStatus("Ready — drag audio files or click Add Files");
    progressBar = new QProgressBar(bottom);
    progressBar->setRange(0, 100);
    progressBar->setFixedSize(120, 14);
    progressBar->setTextVisible(false);
    progressBar->hide();
    bottomLayout->addWidget(progressBar);
    saveAllButton = new QPushButton("💾  Save All", bottom);
    saveAllButton->setObjectName("tagSaveAll");
    saveAllButton->setFixedHeight(28);
    connect(saveAllButton, &QPushButton::clicked, this, &TagManagerDialog::onSaveAll);
    bottomLayout->addWidget(saveAllButton);
    auto* closeButton = new QPushButton("Close", bottom);
    closeButton->setObjectName("tagClose");
    closeButton->setFixedHeight(28);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    bottomLayout->addWidget(closeButton);
    main->addWidget(bottom);

    if (aiService) {
        connect(aiService, &AiService::tokenReady, this, &TagManagerDialog::onAiToken);
        connect(aiService, &AiService::responseReady, this, &TagManagerDialog::onAiDone);
        connect(aiService, &AiService::requestError, this, &TagManagerDialog::onAiError);
    }

    // Records without a file path are skipped, since there is no file to read tags from.
    if (library && !trackIds.empty()) {
        QStringList paths;
        for (const TrackRecord& record : library->tracksByIds(trackIds))
            if (!record.file_path.empty()) paths << q(record.file_path);
        addFiles(paths);
    }
}

// Runs before the table and the bottom bar exist, so it may only create actions and must not call
// anything that touches those widgets.
void TagManagerDialog::buildToolbar(QToolBar* toolbar) {
    toolbar->setIconSize(QSize(18, 18));
    toolbar->setMovable(false);
    addFilesAction = toolbar->addAction("➕  Add Files", this, &TagManagerDialog::onAddFiles);
    if (library) buildLibraryMenu(toolbar);
    removeAction = toolbar->addAction("✕  Remove", this, &TagManagerDialog::onRemoveSelected);
    toolbar->addSeparator();
    saveAllAction = toolbar->addAction("💾  Save All", this, &TagManagerDialog::onSaveAll);
    // Starts disabled because nothing has been changed yet. An edit enables it, and
    // setRowActionsEnabled works its state out again from the unsaved count.
    saveAllAction->setEnabled(false);
    revertAction = toolbar->addAction("↩  Revert", this, &TagManagerDialog::onRevertAll);
    toolbar->addSeparator();
    aiSelectedAction = toolbar->addAction("🤖  AI Lookup Selected", this, &TagManagerDialog::onAiLookupSelected);
    aiSelectedAction->setToolTip("Look up tags for selected row(s) via AI");
    aiBatchAction = toolbar->addAction("🤖  Batch Lookup All", this, &TagManagerDialog::onAiLookupBatch);
    aiBatchAction->setToolTip("Look up tags for ALL rows sequentially");
    aiSelectedAction->setEnabled(aiService != nullptr);
    aiBatchAction->setEnabled(aiService != nullptr);
    toolbar->addSeparator();
    auto* hint = new QLabel("  Right-click column header → Apply to all rows  ", toolbar);
    hint->setStyleSheet("color: grey; font-style: italic; font-size: 10px;");
    toolbar->addWidget(hint);
}

// Returns a panel without a parent, so the caller has to place it in a parent that will own it.
// The art and pattern sections are children of the panel.
QWidget* TagManagerDialog::buildSidePanel() {
    auto* panel = new QWidget;
    panel->setObjectName("tagSidePanel");
    panel->setMinimumWidth(210);
    panel->setMaximumWidth(270);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(buildArtSection(panel));
    auto* line = new QFrame(panel);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(buildPatternSection(panel));
    layout->addStretch();
    return panel;
}

// Uses only the paths of the records. The tags shown come from the files themselves through
// addFiles, not from the library's fields.
void TagManagerDialog::addTrackRecords(const std::vector<TrackRecord>& records) {
    if (records.empty()) {
        setStatus("No tracks found.", true);
        return;
    }
    QStringList paths;
    for (const TrackRecord& record : records) paths << q(record.file_path);
    addFiles(paths);
    setStatus(QString("Added %1 track(s).").arg(records.size()));
}

// Does nothing while a save is running. Cancelling the file prompt gives an empty list, which
// leaves the table and the status alone.
void TagManagerDialog::onAddFiles() {
    if (saving) return;
    const QStringList paths = Prompts::current().openFileNames(
        this, "Add Audio Files", QDir::homePath(),
        "Audio Files (*.mp3 *.flac *.ogg *.opus *.m4a *.aac *.wav *.aiff *.wv);;All Files (*)");
    if (!paths.isEmpty()) addFiles(paths);
}

// Appends one row per new path and reads its tags straight away. Paths are compared as exact
// strings, and each new row is pushed before the next path is checked, so a path repeated within
// the list is loaded once.
void TagManagerDialog::addFiles(const QStringList& paths) {
    int added = 0;
    TagIO io;
    for (const QString& path : paths) {
        const bool present =
            std::any_of(rows.begin(), rows.end(), [&path](const TagRow& row) { return row.path == path; });
        if (present) continue;
        TagRow row;
        row.path = path;
        row.baseName = QFileInfo(path).completeBaseName();
        TrackTags tags;
        bool titleFromFileName = false;
        // A file whose tags cannot be read still gets a row, with empty values, so it can be
        // tagged by hand.
        if (io.readTags(u(path), tags, false, &titleFromFileName)) row.current = valuesFrom(tags, titleFromFileName);
        // The stored copy is what Revert goes back to.
        row.stored = row.current;
        // The row has to be in rows before populateRow runs, because populateRow ignores an index
        // beyond the end of rows.
        rows.push_back(std::move(row));
        tableWidget->insertRow(tableWidget->rowCount());
        populateRow(tableWidget->rowCount() - 1);
        ++added;
    }
    if (added == 0) return;
    updateTitle();
    setStatus(QString("Loaded %1 file(s)").arg(added));
    // Selecting the first row makes onSelectionChanged show its art. An existing selection is left
    // alone.
    if (selectedRowIndices().isEmpty() && tableWidget->rowCount() > 0) tableWidget->selectRow(0);
}

// Rebuilds every cell of a row from its current values, replacing what was typed in the table.
// setItem takes ownership of the new item and deletes the old one. updatingTable is false on
// return, so do not call this in the middle of a longer muted block.
void TagManagerDialog::populateRow(int row) {
    if (row < 0 || row >= int(rows.size())) return;
    updatingTable = true;
    const TagRow& tagRow = rows[size_t(row)];
    for (int col = 0; col < ColCount; ++col) {
        auto* item = new QTableWidgetItem(cellText(tagRow, col));
        if (col == ColFile) {
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            tintCell(item, kFileColor);
        } else if (tagRow.modified) {
            // The whole row is tinted here, since the row records that it was modified but not in
            // which column.
            tintCell(item, kModifiedColor);
        }
        tableWidget->setItem(row, col, item);
    }
    updatingTable = false;
}

// Handles edits made by the user and by unmuted code such as the header menu's clear command. It
// only marks the row; the new text stays in the cell until syncRowFromTable reads it. Typing the
// old text back in does not clear the mark.
void TagManagerDialog::onCellChanged(int row, int col) {
    if (updatingTable || row < 0 || row >= int(rows.size()) || col == ColFile) return;
    markCell(row, col);
    rows[size_t(row)].modified = true;
    // During a save the action stays disabled. setRowActionsEnabled decides afterwards whether
    // unsaved rows remain.
    if (!saving) saveAllAction->setEnabled(true);
    updateTitle();
}

// Setting a colour emits cellChanged too, so without the mute onCellChanged would call itself
// again. The earlier flag value is put back, which makes this usable inside a block that is
// already muted.
void TagManagerDialog::markCell(int row, int col) {
    const bool was = updatingTable;
    updatingTable = true;
    if (QTableWidgetItem* item = tableWidget->item(row, col)) tintCell(item, kModifiedColor);
    updatingTable = was;
}

// Pass an invalid colour to remove a tint. Callers must have set updatingTable, because each role
// written here signals a cell change.
void TagManagerDialog::tintCell(QTableWidgetItem* item, const QColor& background) {
    // The dark theme writes near-white text: on these light colours it would
    // all but vanish.
    if (background.isValid()) {
        item->setBackground(background);
        item->setForeground(kTintedTextColor);
    } else {
        // Clearing both roles lets the style sheet's colours apply again.
        item->setData(Qt::BackgroundRole, QVariant());
        item->setData(Qt::ForegroundRole, QVariant());
    }
}

// Takes the row's values by copy and overwrites those that have a column. Fields without one, such
// as the label and the file's art flag, come through unchanged. Nothing is stored, so it can also
// be used to look at pending edits.
TagValues TagManagerDialog::valuesFromTable(int row, TagValues v) const {
    const auto cell = [this, row](int col) {
        const QTableWidgetItem* item = tableWidget->item(row, col);
        return item ? item->text().trimmed() : QString();
    };
    v.title = cell(ColTitle);
    v.artist = cell(ColArtist);
    v.albumArtist = cell(ColAlbumArtist);
    v.album = cell(ColAlbum);
    // toInt gives 0 for an empty cell and for text that is not a whole number, and numberText
    // shows 0 as blank.
    v.year = cell(ColYear).toInt();
    v.trackNumber = cell(ColTrack).toInt();
    v.discNumber = cell(ColDisc).toInt();
    v.genre = cell(ColGenre);
    // A tempo the cell shows rounded (128.25 as "128.3") keeps its exact value.
    const QString bpm = cell(ColBpm);
    // Emptying a cell that showed "120.0" makes the texts differ, and the tempo becomes 0, meaning
    // not set.
    if (bpm != bpmText(v.bpm)) v.bpm = bpm.toFloat();
    v.key = cell(ColKey);
    v.composer = cell(ColComposer);
    v.comment = cell(ColComment);
    return v;
}

// The row must be a valid index. Passing v by value copies it before the assignment, so reading
// from and writing to the same object does not clash.
void TagManagerDialog::syncRowFromTable(int row) {
    TagValues& v = rows[size_t(row)].current;
    v = valuesFromTable(row, v);
}

// Locks or unlocks everything that could change the rows. Enabling is not unconditional: the Save
// All action also needs an unsaved row, and the AI actions need a service.
void TagManagerDialog::setRowActionsEnabled(bool enabled) {
    for (QAction* action : {addFilesAction, removeAction, revertAction}) action->setEnabled(enabled);
    saveAllAction->setEnabled(enabled && unsavedCount() > 0);
    saveAllButton->setEnabled(enabled);
    for (QPushButton* button : artButtons) button->setEnabled(enabled);
    applyPatternButton->setEnabled(enabled);
    aiSelectedAction->setEnabled(enabled && aiService);
    aiBatchAction->setEnabled(enabled && aiService);
    tableWidget->horizontalHeader()->setContextMenuPolicy(enabled ? Qt::CustomContextMenu : Qt::NoContextMenu);
    // The cells being written stay as they are until their files are.
    tableWidget->setEditTriggers(enabled ? kEditTriggers : QAbstractItemView::NoEditTriggers);
}

// Asks first, then restores each row's stored values without reading the files again. Text typed
// into cells is dropped because populateRow replaces the items.
void TagManagerDialog::onRevertAll() {
    if (saving || unsavedCount() == 0) return;
    if (Prompts::current().question(this, "Revert All", "Discard all unsaved changes?",
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    for (int i = 0; i < int(rows.size()); ++i) {
        TagRow& row = rows[size_t(i)];
        row.current = row.stored;
        row.modified = false;
        row.artChanged = false;
        populateRow(i);
        // Only the row whose art is on display needs a redraw. It comes after the flags are
        // cleared, so the panel sees the reverted state.
        if (i == artRow) showArtForRow(i);
    }
    saveAllAction->setEnabled(false);
    updateTitle();
    setStatus("Reverted all changes.");
}

// Takes rows out of the list along with their unsaved edits; no file is deleted here.
void TagManagerDialog::onRemoveSelected() {
    if (saving) return;
    QList<int> selected = selectedRowIndices();
    if (selected.isEmpty()) return;
    // Working from the bottom up keeps the remaining indices valid. With rows 1 and 3 of five
    // selected, removing 1 first would shift the old row 4 to index 3, and the wrong file would
    // go.
    std::sort(selected.begin(), selected.end(), std::greater<int>());
    for (int row : selected) {
        if (row < 0 || row >= int(rows.size())) continue;
        tableWidget->removeRow(row);
        rows.erase(rows.begin() + row);
    }
    updateTitle();
}

void TagManagerDialog::onHeaderContextMenu(const QPoint& pos) {
    if (saving) return;
    QHeaderView* header = tableWidget->horizontalHeader();
    const int col = header->logicalIndexAt(pos);
    // The index is -1 when the click is beyond the last column, which this test also catches. The
    // File column is excluded because it shows the path's name and is not a tag.
    if (col < ColTitle || col >= ColCount || rows.empty()) return;
    const QString name = kColumns[col].header;
    QMenu menu(this);
    QAction* apply = menu.addAction(QString("Apply \"%1\" column value to ALL rows").arg(name));
    QAction* clear = menu.addAction(QString("Clear \"%1\" column in selected rows").arg(name));
    // exec returns null when the menu is dismissed, which matches neither action.
    QAction* chosen = menu.exec(header->mapToGlobal(pos));
    if (chosen == apply) {
        onApplyColumnToAll(col);
    } else if (chosen == clear) {
        // The table is not muted here on purpose of the marking: each changed cell goes through
        // onCellChanged, which tints it and flags its row.
        for (int row : selectedRowIndices())
            if (QTableWidgetItem* item = tableWidget->item(row, col)) item->setText(QString());
    }
}

// Copies the cell of the first selected row, or of row 0 when nothing is selected, into every row.
// An empty source cell therefore clears the column everywhere.
void TagManagerDialog::onApplyColumnToAll(int col) {
    if (saving || col < ColTitle || col >= ColCount || rows.empty()) return;
    const QList<int> selected = selectedRowIndices();
    const int source = selected.isEmpty() ? 0 : selected.front();
    const QTableWidgetItem* sourceItem = tableWidget->item(source, col);
    if (!sourceItem) return;
    const QString value = sourceItem->text();
    // With the handler muted, the loop marks the rows itself. The title is then updated once at
    // the end, where going through onCellChanged would recount all rows for each cell.
    updatingTable = true;
    for (int row = 0; row < int(rows.size()); ++row) {
        QTableWidgetItem* item = tableWidget->item(row, col);
        if (!item) {
            item = new QTableWidgetItem;
            tableWidget->setItem(row, col, item);
        }
        item->setText(value);
        tintCell(item, kModifiedColor);
        rows[size_t(row)].modified = true;
    }
    updatingTable = false;
    saveAllAction->setEnabled(true);
    updateTitle();
    // Both texts are filled in by one arg call. With chained calls, a value containing "%2" would
    // have that part replaced by the column name.
    setStatus(QString("Applied \"%1\" to all rows in column %2.").arg(value, kColumns[col].header));
}

// With several rows selected the art comes from the first one listed. When the selection becomes
// empty the last art stays on show, but the pattern preview is still refreshed.
void TagManagerDialog::onSelectionChanged() {
    const QList<int> selected = selectedRowIndices();
    if (!selected.isEmpty()) showArtForRow(selected.front());
    updatePatternPreview();
}

// Gives one index per fully selected row, in the order of the selection model rather than sorted.
// Callers that depend on the order must sort, as onRemoveSelected does.
QList<int> TagManagerDialog::selectedRowIndices() const {
    QList<int> indices;
    for (const QModelIndex& index : tableWidget->selectionModel()->selectedRows()) indices << index.row();
    return indices;
}

// Counted from the rows each time instead of kept as a running total, so it cannot drift when rows
// are removed or reverted.
int TagManagerDialog::unsavedCount() const {
    return int(std::count_if(rows.begin(), rows.end(), [](const TagRow& row) { return row.unsaved(); }));
}

// Call this after any change to the number of rows or their modified state, as nothing else
// refreshes the counts in the title.
void TagManagerDialog::updateTitle() {
    const int unsaved = unsavedCount();
    if (unsaved > 0)
        setWindowTitle(QString("🏷  Tag Manager — %1 file(s) loaded, %2 unsaved").arg(rows.size()).arg(unsaved));
    else
        setWindowTitle(QString("🏷  Tag Manager — %1 file(s) loaded").arg(rows.size()));
}

// Sets the colour on every call, so a normal message after an error returns to the usual colour.
void TagManagerDialog::setStatus(const QString& text, bool isError) {
    statusLabel->setText(text);
    statusLabel->setStyleSheet(QString("font-size: 11px; color: %1;").arg(isError ? "#FF8080" : "#14b8a6"));
}

}  // namespace qln
