#pragma once

#include <QDialog>

#include "library/StreamFavorite.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace qln {

class MediaLibrary;

// The form in which the user adds (a record with id 0) or edits (id above 0)
// one stream bookmark. It never writes to the library, only lists its stream
// categories; the caller stores bookmark() after exec() returned Accepted.
// Fields the form does not show pass through from the given record.
//
// In edit mode the URL is shown read-only: a stored bookmark's URL is its key,
// and an update keeps the stored one, so an edited URL would be dropped.
//
// GUI thread only.
class StreamBookmarkEditDialog : public QDialog {
    Q_OBJECT

public:
    // `mediaLibrary` must not be null.
    StreamBookmarkEditDialog(MediaLibrary* mediaLibrary, const StreamFavorite& bookmark, QWidget* parent = nullptr);

    StreamFavorite bookmark() const;

private slots:
    void onSave();

private:
    void buildForm();
    void loadCategories();
    void fillFromRecord();

    MediaLibrary* library;
    StreamFavorite record;
    bool editMode;
    QLineEdit* urlEdit = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLineEdit* genreEdit = nullptr;
    QComboBox* categoryCombo = nullptr;
    QLineEdit* tagsEdit = nullptr;
    QPlainTextEdit* descriptionEdit = nullptr;
    QSpinBox* bitrateSpin = nullptr;
    QComboBox* codecCombo = nullptr;
    QLineEdit* websiteEdit = nullptr;
    QLineEdit* logoUrlEdit = nullptr;
};

}  // namespace qln
