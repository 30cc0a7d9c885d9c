#pragma once

#include <QWizardPage>

#include "library/PlaylistFormat.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qln {

// The generator wizard's first page: the playlist's name, export format,
// target length, and whether to save it to the library and/or export it.
// Next waits for a name. GUI thread only.
class BasicsPage : public QWizardPage {
    Q_OBJECT

public:
    explicit BasicsPage(QWidget* parent = nullptr);

    bool isComplete() const override;

    // The name and the path, trimmed.
    QString playlistName() const;
    QString exportPath() const;
    PlaylistFormat format() const;
    // Minutes; 0 is no limit.
    int targetMinutes() const;
    bool saveToLibrary() const;
    bool exportToFile() const;

    QLineEdit* nameEdit() const { return nameEdit_; }
    QComboBox* formatBox() const { return formatBox_; }
    QSpinBox* targetSpin() const { return targetSpin_; }
    QCheckBox* saveCheck() const { return saveCheck_; }
    QCheckBox* exportCheck() const { return exportCheck_; }
    QLineEdit* pathEdit() const { return pathEdit_; }
    QPushButton* browseButton() const { return browseButton_; }

public slots:
    void browseExportPath();

private:
    QLineEdit* nameEdit_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QSpinBox* targetSpin_ = nullptr;
    QCheckBox* saveCheck_ = nullptr;
    QCheckBox* exportCheck_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
};

}  // namespace qln
