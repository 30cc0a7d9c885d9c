#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "tools/TagRow.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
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
// GUI thread only; tags are read and written synchronously. While Save All
// runs, the actions that change rows are disabled and a second Save All or
// a close is refused.
class TagManagerDialog : public QDialog {
    Q_OBJECT
public:
    TagManagerDialog(const std::vector<int64_t>& trackIds, MediaLibrary* library, AiService* aiService,
                     QWidget* parent = nullptr);

    // Adds a row per path not already present, read from the file.
    void addFiles(const QStringList& paths);

    const std::vector<TagRow>& tagRows() const { return rows; }
    QTableWidget* table() const { return tableWidget; }
    const QImage& pendingImage() const { return pendingArt; }

    // Colours that carry meaning.
    static const QColor kModifiedColor;
    static const QColor kSavedColor;
    static const QColor kFileColor;
    static constexpr int kSavedFlashMs = 1200;

public slots:
    void onAddFiles();
    void onRemoveSelected();
    void onSaveAll();
    void onRevertAll();
    void onBrowseArt();
    void onApplyArtToSelected();
    void onRemoveArt();
    void onCellChanged(int row, int col);
    void onSelectionChanged();
    void onHeaderContextMenu(const QPoint& pos);
    void onApplyColumnToAll(int col);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildToolbar(QToolBar* toolbar);
    QWidget* buildSidePanel();
    QWidget* buildArtSection(QWidget* panel);
    void populateRow(int row);
    void syncRowFromTable(int row);
    bool saveRow(int row);
    void setStatus(const QString& text, bool isError = false);
    void updateTitle();
    void showArtForRow(int row);
    void showArtImage(const QImage& image);
    void markCell(int row, int col);
    QList<int> selectedRowIndices() const;
    void setRowActionsEnabled(bool enabled);
    int unsavedCount() const;

    std::vector<TagRow> rows;
    bool updatingTable = false;
    bool saving = false;
    int artRow = -1;
    QImage pendingArt;
    MediaLibrary* library = nullptr;
    AiService* aiService = nullptr;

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
};

}  // namespace qln
