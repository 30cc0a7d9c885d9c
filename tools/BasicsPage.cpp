/*
 * Builds the form for a playlist's name, format, length and destinations, and hands the answers
 * out through getters. The widgets themselves hold the state, so a getter reads what is on screen
 * at the time of the call. Signals tie the parts together: the name drives whether the page is
 * complete, and the export box drives whether the path can be edited. The browse button fills the
 * path from a file prompt that uses the current name and format.
 */
#include "tools/BasicsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "library/PlaylistExporter.h"
#include "platform/widgets/Prompts.h"
#include "tools/PlaylistLibraryWidget.h"

namespace qln {

namespace {

// The format box's rows, the recommended format first.
const PlaylistFormat kFormats[] = {M3U8, M3U, PLS, XSPF, ASX};

}  // namespace

BasicsPage::BasicsPage(QWidget* parent) : QWizardPage(parent) {
    setTitle(QStringLiteral("Playlist Identity"));
    setSubTitle(QStringLiteral("Name your playlist and set the target show length."));
    auto* form = new QFormLayout(this);
    form->setSpacing(10);

    nameEdit_ = new QLineEdit(this);
    nameEdit_->setPlaceholderText(QStringLiteral("e.g. Friday Night Classics, Morning Drive..."));
    form->addRow(QStringLiteral("Playlist Name:"), nameEdit_);

    formatBox_ = new QComboBox(this);
    // These rows must stay in the order of kFormats, because format() uses the row number as an
    // index into it.
    formatBox_->addItems({QStringLiteral("M3U8 Playlist UTF-8 (recommended)"), QStringLiteral("M3U Playlist"),
                          QStringLiteral("PLS Winamp"), QStringLiteral("XSPF XML Shareable"),
                          QStringLiteral("ASX Windows Media")});
    formatBox_->setCurrentIndex(0);
    form->addRow(QStringLiteral("Export Format:"), formatBox_);

    targetSpin_ = new QSpinBox(this);
    // The upper limit of 1440 minutes is 24 hours.
    targetSpin_->setRange(0, 1440);
    targetSpin_->setValue(60);
    targetSpin_->setSuffix(QStringLiteral(" min  (0 = no limit)"));
    // A spin box shows this text in place of number and suffix when it stands at its minimum, here
    // 0.
    targetSpin_->setSpecialValueText(QStringLiteral("No duration limit"));
    form->addRow(QStringLiteral("Target Length:"), targetSpin_);

    saveCheck_ = new QCheckBox(QStringLiteral("Save to Library database"), this);
    saveCheck_->setChecked(true);
    form->addRow(QString(), saveCheck_);
    exportCheck_ = new QCheckBox(QStringLiteral("Also export to file:"), this);
    form->addRow(QString(), exportCheck_);

    auto* pathRow = new QHBoxLayout;
    pathEdit_ = new QLineEdit(this);
    browseButton_ = new QPushButton(QStringLiteral("Browse…"), this);
    pathRow->addWidget(pathEdit_, 1);
    pathRow->addWidget(browseButton_);
    form->addRow(QString(), pathRow);
    // The export box starts unticked and toggled fires only on a change, so the first disabled
    // state has to be set by hand.
    pathEdit_->setEnabled(false);
    browseButton_->setEnabled(false);

    // Unticking disables the path but does not clear it, so ticking again brings the earlier path
    // back.
    connect(exportCheck_, &QCheckBox::toggled, this, [this](bool on) {
        pathEdit_->setEnabled(on);
        browseButton_->setEnabled(on);
    });
    // QWizard asks isComplete again only when this signal arrives; without it the Next button
    // would not follow the typing.
    connect(nameEdit_, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(browseButton_, &QPushButton::clicked, this, &BasicsPage::browseExportPath);
}

bool BasicsPage::isComplete() const {
    // The trimmed name is tested, so a name made of spaces alone does not count.
    return !playlistName().isEmpty();
}

QString BasicsPage::playlistName() const {
    return nameEdit_->text().trimmed();
}

QString BasicsPage::exportPath() const {
    // Returned whether or not export is ticked, so callers must ask exportToFile as well.
    return pathEdit_->text().trimmed();
}

PlaylistFormat BasicsPage::format() const {
    const int row = formatBox_->currentIndex();
    // A combo box without a selection reports row -1, which falls back to M3U8. The 5 is the
    // length of kFormats and has to change with it.
    return row >= 0 && row < 5 ? kFormats[row] : M3U8;
}

int BasicsPage::targetMinutes() const {
    return targetSpin_->value();
}

bool BasicsPage::saveToLibrary() const {
    return saveCheck_->isChecked();
}

bool BasicsPage::exportToFile() const {
    return exportCheck_->isChecked();
}

void BasicsPage::browseExportPath() {
    const QString ext = PlaylistExporter::formatExtension(format());
    const QString path = Prompts::current().saveFileName(this, QStringLiteral("Export Playlist"),
                                                         PlaylistLibraryWidget::suggestedFileName(playlistName(), ext),
                                                         QString("Playlist Files (*.%1)").arg(ext));
    // An empty result leaves the path already in the field untouched.
    if (!path.isEmpty()) pathEdit_->setText(path);
}

}  // namespace qln
