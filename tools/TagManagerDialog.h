#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "library/TrackRecord.h"
#include "platform/PictureWorkers.h"
#include "tools/ParsedName.h"
#include "tools/TagRow.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QDragEnterEvent;
class QDropEvent;
class QTableWidget;
class QTableWidgetItem;
class QToolBar;

namespace qln {

class AiService;
class MediaLibrary;

// The batch tag editor: a table of audio files, one column per tag, cells
// edited in place or copied down a column, cover art assigned from an image,
// and every changed row written back to its file with "Save All". It never
// changes the library database; the window refreshes its view when the
// dialog finishes.
//
// A save starts from the file's own tags and writes over them only the
// dialog's fields, so lyrics, ISRC and the rest of a file survive; its
// picture changes only for rows whose art was applied or removed here.
//
// GUI thread only. Save All writes the files on the worker pool's General
// lane, so the window stays responsive however long the disk takes; each
// row is marked as its file is written. While it runs, editing and the
// actions that change rows are disabled and a second Save All or a close is
// refused with kStillSavingText in the status line. Every way of closing
// (the close button, Escape, reject(), close() from the window) passes the
// one guard; its Save waits for Save All and closes only when every row is
// written. A file that is not written is named with why in a warning, and
// its row keeps its edits.
//
// Pictures are read and decoded on threads of the dialog's own (ArtImage,
// within its bound), never on the GUI thread: the selected row's preview
// (the panel is blank until it comes) and the image Browse or a drop loads
// for Apply to Selected, which until it comes says to wait. A later request
// supersedes an earlier one; a dialog gone by then is given nothing.
class TagManagerDialog : public QDialog {
    Q_OBJECT
public:
    TagManagerDialog(const std::vector<int64_t>& trackIds, MediaLibrary* library, AiService* aiService,
                     QWidget* parent = nullptr);

    // Adds a row per path not already present, read from the file.
    void addFiles(const QStringList& paths);
    // Adds the records' files: "Added %1 track(s)." or "No tracks found.".
    void addTrackRecords(const std::vector<TrackRecord>& records);

    // File-name parsing (see FilenamePattern).
    static ParsedName parseWithPattern(const QString& pattern, const QString& name);
    static ParsedName parseFilenameHeuristic(const QString& name);
    static QString detectPattern(const std::vector<TagRow>& rows);
    // Writes the tags of an AI answer (one JSON object somewhere in the text)
    // into the row's cells.
    void applyAiReply(int row, const QString& text);

    const std::vector<TagRow>& tagRows() const { return rows; }
    // The files written since the dialog opened, each once, in the order
    // first written.
    const QStringList& savedPaths() const { return saved; }
    QTableWidget* table() const { return tableWidget; }
    const QImage& pendingImage() const { return pendingArt; }
    // A picture Browse or a drop asked for is still being read.
    bool isLoadingArt() const { return artLoading; }
    bool isSaving() const { return saving; }
    // The last close was refused because the guard's Save left rows unsaved.
    bool closeKeptUnsavedRows() const { return keptUnsavedRows; }

