/*
 * Builds a dark window that follows a library scan through the library's signals. onScanStarted
 * clears the previous run and sets the bar to busy, onScanFileFound updates the counts and the
 * log, onScanTagging and onScanProgress give the bar a measured range, and onScanFinished shows
 * the summary. The file counts live in members because the finishing signal does not carry them.
 * attachLibrary has to be called before any of this arrives; the one call made back into the
 * library is cancelScan.
 */
#include "library/widgets/ScanProgressDialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/MediaLibrary.h"

namespace qln {

namespace {

// A QLabel is itself a QFrame, so the first rule reaches the labels inside the banner too; the
// second, coming later, gives them a transparent background again.
const char* const kBannerStyle =
    "QFrame { background:#1e293b; border:1px solid #1e3a5f;  border-radius:1px; padding:4px; }"
    "QLabel { color:#fbbf24; font-size:13px; background:transparent; }";
const char* const kProgressStyle =
    "QProgressBar { background:#1e293b; border:1px solid #1e3a5f;  border-radius:1px; }"
    "QProgressBar::chunk { background: qlineargradient(x1:0,y1:0,x2:1,y2:0,  stop:0 #14b8a6, stop:1 #0ea5e9); "
    "border-radius:1px; }";
const char* const kCountsStyle =
    "font-size:13px; color:#e2e8f0; background:#111827;border:1px solid #1e3a5f; border-radius:1px; padding:4px 10px;";
// The alternate rule takes effect only because the constructor turns on alternating row colours
// for the log.
const char* const kLogStyle =
    "QListWidget { background:#111827; color:#e2e8f0; border:1px solid #1e3a5f;  border-radius:1px; font-size:12px; "
    "font-family:'Consolas','Menlo','Monaco',monospace; }"
    "QListWidget::item { padding:2px 6px; color:#e2e8f0; }"
    "QListWidget::item:alternate { background:#0f172a; }"
    "QListWidget::item:hover { background:#1e293b; }";
const char* const kSummaryStyle =
    "font-size:13px; font-weight:bold; color:#e2e8f0;background:#111827; border:1px solid #1e3a5f; "
    "border-radius:1px;padding:6px 10px;";

}  // namespace

// The banner's text is created as a child of the banner, and members are initialised in the order
// the class declares them, so cloudBanner_ must be declared before bannerText_.
ScanProgressDialog::ScanProgressDialog(QWidget* parent)
    : QDialog(parent),
      cloudBanner_(new QFrame(this)),
      bannerText_(new QLabel(cloudBanner_)),
      phaseLabel_(new QLabel(tr("Preparing scan…"), this)),
      percentLabel_(new QLabel(this)),
      progressBar_(new QProgressBar(this)),
      countsLabel_(new QLabel(this)),
      fileLog_(new QListWidget(this)),
      summaryLabel_(new QLabel(this)),
      cancelButton_(new QPushButton(tr("Cancel Scan"), this)),
      closeButton_(new QPushButton(tr("Close"), this)) {
    setWindowTitle(tr("Library Scanner"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(580, 480);
    resize(680, 560);
    // Its panels are dark whatever the theme: so is the window under them,
    // or their light texts would stand on a light theme's background.
    setObjectName("scanProgressDialog");
    // The selector names this one dialog by its object name, so the background is not applied to
    // the child widgets. The two names must stay the same.
    setStyleSheet("QDialog#scanProgressDialog { background-color: #0f172a; }");
    cloudBanner_->setObjectName("cloudBanner");
    bannerText_->setObjectName("bannerText");
    phaseLabel_->setObjectName("phaseLabel");
    percentLabel_->setObjectName("percentLabel");
    progressBar_->setObjectName("progressBar");
    countsLabel_->setObjectName("countsLabel");
    fileLog_->setObjectName("fileLog");
    summaryLabel_->setObjectName("summaryLabel");
    cancelButton_->setObjectName("cancelButton");
    closeButton_->setObjectName("closeButton");

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(14, 12, 14, 12);

    cloudBanner_->setStyleSheet(kBannerStyle);
    auto* bannerLayout = new QHBoxLayout(cloudBanner_);
    bannerLayout->setContentsMargins(8, 6, 8, 6);
    auto* icon = new QLabel(QStringLiteral("☁"), cloudBanner_);
    icon->setStyleSheet("font-size:18px;");
    bannerLayout->addWidget(icon);
    bannerText_->setWordWrap(true);
    bannerText_->setTextFormat(Qt::RichText);
    bannerLayout->addWidget(bannerText_, 1);
    cloudBanner_->hide();
    layout->addWidget(cloudBanner_);

    auto* phaseRow = new QHBoxLayout;
    phaseLabel_->setStyleSheet("font-size:14px; font-weight:bold; color:#e2e8f0;");
    phaseLabel_->setAccessibleName(tr("Scan phase status"));
    // The minimum width holds room for the number, so the phase text beside it shifts less as the
    // digits grow. The alignment is set through the sheet as a Qt property.
    percentLabel_->setStyleSheet(
        "font-size:14px; font-weight:bold; color:#14b8a6;min-width:52px; qproperty-alignment:AlignRight;");
    percentLabel_->setAccessibleName(tr("Scan percentage complete"));
    phaseRow->addWidget(phaseLabel_, 1);
    phaseRow->addWidget(percentLabel_);
    layout->addLayout(phaseRow);

    // A range of 0 to 0 makes the bar show a busy animation, used while the number of files is
    // still unknown.
    progressBar_->setRange(0, 0);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(12);
    progressBar_->setStyleSheet(kProgressStyle);
    progressBar_->setToolTip(tr("Overall scan progress"));
    progressBar_->setAccessibleName(tr("Scan progress bar"));
    layout->addWidget(progressBar_);

    showCounts();
    countsLabel_->setAlignment(Qt::AlignCenter);
    countsLabel_->setStyleSheet(kCountsStyle);
    countsLabel_->setToolTip(
        tr("Files discovered so far — only audio files are tagged and added to the library.\n"
           "Video and image counts are shown for reference."));
    countsLabel_->setAccessibleName(tr("File category counts"));
    layout->addWidget(countsLabel_);

    auto* filesLabel = new QLabel(tr("Files found:"), this);
    filesLabel->setStyleSheet("font-size:12px; color:#94a3b8; font-weight:bold;");
    layout->addWidget(filesLabel);

    fileLog_->setAlternatingRowColors(true);
    fileLog_->setSelectionMode(QAbstractItemView::NoSelection);
    fileLog_->setFocusPolicy(Qt::NoFocus);
    fileLog_->setStyleSheet(kLogStyle);
    fileLog_->setToolTip(
        tr("Files discovered during scan — last 200 shown.\n🎵 = audio   🎬 = video   🖼 = image"));
    fileLog_->setAccessibleName(tr("Scanned file log"));
    layout->addWidget(fileLog_, 1);

    summaryLabel_->setAlignment(Qt::AlignCenter);
    summaryLabel_->setStyleSheet(kSummaryStyle);
    summaryLabel_->setAccessibleName(tr("Scan result summary"));
    summaryLabel_->hide();
    layout->addWidget(summaryLabel_);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    cancelButton_->setToolTip(tr("Stop the scan — files already discovered will remain in the library"));
    cancelButton_->setAccessibleName(tr("Cancel scan"));
    closeButton_->setToolTip(tr("Close this window (scan continues in background)"));
    closeButton_->setAccessibleName(tr("Close dialog"));
    buttonRow->addWidget(cancelButton_);
    buttonRow->addWidget(closeButton_);
    layout->addLayout(buttonRow);

    connect(cancelButton_, &QPushButton::clicked, this, &ScanProgressDialog::onCancelClicked);
    // accept hides the window and leaves the connections in place, so a hidden dialog keeps
    // following the scan and is up to date when shown again.
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
}

// Meant to be called once for a library: Qt allows duplicate connections, so a second call would
// run each slot twice per signal and double the log lines.
void ScanProgressDialog::attachLibrary(MediaLibrary* library) {
    library_ = library;
    connect(library, &MediaLibrary::scanStarted, this, &ScanProgressDialog::onScanStarted);
    connect(library, &MediaLibrary::scanProgress, this, &ScanProgressDialog::onScanProgress);
    connect(library, &MediaLibrary::scanFinished, this, &ScanProgressDialog::onScanFinished);
    connect(library, &MediaLibrary::scanFileFound, this, &ScanProgressDialog::onScanFileFound);
    connect(library, &MediaLibrary::scanTagging, this, &ScanProgressDialog::onScanTagging);
    connect(library, &MediaLibrary::scanCloudDetected, this, &ScanProgressDialog::onScanCloudDetected);
}

void ScanProgressDialog::showCounts() {
    countsLabel_->setText(
        tr("🎵 Audio: %1   🎬 Video: %2   🖼 Images: %3").arg(audioCount_).arg(videoCount_).arg(imageCount_));
}

void ScanProgressDialog::showPercentage(int scanned, int total) {
    // Without a total there is nothing to divide by; the bar and the percentage stay as they were,
    // busy if the scan has just begun.
    if (total <= 0) return;
    progressBar_->setRange(0, total);
    progressBar_->setValue(scanned);
    // Rounded down, so 2 of 3 gives 66 and 999 of 1000 gives 99: the text does not reach 100%
    // through rounding.
    const int percent = static_cast<int>(static_cast<float>(scanned) / static_cast<float>(total) * 100.0f);
    percentLabel_->setText(QStringLiteral("%1%").arg(percent));
}

// Room is made before the new line goes in: the oldest rows are deleted until at most kMaxLogLines
// - 1 are left, so the log ends at kMaxLogLines or fewer however long the scan runs.
void ScanProgressDialog::appendLog(const QString& path, const QString& category) {
    while (fileLog_->count() > kMaxLogLines - 1) delete fileLog_->takeItem(0);
    // A category other than the three below keeps this blank prefix, so its file is still listed,
    // just without a picture.
    QString prefix = QStringLiteral("   ");
    if (category == QLatin1String("audio"))
        prefix = QStringLiteral("🎵 ");
    else if (category == QLatin1String("video"))
        prefix = QStringLiteral("🎬 ");
    else if (category == QLatin1String("image"))
        prefix = QStringLiteral("🖼 ");
    auto* item = new QListWidgetItem(prefix + QFileInfo(path).fileName());
    // The row shows the bare file name, so the tool tip is what tells apart files of the same name
    // in different folders.
    item->setToolTip(path);
    if (category == QLatin1String("video"))
        item->setForeground(QColor("#2D5A8C"));
    else if (category == QLatin1String("image"))
        item->setForeground(QColor("#5A3A8C"));
    // The list owns the item from here on; it is freed by the trimming above, by clear() or with
    // the list.
    fileLog_->addItem(item);
    fileLog_->scrollToBottom();
}

// Puts back what the end of the last run left behind: the full bar, the visible summary and the
// disabled Cancel button. The counts are zeroed before showCounts, which reads them.
void ScanProgressDialog::onScanStarted() {
    audioCount_ = videoCount_ = imageCount_ = 0;
    fileLog_->clear();
    summaryLabel_->hide();
    progressBar_->setRange(0, 0);
    percentLabel_->clear();
    phaseLabel_->setText(tr("Phase 1 — Discovering files…"));
    showCounts();
    cancelButton_->setEnabled(true);
    // Closing only hides the window (its tool tip says so): the scan goes on.
    closeButton_->setEnabled(true);
}

void ScanProgressDialog::present() {
    // Opened while a modal dialog runs (Library Settings' "Scan Now"), a
    // modeless window would sit behind it, blocked, deaf to its own Close and
    // Escape. Over a modal dialog it is modal itself for as long as it is
    // shown, so it comes on top and takes the keys; from the main window it
    // stays modeless.
    QWidget* modal = QApplication::activeModalWidget();
    const Qt::WindowModality wanted = modal && modal != this ? Qt::ApplicationModal : Qt::NonModal;
    // When the modality already fits, the hide is skipped, so a visible window is not taken down
    // and put up again.
    if (windowModality() != wanted) {
        // The modality of a shown window does not change until it is shown again.
        if (isVisible()) hide();
        setWindowModality(wanted);
    }
    show();
    // show() does nothing for a window that is already visible, so raising and activating are what
    // bring one forward from behind others.
    raise();
    activateWindow();
}

void ScanProgressDialog::onScanFileFound(const QString& path, const QString& category, int audioCount, int videoCount,
                                         int imageCount) {
    // The signal carries running totals, not steps, so they replace the members; adding them up
    // would count files many times over.
    audioCount_ = audioCount;
    videoCount_ = videoCount;
    imageCount_ = imageCount;
    showCounts();
    // A "summary" report brings only new counts, and so does one without a path; neither gets a
    // log line.
    if (category != QLatin1String("summary") && !path.isEmpty()) appendLog(path, category);
}

void ScanProgressDialog::onScanTagging(int scanned, int total, const QString& currentPath, const QString& category) {
    showPercentage(scanned, total);
    phaseLabel_->setText(tr("Phase 2 — Reading tags… (%1 / %2)").arg(scanned).arg(total));
    // The log is shared with the discovery phase, so a path reported by both signals appears
    // twice, once for each.
    if (!currentPath.isEmpty()) appendLog(currentPath, category);
}

// Gives the same display as onScanTagging but names no file, so the log is left alone.
void ScanProgressDialog::onScanProgress(int scanned, int total) {
    showPercentage(scanned, total);
    phaseLabel_->setText(tr("Phase 2 — Reading tags… (%1 / %2)").arg(scanned).arg(total));
}

void ScanProgressDialog::onScanFinished(int added, int updated, int /*removed*/) {
    // The range is set before the value because a scan that found nothing may still have the busy
    // range of 0 to 0, where 100 would not show as a full bar.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(100);
    percentLabel_->setText(QStringLiteral("100%"));
    phaseLabel_->setText(tr("✓  Scan complete"));
    // The audio, video and image numbers are those of the last scanFileFound, so they count files
    // seen, while the first two count changes to the library. The number removed is not shown.
    summaryLabel_->setText(tr("  ✓  +%1 added   ↻ %2 updated   🎵 %3 audio   🎬 %4 video   🖼 %5 images  ")
                               .arg(added)
                               .arg(updated)
                               .arg(audioCount_)
                               .arg(videoCount_)
                               .arg(imageCount_));
    summaryLabel_->show();
    cancelButton_->setEnabled(false);
    closeButton_->setEnabled(true);
    // Focus moves off the Cancel button that was just disabled, so the keyboard can close the
    // window directly.
    closeButton_->setFocus();
}

void ScanProgressDialog::onScanCloudDetected(const QString& dir) {
    // The folder name is the user's text inside rich text: escaped so that a
    // name holding "<" or "&" shows as written.
    QString name = QFileInfo(dir).fileName();
    // A path that ends in a slash has an empty file name: "/mnt/music/" gives "", and the whole
    // path is shown instead, where "/mnt/music" gives "music".
    if (name.isEmpty()) name = dir;
    bannerText_->setText(tr("Cloud or network folder detected: <b>%1</b><br>Files may need to download before tags "
                            "can be read — scan may be slow. Only files already cached locally will be tagged "
                            "immediately.")
                             .arg(name.toHtmlEscaped()));
    cloudBanner_->show();
}

void ScanProgressDialog::onCancelClicked() {
    // Before attachLibrary there is no library to stop, and the click changes only the display.
    if (library_) library_->cancelScan();
    // One request per scan is enough; onScanStarted turns the button on again for the next one.
    cancelButton_->setEnabled(false);
    // Holds only until the next signal: a progress report still on its way puts the phase text
    // back, and onScanFinished replaces it at the end.
    phaseLabel_->setText(tr("Cancelling…"));
    closeButton_->setEnabled(true);
}

}  // namespace qln
