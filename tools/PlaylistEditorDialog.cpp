/*
 * Edits one playlist in a table with a live summary beside it. The tracks live in two places, the
 * table rows and trackList_, tied together by the id and path kept in a row's number cell. The
 * constructor fills the table from the list; after that the table leads: moving or removing rows
 * changes the table first, and onTableRowMoved() then rebuilds trackList_ from it, renumbers the
 * rows and refreshes the totals, in that order. The widgets must be built before anything fills or
 * reads them.
 */
#include "tools/PlaylistEditorDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "library/MediaLibrary.h"
#include "tools/PlaylistTrackTable.h"

namespace qln {

namespace {

// The values are the table's column indices. The header labels, the width list and the cell list
// in fillRow() follow the same order, and kColumns must match the count, so a new column means a
// change in each of these places.
enum Column {
    NumberColumn,
    TitleColumn,
    ArtistColumn,
    AlbumColumn,
    DurationColumn,
    BpmColumn,
    KeyColumn,
    RunningColumn
};
constexpr int kColumns = 8;
// Both roles sit on the number cell alone. They are the link from a row back to its record and
// travel with the cell when rows change places.
constexpr int kIdRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;

const char* const kTableStyle =
    "QTableWidget { background: #111827; color: #e2e8f0; alternate-background-color: #0f172a;"
    " gridline-color: #1e3a5f; border: 1px solid #1e3a5f; }"
    "QTableWidget::item:selected { background: rgba(20,184,166,0.25); color: #14b8a6; }"
    "QHeaderView::section { background: #0a0e1a; color: #e2e8f0; font-weight: bold; padding: 4px 8px;"
    " border: none; border-right: 1px solid #1e3a5f; border-bottom: 1px solid #1e3a5f; }";

const char* const kSaveStyle =
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #14b8a6, stop:1 #0d9488);"
    " color: white; font-weight: bold; border: none; border-radius: 2px; padding: 0 12px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2dd4bf, stop:1 #14b8a6); }"
    "QPushButton:disabled { background: #1e3a5f; color: #475569; }";

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QPushButton* makeButton(const QString& text, const QString& tip, const QString& accessible, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setToolTip(tip);
    button->setAccessibleName(accessible);
    return button;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A BPM cell: rounded half up, empty at 0.5 and below (and for no number).
QString bpmText(float bpm) {
    // Written as a negation so that NaN, for which the comparison is false, is caught as well;
    // infinity needs the second test. 127.5 gives "128" and 0.6 gives "1".
    if (!(bpm > 0.5f) || !std::isfinite(bpm)) return QString();
    return QString::number(std::floor(double(bpm) + 0.5), 'f', 0);
}

// Whole seconds of a "m:ss" or "h:mm:ss" cell; anything else counts nothing.
int64_t durationCellMs(const QString& text) {
    // "3:25" gives 3 * 60000 + 25 * 1000 = 205000, and "1:02:03" gives 62 minutes and 3 seconds,
    // 3723000. An empty cell splits into one part and counts 0. The saturating calls hold huge
    // numbers at the limit instead of letting them overflow.
    const QStringList parts = text.split(QLatin1Char(':'));
    auto part = [&](int i) { return int64_t(parts[i].toLongLong()); };  // not a number: 0
    if (parts.size() == 2) return addSaturated(multiplySaturated(part(0), 60000), multiplySaturated(part(1), 1000));
    if (parts.size() == 3) {
        const int64_t minutes = addSaturated(multiplySaturated(part(0), 60), part(1));
        return addSaturated(multiplySaturated(minutes, 60000), multiplySaturated(part(2), 1000));
    }
    return 0;
}

}  // namespace

PlaylistEditorDialog::PlaylistEditorDialog(int64_t playlist_id, const QString& name, MediaLibrary* library,
                                           QWidget* parent)
    : QDialog(parent), library_(library), playlistId_(playlist_id > 0 ? playlist_id : -1) {
    // An id of 0 or below has become -1 and stands for a playlist without stored tracks: the list
    // then starts empty.
    if (library_ && playlistId_ > 0) trackList_ = library_->playlistTracks(playlistId_);
    setWindowTitle(QString("Playlist Editor Pro — %1").arg(name));
    // Has to come before any use of nameEdit_, table_ and the labels, which are created in it.
    buildWidgets();
    nameEdit_->setText(name);

    // Filled with the running column's width fixed: fitted to its contents
    // it would be measured afresh for every cell written.
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(RunningColumn, QHeaderView::Fixed);
    // The rows have to exist before fillRow() can set their cells.
    table_->setRowCount(int(trackList_.size()));
    // The sum of the tracks before the row. Durations of 200000, 180000 and 240000 ms give starts
    // of 0, 200000 and 380000; the 0 is shown as an empty cell.
    int64_t start = 0;
    for (size_t i = 0; i < trackList_.size(); ++i) {
        fillRow(int(i), trackList_[i], start);
        start = addSaturated(start, trackList_[i].duration_ms);
    }
    header->setSectionResizeMode(RunningColumn, QHeaderView::ResizeToContents);
    updateStats();
}

PlaylistEditorDialog::~PlaylistEditorDialog() = default;

// Creates both panes before the connections at the end, which need table_ from one and targetSpin_
// from the other.
void PlaylistEditorDialog::buildWidgets() {
    resize(1100, 700);
    setMinimumSize(800, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 8);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(boldLabel(QStringLiteral("Playlist Name:"), this));
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setMinimumWidth(240);
    nameEdit_->setToolTip(
        QStringLiteral("Playlist name — used as the library display name and default export filename"));
    nameEdit_->setAccessibleName(QStringLiteral("Playlist name"));
    top->addWidget(nameEdit_, 2);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("Default Export Format:"), this));
    formatCombo_ = new QComboBox(this);
    formatCombo_->addItems({QStringLiteral("M3U Playlist (.m3u)"), QStringLiteral("M3U8 UTF-8 (.m3u8)"),
                            QStringLiteral("PLS Winamp (.pls)"), QStringLiteral("XSPF XML (.xspf)"),
                            QStringLiteral("ASX Windows Media (.asx)")});
    // Index 1 is the M3U8 entry; reordering the list above means changing this number too.
    formatCombo_->setCurrentIndex(1);
    formatCombo_->setToolTip(QStringLiteral(
        "File format used when clicking Export As…\nM3U8 = UTF-8 (recommended), M3U = ASCII, PLS = Winamp/Shoutcast, "
        "XSPF = XML standard, ASX = Windows Media"));
    formatCombo_->setAccessibleName(QStringLiteral("Default export format"));
    top->addWidget(formatCombo_);
    top->addStretch();
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(4);
    splitter->addWidget(buildTrackPane());
    splitter->addWidget(buildShowPane());
    // Extra width is shared three to one in favour of the tracks, until the right pane reaches the
    // maximum set in buildShowPane(). The sizes below are the starting widths.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({740, 340});
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close carries the reject role, so the box reports it through rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &PlaylistEditorDialog::onTableSelectionChanged);
    // This signal and the next end in the same slot. It takes no arguments and reads the new order
    // from the table itself, so it need not know which rows moved or how.
    connect(table_->model(), &QAbstractItemModel::rowsMoved, this, &PlaylistEditorDialog::onTableRowMoved);
    connect(table_, &PlaylistTrackTable::rowsReordered, this, &PlaylistEditorDialog::onTableRowMoved);
    // Connected after the panes are built, so that setting the start value of 60 does not run
    // updateStats() while the summary label does not exist yet.
    connect(targetSpin_, &QSpinBox::valueChanged, this, &PlaylistEditorDialog::updateStats);
}

