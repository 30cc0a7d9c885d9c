/*
 * Lays out the library tab and wires its parts together. Typing restarts a timer; when it runs
 * out, search() hands the text to the model and refreshes the count. The table reads through the
 * sort proxy, while the count and the choice between table and empty page come from the model's
 * own row count. Showing the widget loads the model if that has not happened yet. Requests from
 * the category panel, the table and the buttons are passed on as signals.
 */
#include "tools/LibraryBrowserWidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "library/LibraryModel.h"
#include "platform/TrackCountText.h"
#include "tools/LibraryCategoryPanel.h"

namespace qln {

namespace {

constexpr int kFixedFirstColumn = 84;
constexpr int kRowHeight = 26;

}  // namespace

// The model and proxy are kept as plain pointers and not deleted here. A null model leaves the
// count at zero and the empty page showing; a null library leaves panel_ null, which the code
// below and setPoppedOut() test for.
LibraryBrowserWidget::LibraryBrowserWidget(LibraryModel* model, QSortFilterProxyModel* proxy, MediaLibrary* library,
                                           QWidget* parent)
    : QWidget(parent), model_(model), proxy_(proxy) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    if (library) {
        panel_ = new LibraryCategoryPanel(library, this);
        // The panel's signals are joined straight to the browser's signals of the same name, so a
        // listener can connect to the browser without knowing whether a panel exists.
        connect(panel_, &LibraryCategoryPanel::categorySelected, this, &LibraryBrowserWidget::categorySelected);
        connect(panel_, &LibraryCategoryPanel::addAllToQueueRequested, this,
                &LibraryBrowserWidget::addAllToQueueRequested);
        connect(panel_, &LibraryCategoryPanel::createPlaylistFromCategoryRequested, this,
                &LibraryBrowserWidget::createPlaylistFromCategoryRequested);
    }

    toolbar_ = new QToolBar(this);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);

    searchEdit_ = new QLineEdit(toolbar_);
    searchEdit_->setPlaceholderText(QStringLiteral("Search library..."));
    searchEdit_->setClearButtonEnabled(true);
    searchEdit_->setMinimumWidth(140);
    searchEdit_->setToolTip(QStringLiteral("Search library by title, artist, or album"));
    toolbar_->addWidget(searchEdit_);
    toolbar_->addSeparator();

    countLabel_ = new QLabel(toolbar_);
    countLabel_->setTextFormat(Qt::PlainText);
    countLabel_->setToolTip(QStringLiteral("Total tracks in library"));
    toolbar_->addWidget(countLabel_);

    // An expanding blank widget takes the spare width and so pushes the popout action to the
    // toolbar's far end.
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    popoutAction_ = toolbar_->addAction(QIcon(QStringLiteral(":/icons/folder.svg")), QStringLiteral("Popout"));
    popoutAction_->setToolTip(QStringLiteral("Popout / Dock Library (Ctrl+Shift+L)"));
    layout->addWidget(toolbar_);

    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kSearchDelayMs);

    table_ = new QTableView(this);
    // Set before the header is configured, since the header has no sections until a model supplies
    // columns.
    table_->setModel(proxy_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setDragEnabled(true);
    table_->setAlternatingRowColors(true);
    // Enabling this also sorts at once by the header's current sort column, not just on later
    // header clicks.
    table_->setSortingEnabled(true);
    table_->setShowGrid(false);
    // Without this policy the table would not emit customContextMenuRequested, which is connected
    // below.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Section 0 exists only if the model has columns; an empty header has nothing to fix or
    // resize.
    if (header->count() > 0) {
        header->setSectionResizeMode(0, QHeaderView::Fixed);
        header->resizeSection(0, kFixedFirstColumn);
    }
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);

    emptyState_ = buildEmptyState();

    // The order counts: updateTrackCount() selects page 0 for the table and page 1 for the empty
    // state.
    stack_ = new QStackedWidget(this);
    stack_->addWidget(table_);
    stack_->addWidget(emptyState_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    if (panel_) splitter_->addWidget(panel_);
    splitter_->addWidget(stack_);
    splitter_->setHandleWidth(3);
    // With a panel, the panel is index 0 and keeps its width while the stack at index 1 takes the
    // extra. Without one, the stack itself is index 0.
    if (panel_) {
        splitter_->setStretchFactor(0, 0);
        splitter_->setStretchFactor(1, 1);
        splitter_->setSizes({180, 400});
    } else {
        splitter_->setStretchFactor(0, 1);
    }
    layout->addWidget(splitter_, 1);

    // Each edit restarts the single-shot timer, so typing "abc" quickly leads to one search, 300
    // ms after the "c". The empty qOverload picks start() without an interval argument.
    connect(searchEdit_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
    connect(searchTimer_, &QTimer::timeout, this, &LibraryBrowserWidget::search);
    connect(popoutAction_, &QAction::triggered, this, &LibraryBrowserWidget::popoutToggleRequested);
    // The index belongs to the proxy, because that is the table's model; a receiver must map it to
    // the source before using its row in the library model.
    connect(table_, &QTableView::doubleClicked, this, &LibraryBrowserWidget::trackDoubleClicked);
    connect(table_, &QTableView::customContextMenuRequested, this, &LibraryBrowserWidget::contextMenuRequested);
    // The row count can change without a search or a show, so the label and page also follow the
    // model's own signals.
    if (model_) {
        connect(model_, &QAbstractItemModel::modelReset, this, &LibraryBrowserWidget::updateTrackCount);
        connect(model_, &QAbstractItemModel::rowsInserted, this, &LibraryBrowserWidget::updateTrackCount);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &LibraryBrowserWidget::updateTrackCount);
    }
    updateTrackCount();
}

