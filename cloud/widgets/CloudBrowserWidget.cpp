// The cloud browser's construction: toolbar, path bar, navigation tree, file
// view, progress panel and action bar.
#include "cloud/widgets/CloudBrowserWidget.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "cloud/CloudMediaFilterProxy.h"
#include "cloud/CloudSyncScanner.h"

namespace qln {

namespace {

// Builds the cloud browser as one column: toolbar, path bar, a splitter with the provider tree and
// file list, a progress panel and an action bar. buildUi installs the outer layout first, since
// each builder fetches it through layout() and appends its rows, so the order of the calls is the
// order on screen. File data runs from the file system model through the filter proxy to the view,
// and the controls' signals are tied to the widget's slots as each part is made. The constructor
// connects the scanner once the tree exists and leaves the first scan to the event loop.
const char kWidgetStyle[] =
    "QWidget#CloudBrowserWidget { background: #0f172a; }"
    "QTreeWidget, QTreeView { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f;"
    " font-size: 13px; font-weight: bold; outline: none; }"
    "QTreeWidget::item:selected, QTreeView::item:selected { background: rgba(20,184,166,0.25); color: #14b8a6; }"
    "QTreeWidget::item:hover, QTreeView::item:hover { background: rgba(20,184,166,0.07); }"
    "QHeaderView::section { background: #0a0e1a; color: #e2e8f0; border: none;"
    " border-bottom: 1px solid #1e3a5f; padding: 4px; font-weight: bold; }"
    "QScrollBar:vertical, QScrollBar:horizontal { background: #111827; width: 8px; height: 8px; }"
    "QScrollBar::handle { background: #334155; min-height: 20px; min-width: 20px; border-radius: 4px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QSplitter::handle { background: #1e3a5f; }";

// Shared by the buttons from toolButton() and by the Up button, which is made without that helper.
const char kToolButtonStyle[] =
    "QToolButton { background: transparent; border: none; color: #e2e8f0; }"
    "QToolButton:hover { background: #243044; }"
    "QToolButton:disabled { color: #475569; }";

// Base look of the action bar's buttons; the play button then replaces it with its own sheet.
const char kDarkButtonStyle[] =
    "QPushButton { background: #1e293b; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 4px;"
    " padding: 6px 12px; font-size: 13px; font-weight: bold; }"
    "QPushButton:hover { background: #243044; border-color: #14b8a6; }"
    "QPushButton:disabled { color: #475569; }";

// Makes a flat icon button with a square icon of the given size. The parent owns it, but the
// caller still has to add it to a layout. The name is read as Latin-1 and becomes the object name.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& icon, int size, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    return b;
}

}  // namespace