QWidget* PlaylistEditorDialog::buildTrackPane() {
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    addButton_ = makeButton(QStringLiteral("+ Add Tracks"),
                            QStringLiteral("Add audio files to this playlist (opens file picker)"),
                            QStringLiteral("Add Tracks"), pane);
    removeButton_ =
        makeButton(QStringLiteral("− Remove"), QStringLiteral("Remove selected track(s) from the playlist (Delete)"),
                   QStringLiteral("Remove Selected Tracks"), pane);
    upButton_ = makeButton(QStringLiteral("↑ Up"), QStringLiteral("Move selected track up one position (Alt+Up)"),
                           QStringLiteral("Move Track Up"), pane);
    downButton_ =
        makeButton(QStringLiteral("↓ Down"), QStringLiteral("Move selected track down one position (Alt+Down)"),
                   QStringLiteral("Move Track Down"), pane);
    auto* importButton = makeButton(QStringLiteral("Import…"),
                                    QStringLiteral("Import tracks from an existing M3U, M3U8, PLS, or XSPF file"),
                                    QStringLiteral("Import Playlist"), pane);
    auto* exportButton = makeButton(QStringLiteral("Export As…"),
                                    QStringLiteral("Export this playlist to a file in the selected format"),
                                    QStringLiteral("Export Playlist As"), pane);
    auto* saveButton =
        makeButton(QStringLiteral("💾 Save to Library"),
                   QStringLiteral("Save this playlist to the Quillon library database (overwrites existing)"),
                   QStringLiteral("Save to Library"), pane);
    saveButton->setStyleSheet(kSaveStyle);
    for (QPushButton* b : {addButton_, removeButton_, upButton_, downButton_}) row->addWidget(b);
    row->addSpacing(8);
    row->addWidget(importButton);
    row->addWidget(exportButton);
    row->addStretch();
    row->addWidget(saveButton);
    layout->addLayout(row);
    // Nothing is selected yet; onTableSelectionChanged() switches these three from here on.
    for (QPushButton* b : {removeButton_, upButton_, downButton_}) b->setEnabled(false);

    table_ = new PlaylistTrackTable(pane);
    table_->setColumnCount(kColumns);
    table_->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Artist"),
                                       QStringLiteral("Album"), QStringLiteral("Duration"), QStringLiteral("BPM"),
                                       QStringLiteral("Key"), QStringLiteral("Running")});
    // Whole rows must be selected: selectedRows(), on which moving and removing rest, lists just
    // the rows whose columns are all selected.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setAlternatingRowColors(true);
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    // In this mode an item view takes drops from itself alone and treats them as moves.
    table_->setDragDropMode(QAbstractItemView::InternalMove);
    table_->setDefaultDropAction(Qt::MoveAction);
    table_->setShowGrid(false);
    // The number column shows the row numbers in place of this header.
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(22);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    // Seven widths for the columns before RunningColumn, which is fitted to its contents. The 210
    // for the title is no more than a start value, as that column is then stretched over the spare
    // width.
    const int widths[] = {36, 210, 150, 130, 65, 48, 46};
    for (int c = 0; c < 7; ++c) table_->setColumnWidth(c, widths[c]);
    header->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(RunningColumn, QHeaderView::ResizeToContents);
    table_->setToolTip(QStringLiteral("Track list — drag rows to reorder · double-click to edit"));
    table_->setAccessibleName(QStringLiteral("Playlist track list"));
    table_->setStyleSheet(kTableStyle);
    layout->addWidget(table_, 1);

    statsLabel_ = new QLabel(pane);
    statsLabel_->setStyleSheet(QStringLiteral("color:#64748b; padding:2px;"));
    layout->addWidget(statsLabel_);

    connect(addButton_, &QPushButton::clicked, this, &PlaylistEditorDialog::onAddTracks);
    connect(removeButton_, &QPushButton::clicked, this, &PlaylistEditorDialog::onRemoveTracks);
    connect(upButton_, &QPushButton::clicked, this, &PlaylistEditorDialog::onMoveUp);
    connect(downButton_, &QPushButton::clicked, this, &PlaylistEditorDialog::onMoveDown);
    connect(importButton, &QPushButton::clicked, this, &PlaylistEditorDialog::onImportPlaylist);
    connect(exportButton, &QPushButton::clicked, this, &PlaylistEditorDialog::onExportPlaylist);
    connect(saveButton, &QPushButton::clicked, this, &PlaylistEditorDialog::onSaveToLibrary);
    return pane;
}

