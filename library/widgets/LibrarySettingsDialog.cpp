/*
 * Edits the list of scan folders and starts scans from it. The list widget is the working copy:
 * folders() reads it, and an add or removal writes the whole list back at once through
 * saveFolders, so there is no OK or Cancel step. onScanNow hands the list to the library and locks
 * the scan button; from then on the library's signals drive the display, and onScanFinished
 * unlocks the button.
 */
#include "library/widgets/LibrarySettingsDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/MediaLibrary.h"
#include "platform/TrackCountText.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {
const char* const kSettingKey = "scan_dirs";
}

// Passed to startScan as they stand here, in lower case and without a leading dot.
const QStringList LibrarySettingsDialog::kAudioExtensions = {"mp3", "flac", "ogg", "opus", "wav",
                                                             "aac", "m4a",  "wma", "aiff", "ape"};

LibrarySettingsDialog::LibrarySettingsDialog(MediaLibrary* library, QWidget* parent)
    : QDialog(parent),
      library_(library),
      folderList_(new QListWidget(this)),
      addButton_(new QPushButton(tr("Add Folder..."), this)),
      removeButton_(new QPushButton(tr("Remove"), this)),
      scanButton_(new QPushButton(tr("Scan Now"), this)),
      progressBar_(new QProgressBar(this)),
      statusLabel_(new QLabel(this)) {
    setWindowTitle(tr("Library Settings"));
    folderList_->setObjectName("folderList");
    scanButton_->setObjectName("scanButton");
    progressBar_->setObjectName("progressBar");
    statusLabel_->setObjectName("statusLabel");
    setMinimumSize(480, 360);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Scan Folders"), this);
    heading->setStyleSheet("font-weight: bold; font-size: 13px;");
    layout->addWidget(heading);

    auto* listRow = new QHBoxLayout;
    listRow->addWidget(folderList_, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch();
    listRow->addLayout(buttons);
    layout->addLayout(listRow, 1);

    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(scanButton_);
    scanRow->addStretch();
    layout->addLayout(scanRow);

    progressBar_->hide();
    layout->addWidget(progressBar_);
    layout->addWidget(statusLabel_);

    const QString stored = QString::fromStdString(library_->getSetting(kSettingKey, ""));
    // An empty text splits into one empty piece, which would show as a blank row if it were added.
    for (const QString& folder : stored.split('\n'))
        if (!folder.isEmpty()) folderList_->addItem(folder);
    statusLabel_->setText(tr("%1 in library").arg(trackCountText(library_->trackCount())));

    connect(addButton_, &QPushButton::clicked, this, &LibrarySettingsDialog::onAddFolder);
    connect(removeButton_, &QPushButton::clicked, this, &LibrarySettingsDialog::onRemoveFolder);
    connect(scanButton_, &QPushButton::clicked, this, &LibrarySettingsDialog::onScanNow);
    connect(library_, &MediaLibrary::scanProgress, this, &LibrarySettingsDialog::onScanProgress);
    connect(library_, &MediaLibrary::scanFinished, this, &LibrarySettingsDialog::onScanFinished);
}

QStringList LibrarySettingsDialog::folders() const {
    QStringList out;
    for (int i = 0; i < folderList_->count(); ++i) out << folderList_->item(i)->text();
    return out;
}

void LibrarySettingsDialog::saveFolders() {
    // The separator must stay the one the constructor splits on, or the stored list would not load
    // again.
    library_->setSetting(kSettingKey, folders().join('\n').toStdString());
}

void LibrarySettingsDialog::onAddFolder() {
    const QString folder = Prompts::current().existingDirectory(this, tr("Select Music Folder"), QString());
    // An empty answer changes nothing, and neither does a folder already listed; the comparison is
    // by exact text, case included.
    if (folder.isEmpty() || folders().contains(folder)) return;
    folderList_->addItem(folder);
    saveFolders();
}

void LibrarySettingsDialog::onRemoveFolder() {
    QListWidgetItem* item = folderList_->currentItem();
    if (!item) return;
    // takeItem hands the item over to the caller, so it has to be deleted here; the list no longer
    // frees it.
    delete folderList_->takeItem(folderList_->row(item));
    saveFolders();
}

void LibrarySettingsDialog::onScanNow() {
    const QStringList list = folders();
    if (list.isEmpty()) {
        Prompts::current().information(this, tr("Scan"), tr("Add at least one folder to scan."));
        return;
    }
    // The display is set up before startScan, so that a signal arriving during that call is not
    // overwritten by these starting values.
    scanButton_->setEnabled(false);
    progressBar_->setValue(0);
    progressBar_->show();
    statusLabel_->setText(tr("Scanning..."));
    std::vector<std::string> dirs;
    for (const QString& folder : list) dirs.push_back(folder.toStdString());
    std::vector<std::string> extensions;
    for (const QString& extension : kAudioExtensions) extensions.push_back(extension.toStdString());
    library_->startScan(dirs, extensions);
}

void LibrarySettingsDialog::onScanProgress(int scanned, int total) {
    // The maximum comes first because the bar ignores values outside its range: with 100 still set
    // from before, 150 of 400 would not show.
    progressBar_->setMaximum(total);
    progressBar_->setValue(scanned);
    statusLabel_->setText(tr("Scanned %1 of %2 files...").arg(scanned).arg(total));
}

void LibrarySettingsDialog::onScanFinished(int added, int updated, int removed) {
    scanButton_->setEnabled(true);
    progressBar_->hide();
    // All four texts go into one arg call, which fills the places in a single pass, so nothing
    // inside an inserted text is taken for a place marker. The total is read afresh, after the
    // scan's changes.
    statusLabel_->setText(tr("Scan complete: %1 added, %2 updated, %3 removed. Total: %4.")
                              .arg(QString::number(added), QString::number(updated), QString::number(removed),
                                   trackCountText(library_->trackCount())));
}

}  // namespace qln