// The scanner is a child of the widget and is destroyed with it. Its signals are connected after
// buildUi because their slots use navTree_, fileView_ and the models, which do not exist earlier.
CloudBrowserWidget::CloudBrowserWidget(QWidget* parent) : QWidget(parent) {
    scanner_ = new CloudSyncScanner(this);
    setObjectName(QStringLiteral("CloudBrowserWidget"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the dark background would be missing.
    setAttribute(Qt::WA_StyledBackground, true);
    buildUi();
    connect(scanner_, &CloudSyncScanner::providersChanged, this, &CloudBrowserWidget::onProviderScanned);
    connect(scanner_, &CloudSyncScanner::directoryChanged, this, &CloudBrowserWidget::onDirChanged);
    // The first scan when the event loop runs, unless the owner has already
    // asked for one (the main window scans at once): one scan at start.
    // A scan always lists the catalogue's providers, so none means none ran.
    QTimer::singleShot(0, this, [this] {
        if (scanner_->providers().isEmpty()) rescanProviders();
    });
}

// The calls cannot be reordered freely: the layout must exist before the builders run, and
// updateSelectionInfo comes last, when the view, the selection model and the action bar are all in
// place.
void CloudBrowserWidget::buildUi() {
    // Set on the widget itself, so the tree, list, header and scroll bar rules reach its
    // descendants. Sheets set on single children below take precedence over it.
    setStyleSheet(QString::fromLatin1(kWidgetStyle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar();
    buildFileView();
    buildActionBar();
    updateSelectionInfo();
}

void CloudBrowserWidget::buildToolbar() {
    // The cast holds because buildUi has just installed a QVBoxLayout on this widget; another
    // layout class there would make it invalid.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("CloudToolbar"));
    toolbar->setFixedHeight(44);
    toolbar->setAttribute(Qt::WA_StyledBackground, true);
    // The selector matches the object name set above, so the background and bottom border stay on
    // the bar and do not spread to the controls inside it. Renaming the bar means changing both.
    toolbar->setStyleSheet(
        QStringLiteral("QWidget#CloudToolbar { background: #0a0e1a; border-bottom: 1px solid "
                       "#1e3a5f; }"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);

    auto* icon = new QLabel(toolbar);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/cloud_tab.svg")).pixmap(18, 18));
    row->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Cloud Storage"), toolbar);
    title->setStyleSheet(
        QStringLiteral("color: #14b8a6; font-weight: bold; font-size: 15px; background: transparent;"));
    row->addWidget(title);
    row->addSpacing(12);

    refreshButton_ = toolButton(toolbar, "refreshButton", QStringLiteral(":/icons/repeat.svg"), 16,
                                QStringLiteral("Rescan cloud providers"));
    row->addWidget(refreshButton_);

    searchEdit_ = new QLineEdit(toolbar);
    searchEdit_->setObjectName(QStringLiteral("searchEdit"));
    searchEdit_->setPlaceholderText(QStringLiteral("Search files..."));
    searchEdit_->setClearButtonEnabled(true);
    searchEdit_->setMaximumWidth(200);
    searchEdit_->setStyleSheet(
        QStringLiteral("QLineEdit { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 4px;"
                       " padding: 3px 6px; font-size: 13px; } QLineEdit:focus { border-color: #14b8a6; }"));
    row->addWidget(searchEdit_);

    typeCombo_ = new QComboBox(toolbar);
    typeCombo_->setObjectName(QStringLiteral("typeCombo"));
    // The number stored with each entry is what onTypeFilterChanged passes to the proxy. Row 0
    // gives 5 and row 2 gives 2, so entries can be moved as long as each keeps its number.
    typeCombo_->addItem(QStringLiteral("All Media"), 5);
    typeCombo_->addItem(QStringLiteral("Audio"), 1);
    typeCombo_->addItem(QStringLiteral("Video"), 2);
    typeCombo_->addItem(QStringLiteral("Images"), 3);
    typeCombo_->setStyleSheet(
        QStringLiteral("QComboBox { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 4px;"
                       " padding: 3px 6px; font-size: 13px; } QComboBox:focus { border-color: #14b8a6; }"));
    row->addWidget(typeCombo_);
    // Takes up the free width, so the controls before it stay at the left and the SFTP, health and
    // pop-out buttons sit at the right edge.
    row->addStretch();

    sftpButton_ = toolButton(toolbar, "sftpButton", QStringLiteral(":/icons/cloud_sftp.svg"), 18,
                             QStringLiteral("Add SFTP Media Source..."));
    sftpButton_->setText(QStringLiteral("+SFTP"));
    // A tool button that has an icon shows only the icon by default, so the text set above would
    // stay invisible without this.
    sftpButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Replaces the whole sheet that toolButton() set rather than adding to it, so the shared hover
    // and disabled rules no longer apply to this button.
    sftpButton_->setStyleSheet(QStringLiteral(
        "QToolButton { background: #1e293b; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 4px;"
        " padding: 2px 6px; font-size: 11px; } QToolButton:hover { background: #243044; border-color: #14b8a6; }"));
    row->addWidget(sftpButton_);
    healthButton_ = toolButton(toolbar, "healthButton", QStringLiteral(":/icons/cloud_health.svg"), 18,
                               QStringLiteral("Cloud Storage Health..."));
    row->addWidget(healthButton_);
    popoutButton_ = toolButton(toolbar, "popoutButton", QStringLiteral(":/icons/video_popout.svg"), 18,
                               QStringLiteral("Pop out to floating window"));
    row->addWidget(popoutButton_);
    outer->addWidget(toolbar);

    auto* pathBar = new QWidget(this);
    pathBar->setObjectName(QStringLiteral("CloudPathBar"));
    pathBar->setFixedHeight(32);
    pathBar->setAttribute(Qt::WA_StyledBackground, true);
    pathBar->setStyleSheet(QStringLiteral("QWidget#CloudPathBar { background: #111827; }"));
    auto* pathRow = new QHBoxLayout(pathBar);
    pathRow->setContentsMargins(6, 2, 8, 2);
    pathRow->setSpacing(6);
    upButton_ = new QToolButton(pathBar);
    upButton_->setObjectName(QStringLiteral("upButton"));
    upButton_->setText(QStringLiteral("↑ Up"));
    upButton_->setToolTip(QStringLiteral("Go up one directory level  (Alt+Up)"));
    // Nothing is open yet. navigateTo enables the button once the shown folder lies below the
    // clicked one.
    upButton_->setEnabled(false);
    upButton_->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    pathRow->addWidget(upButton_);
    // The same prompt that onDirChanged puts back when the clicked folder is gone; keep the two
    // texts alike.
    pathLabel_ = new QLabel(QStringLiteral("Select a folder from the left panel"), pathBar);
    pathLabel_->setObjectName(QStringLiteral("pathLabel"));
    // Folder and server names are shown as written, never as markup.
    pathLabel_->setTextFormat(Qt::PlainText);
    pathLabel_->setStyleSheet(QStringLiteral("color: #e2e8f0; font-size: 13px; font-weight: bold;"));
    // The stretch gives the label all the width that the Up button leaves.
    pathRow->addWidget(pathLabel_, 1);
    outer->addWidget(pathBar);

    // Connected only after the combo has been filled. Its first addItem moves the current index to
    // 0, and a connection made earlier would call onTypeFilterChanged while proxy_ is not yet
    // built.
    connect(refreshButton_, &QToolButton::clicked, this, &CloudBrowserWidget::onRefreshClicked);
    // textChanged also fires for the clear button and for text set in code, so the filter follows
    // the field however it changes.
    connect(searchEdit_, &QLineEdit::textChanged, this, &CloudBrowserWidget::onSearchChanged);
    connect(typeCombo_, &QComboBox::currentIndexChanged, this, &CloudBrowserWidget::onTypeFilterChanged);
    connect(sftpButton_, &QToolButton::clicked, this, &CloudBrowserWidget::onAddSftpClicked);
    connect(healthButton_, &QToolButton::clicked, this, &CloudBrowserWidget::onHealthClicked);
    connect(popoutButton_, &QToolButton::clicked, this, &CloudBrowserWidget::onPopoutClicked);
    connect(upButton_, &QToolButton::clicked, this, &CloudBrowserWidget::onUpClicked);
}

// Builds the tree on the left and, on the right, the parent row above the file list. The model,
// the proxy and the view are made in that order, each being handed to the next.
void CloudBrowserWidget::buildFileView() {
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);

    navTree_ = new QTreeWidget(splitter);
    navTree_->setObjectName(QStringLiteral("navTree"));
    navTree_->setHeaderHidden(true);
    navTree_->setRootIsDecorated(true);
    navTree_->setExpandsOnDoubleClick(true);
    navTree_->setAnimated(true);
    navTree_->setMinimumWidth(140);
    navTree_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    navTree_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* right = new QWidget(splitter);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    parentRowButton_ = new QPushButton(QStringLiteral("  📁  ..   (Parent Folder)"), right);
    parentRowButton_->setObjectName(QStringLiteral("parentRowButton"));
    parentRowButton_->setFlat(true);
    parentRowButton_->setCursor(Qt::PointingHandCursor);
    parentRowButton_->setFixedHeight(32);
    parentRowButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #162032; color: #e2e8f0; text-align: left; border: none; font-size: 13px;"
        " font-weight: bold; } QPushButton:hover { color: #14b8a6; }"));
    // Shown and hidden by navigateTo together with the enabled state of the Up button; both
    // buttons call onUpClicked.
    parentRowButton_->hide();
    rightColumn->addWidget(parentRowButton_);

    fsModel_ = new QFileSystemModel(this);
    // Files, folders and drives are listed, without "." and "..". The parent row button above the
    // list takes the place of the ".." entry.
    fsModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    fsModel_->setRootPath(QString());
    proxy_ = new CloudMediaFilterProxy(this);
    proxy_->setSourceModel(fsModel_);

    fileView_ = new QTreeView(right);
    fileView_->setObjectName(QStringLiteral("fileView"));
    // The view sees proxy rows only. Indexes from its signals must be mapped to the source before
    // fsModel_ is asked about them, as onFileDoubleClicked does.
    fileView_->setModel(proxy_);
    fileView_->setRootIsDecorated(false);
    // Every row has the height of one line of text: the view lays out tens of
    // thousands of rows per keystroke without measuring each.
    fileView_->setUniformRowHeights(true);
    // Folders do not unfold in place; a double click opens them through navigateTo, so the list
    // shows one level at a time.
    fileView_->setItemsExpandable(false);
    fileView_->setSortingEnabled(true);
    // Enabling sorting sorts by whatever the header indicator says at that moment, so the name
    // column and the ascending order are set explicitly.
    fileView_->sortByColumn(0, Qt::AscendingOrder);
    fileView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileView_->setContextMenuPolicy(Qt::CustomContextMenu);
    fileView_->setAlternatingRowColors(false);
    fileView_->setDragEnabled(true);
    // Files can be dragged out of the list, but nothing can be dropped into it. The default action
    // below is copy, so a plain drag does not ask the target to move the file.
    fileView_->setDragDropMode(QAbstractItemView::DragOnly);
    fileView_->setDefaultDropAction(Qt::CopyAction);
    QHeaderView* header = fileView_->header();
    // The last column would otherwise take the spare width; here the name column is to have it,
    // and the other columns keep the widths given below.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->resizeSection(1, 80);
    header->resizeSection(2, 140);
    header->resizeSection(3, 80);
    // Columns 0 to 3 stay visible. QFileSystemModel has four columns, so the loop hides something
    // only if the proxy reports more than these.
    for (int column = 4; column < proxy_->columnCount(); ++column) fileView_->hideColumn(column);
    rightColumn->addWidget(fileView_);

    // Both panes already have the splitter as parent. Adding them explicitly fixes the tree at
    // index 0 and the right side at index 1, which the stretch factors and sizes below rely on.
    splitter->addWidget(navTree_);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 0);
    // With factor 0 for the tree and 1 here, widening the window enlarges the file list and leaves
    // the tree's width alone.
    splitter->setStretchFactor(1, 1);
    // Starting widths for the tree and the list. If the splitter is not as wide as their sum, the
    // difference is shared out by their relative weight.
    splitter->setSizes({220, 600});
    // The only row with a stretch, so it gets all the height the fixed bars leave. Those take 44 +
    // 32 + 44 = 120 pixels, so a widget 720 high has 600 here, or 570 while the 30-pixel progress
    // panel is shown.
    static_cast<QVBoxLayout*>(layout())->addWidget(splitter, 1);

    connect(navTree_, &QTreeWidget::itemClicked, this, &CloudBrowserWidget::onNavItemClicked);
    connect(navTree_, &QTreeWidget::itemExpanded, this, &CloudBrowserWidget::onNavItemExpanded);
    connect(fileView_, &QTreeView::doubleClicked, this, &CloudBrowserWidget::onFileDoubleClicked);
    connect(parentRowButton_, &QPushButton::clicked, this, &CloudBrowserWidget::onUpClicked);
    connect(fileView_, &QTreeView::customContextMenuRequested, this, &CloudBrowserWidget::onFileContextMenu);
    // The selection model exists only once setModel has been called, and another setModel would
    // replace it, so this connection would then have to be made again.
    connect(fileView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CloudBrowserWidget::onFileSelectionChanged);
}

// Adds the last two rows, the progress panel and the action bar. The panel is put in the layout
// first, so it appears between the file list and the buttons.
void CloudBrowserWidget::buildActionBar() {
    auto* outer = static_cast<QVBoxLayout*>(layout());

    progressPanel_ = new QWidget(this);
    progressPanel_->setObjectName(QStringLiteral("progressPanel"));
    progressPanel_->setFixedHeight(30);
    auto* progressRow = new QHBoxLayout(progressPanel_);
    progressRow->setContentsMargins(10, 4, 10, 4);
    progressRow->setSpacing(8);
    progressLabel_ = new QLabel(QStringLiteral("Working..."), progressPanel_);
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    // Keeps the label from reading angle brackets in its text as markup.
    progressLabel_->setTextFormat(Qt::PlainText);
    progressLabel_->setStyleSheet(QStringLiteral("color: #e2e8f0; font-size: 12px; background: transparent;"));
    progressBar_ = new QProgressBar(progressPanel_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // Values are whole percentages; the bar shows no number of its own because its text is turned
    // off below.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(12);
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar { background: #1e293b; border: none; border-radius: 6px; }"
                       " QProgressBar::chunk { background: #14b8a6; border-radius: 6px; }"));
    progressRow->addWidget(progressLabel_);
    progressRow->addWidget(progressBar_, 1);
    // A hidden widget takes no room in the layout, so the list uses this height until the panel is
    // shown.
    progressPanel_->hide();
    outer->addWidget(progressPanel_);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("CloudActionBar"));
    bar->setFixedHeight(44);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(
        QStringLiteral("QWidget#CloudActionBar { background: #0a0e1a; border-top: 1px solid "
                       "#1e3a5f; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    // Makes a button with the shared dark look. The bar is its parent and owns it, and the loop
    // further down puts the buttons in the layout.
    auto button = [bar](const char* name, const QString& text, const QString& tip) {
        auto* b = new QPushButton(text, bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        b->setStyleSheet(QString::fromLatin1(kDarkButtonStyle));
        return b;
    };
    playButton_ = button("playButton", QStringLiteral("▶  Play Now"), QStringLiteral("Play selected file immediately"));
    // Replaces the dark sheet from the helper as a whole, so this one needs its own hover, pressed
    // and disabled rules.
    playButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #14b8a6; color: white; font-weight: bold; font-size: 14px; border: none;"
        " border-radius: 4px; padding: 6px 14px; } QPushButton:hover { background: #0d9488; }"
        " QPushButton:pressed { background: #0f766e; }"
        " QPushButton:disabled { background: #1e3a5f; color: #475569; }"));
    libraryButton_ = button("libraryButton", QStringLiteral("+ Library"), QStringLiteral("Add to local media library"));
    playlistButton_ = button("playlistButton", QStringLiteral("+ Playlist"), QStringLiteral("Add to current playlist"));
    copyButton_ = button("copyButton", QStringLiteral("📋 Copy Path"), QStringLiteral("Copy local path to clipboard"));
    // The order in this list is the order from left to right.
    for (QPushButton* b : {playButton_, libraryButton_, playlistButton_, copyButton_}) row->addWidget(b);
    // Pushes the selection label to the right edge, away from the buttons.
    row->addStretch();
    // Created without text, so the space stays blank until something is written to it.
    selectionLabel_ = new QLabel(bar);
    selectionLabel_->setObjectName(QStringLiteral("selectionLabel"));
    selectionLabel_->setTextFormat(Qt::PlainText);
    selectionLabel_->setStyleSheet(
        QStringLiteral("color: #e2e8f0; font-weight: bold; font-size: 13px; background: transparent;"));
    row->addWidget(selectionLabel_);
    outer->addWidget(bar);

    connect(playButton_, &QPushButton::clicked, this, &CloudBrowserWidget::onPlayClicked);
    connect(libraryButton_, &QPushButton::clicked, this, &CloudBrowserWidget::onAddToLibraryClicked);
    connect(playlistButton_, &QPushButton::clicked, this, &CloudBrowserWidget::onAddToPlaylistClicked);
    connect(copyButton_, &QPushButton::clicked, this, &CloudBrowserWidget::onCopyPathClicked);
}

}  // namespace qln