QWidget* PlaylistEditorDialog::buildShowPane() {
    auto* pane = new QWidget(this);
    // These limits bound the pane however the splitter is dragged, short of collapsing it.
    pane->setMinimumWidth(240);
    pane->setMaximumWidth(380);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(6);

    auto* group = new QGroupBox(QStringLiteral("SHOW / PROGRAM MANAGER"), pane);
    auto* form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignRight);
    form->setSpacing(6);
    showNameEdit_ = new QLineEdit(group);
    showNameEdit_->setPlaceholderText(QStringLiteral("Show / program name..."));
    showNameEdit_->setToolTip(QStringLiteral("Name of the show or program this playlist belongs to"));
    showNameEdit_->setAccessibleName(QStringLiteral("Show name"));
    form->addRow(QStringLiteral("Show Name:"), showNameEdit_);
    showTypeCombo_ = new QComboBox(group);
    showTypeCombo_->addItems({QStringLiteral("Music Show"), QStringLiteral("Talk Show"),
                              QStringLiteral("Mixed Music & Talk"), QStringLiteral("Live Recording"),
                              QStringLiteral("Podcast Episode"), QStringLiteral("News / Weather"),
                              QStringLiteral("Commercial Block"), QStringLiteral("Other")});
    showTypeCombo_->setToolTip(QStringLiteral("Category of broadcast program — affects rundown calculations"));
    showTypeCombo_->setAccessibleName(QStringLiteral("Show type"));
    form->addRow(QStringLiteral("Show Type:"), showTypeCombo_);
    targetSpin_ = new QSpinBox(group);
    // Minutes, as verdict() expects them; 1440 of them are 24 hours.
    targetSpin_->setRange(1, 1440);
    targetSpin_->setValue(60);
    targetSpin_->setSuffix(QStringLiteral(" min"));
    targetSpin_->setToolTip(
        QStringLiteral("Target runtime in minutes — the summary shows whether you're over or under (1–1440 min)"));
    targetSpin_->setAccessibleName(QStringLiteral("Target show length in minutes"));
    form->addRow(QStringLiteral("Target Length:"), targetSpin_);
    autoCueCheck_ = new QCheckBox(QStringLiteral("Auto-cue next track"), group);
    autoCueCheck_->setChecked(true);
    autoCueCheck_->setToolTip(
        QStringLiteral("When enabled, the player automatically advances to the next track at the end of each song"));
    autoCueCheck_->setAccessibleName(QStringLiteral("Auto-cue next track"));
    form->addRow(QString(), autoCueCheck_);
    layout->addWidget(group);

    summaryLabel_ = new QLabel(pane);
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setMinimumHeight(80);
    // updateStats() writes this label's text with tags for bold and line breaks, so the format is
    // set outright and not left to Qt's own detection.
    summaryLabel_->setTextFormat(Qt::RichText);
    summaryLabel_->setToolTip(QStringLiteral("Live summary: track count, total time, and target difference"));
    summaryLabel_->setStyleSheet(
        QStringLiteral("background:#111827; border:1px solid #1e3a5f; border-radius:1px;padding:8px; color:#e2e8f0;"));
    layout->addWidget(summaryLabel_);

    layout->addWidget(boldLabel(QStringLiteral("Show Notes / Producer Notes:"), pane));
    notesEdit_ = new QPlainTextEdit(pane);
    notesEdit_->setMinimumHeight(120);
    notesEdit_->setPlaceholderText(
        QStringLiteral("Producer notes, track order rationale, sweeper cues, ad breaks...\nThis text is for broadcast "
                       "planning only — not saved to the playlist file."));
    notesEdit_->setToolTip(QStringLiteral(
        "Private production notes — sweeper cues, ad placement, segment breaks. Not included in exported file."));
    notesEdit_->setAccessibleName(QStringLiteral("Producer notes"));
    layout->addWidget(notesEdit_, 1);
    return pane;
}

