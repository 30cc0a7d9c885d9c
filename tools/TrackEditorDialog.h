#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "platform/PictureWorkers.h"

class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qln {

class AlbumArtWidget;
class MediaLibrary;

// The modal tag editor for library tracks: one track with its file facts and
// picture, or several at once, where only artist, album, genre and year can
// be set and a value that differs between the tracks shows as "(mixed)".
// Save hands the work to the worker pool's General lane (TagWriteTask),
// which writes only what the user changed into each file and then its row;
// the dialog reports the files that failed, emits tagsUpdated and closes.
// Pictures are never changed here.
//
// GUI thread only. Closing or destroying the dialog while a save runs lets
// the save finish and drops its completion. The track's picture is read
// and decoded on a thread of the dialog's own (ArtImage, within its bound)
// and shown when it comes; a dialog gone by then is given nothing.
class TrackEditorDialog : public QDialog {
    Q_OBJECT
public:
    TrackEditorDialog(MediaLibrary* library, const std::vector<int64_t>& trackIds, QWidget* parent = nullptr);

    // "1023 B", "1 KB", "5.1 MB".
    static QString formatFileSize(int64_t bytes);
    // "62:05": whole minutes (not folded into hours) and two-digit seconds.
    static QString formatDuration(int64_t milliseconds);
    // The track's picture is still being read: the header shows the note.
    bool isLoadingPicture() const { return pictureLoading; }

signals:
    void tagsUpdated();

private slots:
    void onSave();

private:
    void buildUi();
    void loadTrack(int64_t id);
    void loadCommonValues();
    void addInfoRow(QGridLayout* grid, int& row, const QString& caption, QLabel*& value);
    void rememberShownValues();

    MediaLibrary* library = nullptr;
    std::vector<int64_t> trackIds;
    bool multiMode = false;
    QLineEdit* titleEdit = nullptr;
    QLineEdit* artistEdit = nullptr;
    QLineEdit* albumEdit = nullptr;
    QLineEdit* genreEdit = nullptr;
    QSpinBox* yearSpin = nullptr;
    QSpinBox* trackSpin = nullptr;
    QDoubleSpinBox* bpmSpin = nullptr;
    QLineEdit* keyEdit = nullptr;
    QLabel* formatLabel = nullptr;
    QLabel* durationLabel = nullptr;
    QLabel* bitrateLabel = nullptr;
    QLabel* sampleRateLabel = nullptr;
    QLabel* channelsLabel = nullptr;
    QLabel* fileSizeLabel = nullptr;
    QLabel* filePathLabel = nullptr;
    AlbumArtWidget* artWidget = nullptr;
    QPushButton* saveButton = nullptr;

    // What the form showed once loaded: a field counts as edited only when
    // it no longer shows this.
    struct Shown {
        QString title, artist, album, genre, key;
        int year = 0;
        int track = 0;
        double bpm = 0.0;
    };
    Shown shown;
    bool pictureLoading = false;
    PictureWorkers pictures{this, "qln-editor-art"};
};

}  // namespace qln