LibraryBrowserWidget::~LibraryBrowserWidget() = default;

QWidget* LibraryBrowserWidget::buildEmptyState() {
    auto* page = new QWidget(this);
    page->setStyleSheet(QStringLiteral("background: #0f172a;"));
    page->hide();
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignCenter);

    // These helpers capture local variables by reference, so they must not outlive this function.
    const auto label = [&](const QString& text, const char* style) {
        auto* l = new QLabel(text, page);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QString::fromLatin1(style));
        layout->addWidget(l, 0, Qt::AlignCenter);
    };
    // This character lies beyond 16 bits, so it is given as UCS-4 and becomes a surrogate pair in
    // the QString.
    label(QString::fromUcs4(U"\U0001F3B5"), "font-size: 48px;");
    label(QStringLiteral("No tracks in this view"),
          "font-size: 16px; font-weight: bold; color: #888; margin-top: 8px;");
    label(QStringLiteral("Add music to get started"), "font-size: 12px; color: #999; margin-bottom: 16px;");

    auto* buttons = new QHBoxLayout;
    buttons->setAlignment(Qt::AlignCenter);
    const auto button = [&](const QString& text, const char* style) {
        auto* b = new QPushButton(text, page);
        b->setMinimumWidth(160);
        b->setStyleSheet(QString::fromLatin1(style));
        buttons->addWidget(b);
        return b;
    };
    QPushButton* addFolder = button(QStringLiteral("Add Folder to Library"),
                                    "QPushButton { background: #0f766e; color: white; border: none; border-radius: "
                                    "1px;  padding: 8px 16px; font-size: 12px; font-weight: bold; }"
                                    "QPushButton:hover { background: #115e59; }");
    QPushButton* addFiles = button(QStringLiteral("Add Files to Library"),
                                   "QPushButton { background: #3366AA; color: white; border: none; border-radius: "
                                   "4px;  padding: 8px 16px; font-size: 12px; font-weight: bold; }"
                                   "QPushButton:hover { background: #2a5590; }");
    layout->addLayout(buttons);
    // No file dialog is opened here; both buttons just forward the request.
    connect(addFolder, &QPushButton::clicked, this, &LibraryBrowserWidget::addFolderToLibraryRequested);
    connect(addFiles, &QPushButton::clicked, this, &LibraryBrowserWidget::addFilesToLibraryRequested);
    return page;
}

// The isLoaded() test keeps a return to the tab from reading a loaded library again. The count is
// refreshed directly after the read, before the base class handles the event.
void LibraryBrowserWidget::showEvent(QShowEvent* event) {
    if (model_ && !model_->isLoaded()) {
        model_->refresh();
        updateTrackCount();
    }
    QWidget::showEvent(event);
}

void LibraryBrowserWidget::search() {
    if (model_) model_->setFilterText(searchEdit_->text());
    updateTrackCount();
}

// Rows are counted in the model, not the proxy, so a filter set on the proxy itself would not show
// in this number. With no model the count is 0 and the empty page is chosen.
void LibraryBrowserWidget::updateTrackCount() {
    const int rows = model_ ? model_->rowCount() : 0;
    countLabel_->setText(trackCountText(rows));
    if (stack_) stack_->setCurrentIndex(rows == 0 ? 1 : 0);
}

// The action's text names what the next trigger will do, so it reads "Dock" while the browser
// floats.
void LibraryBrowserWidget::setPoppedOut(bool popped) {
    popoutAction_->setText(popped ? QStringLiteral("Dock") : QStringLiteral("Popout"));
    popoutAction_->setToolTip(popped ? QStringLiteral("Dock Library back into main window")
                                     : QStringLiteral("Popout Library into floating window"));
    if (!panel_) return;
    // Docked at width 1000 this gives 180 and 820. At width 400 it asks for 180 and 300, and the
    // splitter scales the sizes to the space it has.
    const int width = splitter_->width();
    if (popped)
        splitter_->setSizes({200, std::max(width - 200, 400)});
    else
        splitter_->setSizes({180, std::max(width - 180, 300)});
    // The rebuild looks the current category up again by id, so the selection survives the move.
    panel_->rebuildTree();
}

}  // namespace qln