// Builds the row's eight cells anew. The row must exist already, and startMs is the time at which
// the track begins, so the first row gets 0.
void PlaylistEditorDialog::fillRow(int row, const TrackRecord& track, int64_t startMs) {
    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    constexpr Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // Without a title the file name serves, less its last suffix: "/m/01.intro.mp3" shows as
    // "01.intro".
    const QString title = track.title.empty() ? QFileInfo(qs(track.file_path)).completeBaseName() : qs(track.title);
    // The entries must follow the Column order, since the loop below uses their index as the
    // column.
    const struct {
        QString text;
        Qt::Alignment alignment;
    } cells[kColumns] = {{QString::number(row + 1), Qt::AlignCenter},
                         {title, left},
                         {qs(track.artist), left},
                         {qs(track.album), left},
                         {formatDuration(track.duration_ms), right},
                         {bpmText(track.bpm), Qt::AlignCenter},
                         {qs(track.key_sig), Qt::AlignCenter},
                         {startMs >= 1 ? formatRunTime(startMs) : QString(), right}};
    for (int c = 0; c < kColumns; ++c) {
        auto* item = new QTableWidgetItem(cells[c].text);
        item->setTextAlignment(cells[c].alignment);
        // The drop flag is left out, so a dragged row is dropped between rows and not onto a cell.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
        // syncTracksFromTable() finds the row's record through these two values, not through the
        // visible texts: by the id if there is one, else by the path.
        if (c == NumberColumn) {
            item->setData(kIdRole, qint64(track.id));
            item->setData(kPathRole, qs(track.file_path));
        }
        // The table takes ownership of the item and deletes the one it replaces.
        table_->setItem(row, c, item);
    }
}