    // Colours that carry meaning; text on them is dark whatever the theme.
    static const QColor kModifiedColor;
    static const QColor kSavedColor;
    static const QColor kFileColor;
    static const QColor kTintedTextColor;
    static constexpr int kSavedFlashMs = 1200;
    // The status while a close waits for Save All.
    static constexpr const char* kStillSavingText =
        "Still saving: the window can be closed once Save All has finished.";
    // The status after the close guard's Save left rows unsaved (%1 of them).
    static constexpr const char* kNotClosedText = "Not closed: %1 row(s) could not be saved and keep their edits.";

public slots:
    void onAddFiles();
    void onAddFromLibrary();
    void onRemoveSelected();
    void onSaveAll();
    void onRevertAll();
    void onBrowseArt();
    void onApplyArtToSelected();
    void onRemoveArt();
    void onAutoDetectPattern();
    void onApplyPattern();
    void onPatternTextChanged();
    void onAiLookupSelected();
    void onAiLookupBatch();
    void onAiToken(int req_id, const QString& token);
    void onAiDone(int req_id, const QString& full);
    void onAiError(int req_id, const QString& error);
    void onCellChanged(int row, int col);
    void onSelectionChanged();
    void onHeaderContextMenu(const QPoint& pos);
    void onApplyColumnToAll(int col);

signals:
    // A Save All has ended: every row it took is written or counted as failed.
    void saveAllFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildToolbar(QToolBar* toolbar);
    QWidget* buildSidePanel();
    QWidget* buildArtSection(QWidget* panel);
    QWidget* buildPatternSection(QWidget* panel);
    void buildLibraryMenu(QToolBar* toolbar);
    void updatePatternPreview();
    void runNextBatchLookup();
    void sendAiRequest(const QString& system, const QString& userTemplate, int row);
    void endAiProgress();
    void populateRow(int row);
    void syncRowFromTable(int row);
    // The row's text and number values as its cells show them, over `base`.
    TagValues valuesFromTable(int row, TagValues base) const;
    // A running Save All: its rows read from the table, then the reports
    // handed from its threads to the GUI thread.
    struct SaveRun;
    // Reads the rows to write, a few milliseconds' worth at a time so the
    // window's timers and painting go on between, then starts the writing.
    void readSaveRows();
    // Takes the reports waiting, a few milliseconds' worth at a time, and
    // ends the Save All after its last.
    void takeSaveReports();
    // One row's report: its file was written with `values` (or not). True
    // when the row was marked as saved.
    bool rowWritten(int row, bool written, const TagValues& values);
    void finishSaveAll();
    void waitForSaveAll();
    // The close guard: false keeps the dialog open (a save runs, or the user
    // cancelled the question about unsaved rows).
    bool mayClose();
    void setStatus(const QString& text, bool isError = false);
    void updateTitle();
    void showArtForRow(int row);
    // `image` fitted to the panel already (off the GUI thread).
    void showArtImage(const QImage& image);
    void showNoArt(const char* text);
    // Reads the image file at `path` on the art thread into pendingArt; the
    // status says what came of it as Browse (`browsed`) or a drop says it.
    void loadArt(const QString& path, bool browsed);
    void markCell(int row, int col);
    // Gives a cell one of the meaning colours with dark text on it, or (an
    // invalid colour) the theme's own background and text again.
    static void tintCell(QTableWidgetItem* item, const QColor& background);
    QList<int> selectedRowIndices() const;
    void setRowActionsEnabled(bool enabled);
    int unsavedCount() const;

    std::vector<TagRow> rows;
    QStringList saved;
    bool updatingTable = false;
    bool saving = false;
    bool closeApproved = false;                          // a close event passed the guard and is ending the dialog
    bool keptUnsavedRows = false;                        // see closeKeptUnsavedRows()
    int savedRows = 0, failedRows = 0, rowsToWrite = 0;  // of the running Save All
    QStringList failedFiles;                             // of the running Save All, each with why
    std::shared_ptr<SaveRun> saveRun;
    int artRow = -1;
    QImage pendingArt;
    quint64 artShown = 0;      // the art panel's latest request
    quint64 artLoad = 0;       // the latest Browse or drop's picture
    bool artLoading = false;   // that picture is on its way
    bool sayArtLoaded = true;  // its arrival is told in the status (a drop's rows say so instead)
    MediaLibrary* library = nullptr;
    AiService* aiService = nullptr;
    int aiRequestId = -1;
    int aiRow = -1;
    bool batchRunning = false;
    int batchIndex = 0;
    QString aiBuffer;
    bool aiSending = false;  // inside sendRequest: its errors are this request's

    QTableWidget* tableWidget = nullptr;
    QAction* addFilesAction = nullptr;
    QAction* removeAction = nullptr;
    QAction* saveAllAction = nullptr;
    QAction* revertAction = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* saveAllButton = nullptr;
    QLabel* artLabel = nullptr;
    QLabel* artHintLabel = nullptr;
    QList<QPushButton*> artButtons;
    QComboBox* presetCombo = nullptr;
    QLineEdit* patternEdit = nullptr;
    QLabel* previewLabel = nullptr;
    QPushButton* applyPatternButton = nullptr;
    QAction* aiSelectedAction = nullptr;
    QAction* aiBatchAction = nullptr;
    // Two for the previews: the latest starts beside the one told to stop.
    PictureWorkers artPreviews{this, "qln-tag-preview", 2};
    PictureWorkers artLoads{this, "qln-tag-art"};
};

}  // namespace qln
