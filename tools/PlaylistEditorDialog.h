#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "library/TrackRecord.h"
#include "tools/DurationText.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace qln {

class MediaLibrary;
class PlaylistTrackTable;

// Edits one library playlist as a broadcast show: the ordered tracks with
// their durations and start times, a target length with a live verdict, and
// the ways tracks come in (files, playlist files) and go out (a playlist
// file, the library).
//
// The table and trackList() hold one record per row in row order; a row's
// first cell carries its track id (0 for a file outside the library) and its
// path, so reordering and removing rows can rebuild the list. Nothing reaches
// the library but "Save to Library", which rewrites the playlist in one
// transaction (create or rename, clear, add) and then accepts; a failed
// save is reported and keeps the dialog and its rows. Show name, type,
// auto-cue and notes are for the session only.
//
// An id of 0 or less is a playlist not stored yet. GUI thread only; its
// prompts go through Prompts.
class PlaylistEditorDialog : public QDialog {
    Q_OBJECT

public:
    PlaylistEditorDialog(int64_t playlist_id, const QString& name, MediaLibrary* library, QWidget* parent = nullptr);
    ~PlaylistEditorDialog() override;

    int64_t playlistId() const { return playlistId_; }
    const std::vector<TrackRecord>& trackList() const { return trackList_; }
    int64_t totalMs() const { return totalMs_; }

    PlaylistTrackTable* table() const { return table_; }
    QLineEdit* nameEdit() const { return nameEdit_; }
    QComboBox* formatCombo() const { return formatCombo_; }
    QSpinBox* targetSpin() const { return targetSpin_; }
    QLabel* statsLabel() const { return statsLabel_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* upButton() const { return upButton_; }
    QPushButton* downButton() const { return downButton_; }

    // The verdict of a total against a target in minutes: on target within
    // 30 s either side, else over or under by how much.
    static QString verdict(int64_t totalMs, int targetMinutes);

public slots:
    void onAddTracks();
    void onRemoveTracks();
    void onMoveUp();
    void onMoveDown();
    void onImportPlaylist();
    void onExportPlaylist();
    void onSaveToLibrary();
    void onTableSelectionChanged();
    void onTableRowMoved();
    void updateStats();

private:
    void buildWidgets();
    QWidget* buildTrackPane();
    QWidget* buildShowPane();

    void fillRow(int row, const TrackRecord& track, int64_t startMs);
    void renumberRows();
    void syncTracksFromTable();
    // Appends rows for the records (add and import), then renumbers once.
    void appendRecords(std::vector<TrackRecord> records);
    void moveCurrentRow(int step);
    // Writes the playlist in one transaction; false (with the user told)
    // when the library cannot take it.
    bool storePlaylist(const QString& name);

    MediaLibrary* library_;
    int64_t playlistId_;
    std::vector<TrackRecord> trackList_;
    QLineEdit* nameEdit_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    PlaylistTrackTable* table_ = nullptr;
    QLabel* statsLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QLineEdit* showNameEdit_ = nullptr;
    QComboBox* showTypeCombo_ = nullptr;
    QSpinBox* targetSpin_ = nullptr;
    QCheckBox* autoCueCheck_ = nullptr;
    QPlainTextEdit* notesEdit_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    int64_t totalMs_ = 0;
};

}  // namespace qln