void PlaylistEditorDialog::renumberRows() {
    // Adds up the duration texts of the rows and not trackList_, so it counts in whole seconds,
    // where updateStats() adds the milliseconds of the records.
    int64_t sum = 0;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* duration = table_->item(row, DurationColumn);
        const QString durationText = duration ? duration->text() : QString();
        // Written before the row's own duration is added, so the cell shows when the track starts.
        // "3:20", "3:00" and "4:00" give an empty cell, then the run times for 200000 and 380000
        // ms.
        if (QTableWidgetItem* running = table_->item(row, RunningColumn))
            running->setText(sum > 0 ? formatRunTime(sum) : QString());
        if (QTableWidgetItem* number = table_->item(row, NumberColumn)) number->setText(QString::number(row + 1));
        sum = addSaturated(sum, durationCellMs(durationText));
    }
}

void PlaylistEditorDialog::syncTracksFromTable() {
    // The first record of each id and each path, as a linear search from the
    // top would find them.
    std::unordered_map<int64_t, size_t> byId;
    std::unordered_map<std::string, size_t> byPath;
    // emplace() leaves an existing key alone, which is what keeps the first record. Ids of 0 or
    // below stay out of the map, as several tracks without an id could share one.
    for (size_t i = 0; i < trackList_.size(); ++i) {
        if (trackList_[i].id > 0) byId.emplace(trackList_[i].id, i);
        byPath.emplace(trackList_[i].file_path, i);
    }
    // Built beside trackList_, because records are still being read from it, and put in place at
    // the end. They are copied and not moved out, so a track that stands in two rows is found for
    // both.
    std::vector<TrackRecord> rebuilt;
    rebuilt.reserve(size_t(table_->rowCount()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* cell = table_->item(row, NumberColumn);
        if (!cell) continue;
        const int64_t id = cell->data(kIdRole).toLongLong();
        const std::string path = cell->data(kPathRole).toString().toStdString();
        // A positive id decides alone: if the map does not know it, the path map is not tried and
        // the row goes on to the library lookup. Rows without such an id are matched by path.
        if (id > 0) {
            if (const auto found = byId.find(id); found != byId.end()) {
                rebuilt.push_back(trackList_[found->second]);
                continue;
            }
        } else if (const auto found = byPath.find(path); found != byPath.end()) {
            rebuilt.push_back(trackList_[found->second]);
            continue;
        }
        // Reached by rows whose track is not in the list so far; the record is then read from the
        // library by its path.
        if (library_) rebuilt.push_back(library_->trackByPath(path));
    }
    trackList_ = std::move(rebuilt);
}

QString PlaylistEditorDialog::verdict(int64_t totalMs, int targetMinutes) {
    // Take a target of 60 minutes, 3600000 ms. A total of 3625000 is 25000 over and still on
    // target; 3630000 is exactly 30000 over and no longer is; 3000000 is reported as 600000 under.
    const int64_t diff = addSaturated(totalMs, -int64_t(targetMinutes) * 60000);
    if (diff > -30000 && diff < 30000) return QStringLiteral("✓ On target");
    if (diff > 0) return QString("⚠ +%1 over target").arg(formatDuration(diff));
    // INT64_MIN has no positive counterpart, so negating it would overflow; the largest value is
    // shown in that case.
    return QString("⏳ %1 under target").arg(formatDuration(diff == INT64_MIN ? INT64_MAX : -diff));
}

// Adds everything up afresh from trackList_, so the list must be in step with the table before the
// call. The target spin box leads here too, although it affects just the summary.
void PlaylistEditorDialog::updateStats() {
    totalMs_ = 0;
    for (const TrackRecord& track : trackList_) totalMs_ = addSaturated(totalMs_, track.duration_ms);
    const QString total = totalMs_ > 0 ? formatRunTime(totalMs_) : QString();
    const int count = int(trackList_.size());
    statsLabel_->setText(QString("%1 track(s)  ·  %2 total").arg(count).arg(total));
    const int target = targetSpin_->value();
    // Each arg() call fills the lowest place number still open, so the calls must stand in the
    // order of the numbers.
    summaryLabel_->setText(QString("<b>%1</b> track(s)<br>Total: <b>%2</b><br>Target: <b>%3 min</b><br>%4")
                               .arg(count)
                               .arg(total)
                               .arg(target)
                               .arg(verdict(totalMs_, target)));
}

void PlaylistEditorDialog::onTableSelectionChanged() {
    const bool selected = !table_->selectionModel()->selectedRows().isEmpty();
    // Up and Down are enabled on the first and last row as well; moveCurrentRow() turns such a
    // move away itself.
    for (QPushButton* b : {removeButton_, upButton_, downButton_}) b->setEnabled(selected);
}

// Swaps a row with its neighbour, step being -1 for up and 1 for down. With several rows selected,
// the one that selectedRows() lists first is moved.
void PlaylistEditorDialog::moveCurrentRow(int step) {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    const int other = row + step;
    // The first row cannot go up, where other would be -1, nor the last one down.
    if (other < 0 || other >= table_->rowCount()) return;
    for (int c = 0; c < table_->columnCount(); ++c) {
        // takeItem() hands the items over without deleting them. Both must be out before either is
        // put back, since setItem() deletes what it finds in a cell. The number cell moves too and
        // brings the row's id and path along.
        QTableWidgetItem* a = table_->takeItem(row, c);
        QTableWidgetItem* b = table_->takeItem(other, c);
        table_->setItem(row, c, b);
        table_->setItem(other, c, a);
    }
    // The selection follows the track, so pressing the button again moves the same one further.
    table_->selectRow(other);
    // Swapping cells moves no rows of the model and so sends no rowsMoved; the update has to be
    // called here.
    onTableRowMoved();
}

void PlaylistEditorDialog::onMoveUp() {
    moveCurrentRow(-1);
}

void PlaylistEditorDialog::onMoveDown() {
    moveCurrentRow(1);
}

void PlaylistEditorDialog::onRemoveTracks() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    std::vector<int> rows;
    // Kept as plain numbers, because removing rows makes the model indexes stale.
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    // Sorting through reverse iterators gives falling order. Of rows 1 and 3, row 3 goes first and
    // row 1 keeps its place; the other way round, row 3 would by then be the former row 4.
    std::sort(rows.rbegin(), rows.rend());
    for (const int row : rows) table_->removeRow(row);
    onTableRowMoved();
}

void PlaylistEditorDialog::onTableRowMoved() {
    // The list is rebuilt first because updateStats() adds up trackList_. Code that moves or
    // removes rows has to end in this slot, or the list and the table drift apart.
    syncTracksFromTable();
    renumberRows();
    updateStats();
}

}  // namespace qln
