/*
 * Shows the library's categories as a tree of at most three levels under an "All Tracks" row, and
 * edits them from a context menu. The library holds the data; the tree is a copy that
 * rebuildTree() makes afresh after each edit here, and item pointers do not survive that. Menu
 * slots take their target from the current item, ask the user through Prompts, write to the
 * library, then rebuild and announce the change. Row ids decide what applies: -1 stands for All
 * Tracks, and values above 0 are real categories.
 */
#include "tools/LibraryCategoryPanel.h"

#include <QAction>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <unordered_map>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"
#include "tools/CategoryTreeItem.h"

namespace qln {

namespace {

const char* const kTreeStyle =
    "QTreeWidget { background: #0f172a; border: none; outline: none; }"
    "QTreeWidget::item { padding: 5px 6px; color: #e2e8f0; font-size: 12px; border-bottom: 1px solid #1e3a5f; }"
    "QTreeWidget::item:selected { color: #14b8a6; background: rgba(20,184,166,0.25); }"
    "QTreeWidget::item:hover:!selected { background: rgba(20,184,166,0.07); }"
    "QTreeWidget::branch { background: #0f172a; }"
    "QScrollBar:vertical { width: 8px; background: #0f172a; }"
    "QScrollBar::handle:vertical { background: #334155; border-radius: 1px; min-height: 20px; }"
    "QScrollBar::handle:vertical:hover { background: #14b8a6; }";

// Offered by the colour prompt as its starting colour, both for a new category and when an
// existing one is recoloured.
const char* const kDefaultColor = "#5588CC";

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

// With a null library the panel still works as a view: the tree holds just All Tracks, and the
// slots that would write return early.
LibraryCategoryPanel::LibraryCategoryPanel(MediaLibrary* library, QWidget* parent)
    : QWidget(parent), library_(library) {
    // These limits also bound what the splitter may give the panel; the 180 and 200 pixels the
    // browser asks for lie inside them.
    setMinimumWidth(160);
    setMaximumWidth(260);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QLabel(QStringLiteral("📂  CATEGORIES"), this);
    header->setStyleSheet(
        "QLabel { background: #0a0e1a; color: #14b8a6; font-size: 10px;  font-weight: bold; letter-spacing: 1px;  "
        "padding: 6px 10px; border-bottom: 1px solid #1e3a5f; }");
    layout->addWidget(header);

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setIndentation(16);
    tree_->setAnimated(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    // An item view receives drag events on its viewport, so drops are enabled there too, and the
    // panel filters the viewport's events rather than the tree's.
    tree_->setAcceptDrops(true);
    tree_->viewport()->setAcceptDrops(true);
    tree_->setDropIndicatorShown(true);
    tree_->viewport()->installEventFilter(this);
    tree_->setStyleSheet(kTreeStyle);
    layout->addWidget(tree_, 1);

    auto* hint = new QLabel(QStringLiteral("Right-click to manage  ·  drag & drop folders/files"), this);
    hint->setStyleSheet(
        "QLabel { color: #94a3b8; font-size: 9px; font-style: italic;  padding: 4px 8px; background: #0a0e1a; "
        "border-top: 1px solid #1e3a5f; }");
    hint->setWordWrap(true);
    layout->addWidget(hint);

    connect(tree_, &QTreeWidget::itemClicked, this, &LibraryCategoryPanel::onItemClicked);
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &LibraryCategoryPanel::onContextMenuRequested);

    if (library_) {
        // Counted so that each scanFinished can be matched to its scan.
        scansStarted_ = library_->isScanning() ? 1 : 0;
        // A scan already running was counted above, as its scanStarted came before this
        // connection.
        connect(library_, &MediaLibrary::scanStarted, this, [this] { ++scansStarted_; });
        connect(library_, &MediaLibrary::scanFinished, this, &LibraryCategoryPanel::onScanFinished);

        bool seeded = false;
        // The name is looked for at any depth, and the match is exact. If the category has been
        // renamed or deleted, the next panel built on this library adds it again as a root (parent
        // 0).
        for (const LibraryCategory& category : library_->libraryCategories())
            if (category.name == "Stingers") seeded = true;
        if (!seeded) library_->addLibraryCategory("Stingers", "Broadcast", "#E8A838", 0);
    }
    // Runs after the seeding, so the tree already contains the added category.
    rebuildTree();
}

LibraryCategoryPanel::~LibraryCategoryPanel() = default;

QSize LibraryCategoryPanel::sizeHint() const {
    return QSize(200, 400);
}

void LibraryCategoryPanel::rebuildTree() {
    // Must be read before clear(), which deletes the items and with them the current one.
    const int64_t remembered = currentCategoryId();
    tree_->clear();

    auto* all = new QTreeWidgetItem;
    all->setText(0, QStringLiteral("🎵  All Tracks"));
    QFont bold = all->font(0);
    bold.setWeight(QFont::Bold);
    all->setFont(0, bold);
    // -1 is also what currentCategoryId() gives when nothing is current, so both cases mean "no
    // particular category" to the slots.
    all->setData(0, IdRole, qint64(-1));
    all->setData(0, NameRole, QStringLiteral("All Tracks"));
    all->setData(0, TypeRole, QStringLiteral("All"));
    all->setData(0, DepthRole, 0);

    const std::vector<LibraryCategory> categories =
        library_ ? library_->libraryCategories() : std::vector<LibraryCategory>();
    // The tree is built apart from the view and handed over in one go: a view
    // told of every row would cost more than the items themselves.
    QHash<QString, QIcon> icons;
    // Finds a parent's item by category id. Room is reserved for all categories so that make()
    // causes no rehash while attach() still holds an iterator into the map.
    std::unordered_map<int64_t, CategoryTreeItem*> items;
    items.reserve(categories.size());
    QList<QTreeWidgetItem*> topLevel{all};
    QTreeWidgetItem* current = nullptr;
    // Creates the item, registers it for its children to find, and notes it if it was current
    // before. Icons are drawn once per colour and type; the newline in the key keeps the two parts
    // from running together.
    const auto make = [&](const LibraryCategory& category, int depth) {
        const QString color = text(category.color);
        const QString type = text(category.type);
        const QString iconKey = color + QLatin1Char('\n') + type;
        auto icon = icons.find(iconKey);
        if (icon == icons.end()) icon = icons.insert(iconKey, categoryIcon(color, type));
        auto* item = new CategoryTreeItem(category, depth, *icon);
        items.emplace(category.id, item);
        if (category.id == remembered) current = item;
        return item;
    };
    // Adds the category beneath its parent if that parent has an item already and its depth lies
    // within the given range. Otherwise nothing is created, so no item is left without an owner.
    const auto attach = [&](const LibraryCategory& category, int minParentDepth, int maxParentDepth) {
        const auto parent = items.find(category.parent_id);
        if (parent == items.end()) return;
        const int parentDepth = parent->second->depth();
        if (parentDepth < minParentDepth || parentDepth > maxParentDepth) return;
        parent->second->addChild(make(category, parentDepth + 1));
    };

    // Three passes, because the list may name a child before its parent. Take root A, then C under
    // B, then B under A: the first pass places A, the second skips C and places B at depth 1, the
    // third places C at depth 2.
    for (const LibraryCategory& category : categories)
        if (category.parent_id == 0) topLevel << make(category, 0);
    // All roots exist by now, so every child of a root is placed here; a grandchild is placed too
    // if its parent came earlier in the list.
    for (const LibraryCategory& category : categories)
        if (category.parent_id != 0) attach(category, 0, 1);
    // Picks up the grandchildren whose parent came later. Categories nested deeper, or whose
    // parent is unknown or part of a loop, get no item.
    for (const LibraryCategory& category : categories)
        if (category.parent_id != 0 && items.find(category.id) == items.end()) attach(category, 1, 1);

    // The tree takes ownership of the items here. Expansion belongs to the view, so it can only
    // follow this step.
    tree_->addTopLevelItems(topLevel);
    // Every item with children is expanded: one pass over the tree.
    tree_->expandAll();
    // Falls back to All Tracks if the remembered category is gone. This does not raise
    // itemClicked, so a rebuild emits no categorySelected.
    tree_->setCurrentItem(current ? current : all);
}

int64_t LibraryCategoryPanel::currentCategoryId() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    return item ? item->data(0, IdRole).toLongLong() : -1;
}

// Custom categories get a note character in their colour, other types a filled dot. The dot is 12
// pixels wide with 2 to spare on each side of the 16.
QIcon LibraryCategoryPanel::categoryIcon(const QString& color, const QString& type) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill(color);
    if (type == QLatin1String("Custom")) {
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(fill);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(0x266A)));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRect(2, 2, 12, 12));
    }
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

// Takes a point in viewport coordinates, as itemAt() does. Empty space and the All Tracks row both
// give -1, so a result above 0 is a real category.
int64_t LibraryCategoryPanel::categoryIdAt(const QPoint& pos) const {
    const QTreeWidgetItem* item = tree_->itemAt(pos);
    if (!item) return -1;
    const int64_t id = item->data(0, IdRole).toLongLong();
    return id > 0 ? id : -1;
}

// Walks the tree item by item and returns null if the id has no row, which includes categories too
// deep to be shown. The pointer is good only until the next rebuildTree().
QTreeWidgetItem* LibraryCategoryPanel::itemForId(int64_t id) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, IdRole).toLongLong() == id) return *it;
    return nullptr;
}

// Reads NameRole, not the displayed text, which for All Tracks also carries an emoji.
QString LibraryCategoryPanel::currentName() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    return item ? item->data(0, NameRole).toString() : QString();
}

// Reacts to mouse clicks, not to changes of the current item, so code that moves the selection
// must emit categorySelected itself. All Tracks sends -1.
void LibraryCategoryPanel::onItemClicked(QTreeWidgetItem* item, int) {
    if (item) emit categorySelected(item->data(0, IdRole).toLongLong());
}

// The entries are chosen from the current item; pos only places the menu. The slots read the
// current item again when they run.
void LibraryCategoryPanel::onContextMenuRequested(QPoint pos) {
    const QTreeWidgetItem* item = tree_->currentItem();
    const int64_t id = currentCategoryId();
    const int depth = item ? item->data(0, DepthRole).toInt() : 0;

    QMenu menu(this);
    // Returns the action so that the caller can disable it, as the sub-category entry needs.
    const auto add = [&](const QString& label, const QString& tip, void (LibraryCategoryPanel::*slot)()) {
        QAction* action = menu.addAction(label);
        if (!tip.isEmpty()) action->setToolTip(tip);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // A QMenu does not show its actions' tooltips unless told to.
    menu.setToolTipsVisible(true);
    add(QStringLiteral("📂  Add Folder to Library..."),
        QStringLiteral("Scan a folder and add all audio files to the library"),
        &LibraryCategoryPanel::onAddFolderToLibrary);
    add(QStringLiteral("🎵  Add Files to Library..."),
        QStringLiteral("Select individual audio files and add them to the library"),
        &LibraryCategoryPanel::onAddFilesToLibrary);
    add(QStringLiteral("🔍  Scan Folder for Files..."),
        QStringLiteral("Recursively scan a folder and import all supported audio files"),
        &LibraryCategoryPanel::onScanFolderForFiles);
    menu.addSeparator();
    add(QStringLiteral("📁  New Root Category..."), QString(), &LibraryCategoryPanel::onNewCategory);
    if (id > 0) {
        QAction* sub = add(QStringLiteral("➕  Add Sub-category..."),
                           depth >= 2 ? QStringLiteral("Maximum depth of 3 levels reached") : QString(),
                           &LibraryCategoryPanel::onNewSubCategory);
        // Depths run 0, 1, 2, so an item at depth 2 is on the third level. The limit matches
        // rebuildTree(), which attaches nothing beneath that depth.
        sub->setEnabled(depth < 2);
        menu.addSeparator();
        add(QStringLiteral("📂  Add Folder to Category..."),
            QStringLiteral("Scan a folder and add all audio files to this category"),
            &LibraryCategoryPanel::onAddFolderToCategory);
        add(QStringLiteral("🎵  Add Files to Category..."),
            QStringLiteral("Select individual audio files and add them to this category"),
            &LibraryCategoryPanel::onAddFilesToCategory);
        menu.addSeparator();
        add(QStringLiteral("✏  Rename..."), QString(), &LibraryCategoryPanel::onRenameCategory);
        add(QStringLiteral("🎨  Change Color..."), QString(), &LibraryCategoryPanel::onChangeColor);
        menu.addSeparator();
        add(QStringLiteral("⊕  Add All to Queue"), QString(), &LibraryCategoryPanel::onAddAllToQueue);
        add(QStringLiteral("📋  Create Playlist from Category"), QString(),
            &LibraryCategoryPanel::onCreatePlaylistFromCategory);
        menu.addSeparator();
        add(QStringLiteral("🗑  Delete Category"), QString(), &LibraryCategoryPanel::onDeleteCategory);
    }
    // The tree reports the point in its viewport's coordinates.
    menu.exec(tree_->viewport()->mapToGlobal(pos));
}

// Cancelling and entering only blanks both give an empty string, so callers have one case to stop
// on. "  Jazz " comes back as "Jazz".
QString LibraryCategoryPanel::askName(const QString& title, const QString& label, const QString& value) {
    bool ok = false;
    const QString name = Prompts::current().text(this, title, label, value, &ok);
    return ok ? name.trimmed() : QString();
}

// An invalid colour means the user cancelled and becomes an empty string; a chosen one is returned
// in the form "#5588cc".
QString LibraryCategoryPanel::askColor() {
    const QColor chosen =
        Prompts::current().color(this, QColor(kDefaultColor), QStringLiteral("Choose category color"));
    return chosen.isValid() ? chosen.name(QColor::HexRgb).toLower() : QString();
}

// The tree is rebuilt first, so a receiver of categoriesChanged finds the panel already up to
// date.
void LibraryCategoryPanel::changed() {
    rebuildTree();
    emit categoriesChanged();
}

// Both questions come before the write, so cancelling either one leaves the library untouched. The
// type "Custom" is what makes categoryIcon() draw the note; a parentId of 0 makes a root.
void LibraryCategoryPanel::addCategory(const QString& title, const QString& label, int64_t parentId) {
    if (!library_) return;
    const QString name = askName(title, label, QString());
    if (name.isEmpty()) return;
    const QString color = askColor();
    if (color.isEmpty()) return;
    library_->addLibraryCategory(name.toStdString(), "Custom", color.toStdString(), parentId);
    changed();
}

void LibraryCategoryPanel::onNewCategory() {
    addCategory(QStringLiteral("New Category"), QStringLiteral("Category name:"), 0);
}

void LibraryCategoryPanel::onNewSubCategory() {
    const int64_t id = currentCategoryId();
    if (id <= 0) return;
    addCategory(QStringLiteral("New Sub-category"),
                QStringLiteral("Sub-category name (under \"%1\"):").arg(currentName()), id);
}

void LibraryCategoryPanel::onRenameCategory() {
    // Read once before the prompt, so the rename goes to the category it was opened for even if
    // the tree is rebuilt while the dialog is up.
    const int64_t id = currentCategoryId();
    if (id <= 0 || !library_) return;
    const QString name = askName(QStringLiteral("Rename Category"), QStringLiteral("New name:"), currentName());
    if (name.isEmpty()) return;
    library_->renameLibraryCategory(id, name.toStdString());
    changed();
}

// Like the rename, this writes to the id taken before the prompt, and an empty answer leaves the
// stored colour alone.
void LibraryCategoryPanel::onChangeColor() {
    const int64_t id = currentCategoryId();
    if (id <= 0 || !library_) return;
    const QString color = askColor();
    if (color.isEmpty()) return;
    library_->setLibraryCategoryColor(id, color.toStdString());
    changed();
}

void LibraryCategoryPanel::onDeleteCategory() {
    const int64_t id = currentCategoryId();
    if (id <= 0 || !library_) return;
    const QString text =
        QStringLiteral(
            "Delete \"%1\" and all its sub-categories?\n\nTracks will not be deleted — only the category "
            "assignment is removed.")
            .arg(currentName());
    if (Prompts::current().question(this, QStringLiteral("Delete Category"), text,
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    // Every category below, at any depth (also those too deep to be shown);
    // a parent link that loops back is followed once.
    const std::vector<LibraryCategory> categories = library_->libraryCategories();
    // Collects breadth first, and the list grows while it is being walked. With 2 and 3 under 1
    // and 4 under 2 it becomes 1, 2, 3, 4. An index is used because appending may move the
    // elements and invalidate iterators.
    QList<int64_t> doomed{id};
    QSet<int64_t> seen{id};
    for (int i = 0; i < doomed.size(); ++i)
        for (const LibraryCategory& category : categories)
            if (category.parent_id == doomed[i] && !seen.contains(category.id)) {
                seen.insert(category.id);
                doomed << category.id;
            }
    {
        // Going backwards (4, 3, 2, 1 in that example) removes children before their parents. The
        // inner block ends the batch before the tree is read again.
        LibraryTransaction batch(*library_);
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) library_->deleteLibraryCategory(*it);
    }
    // The deleted category was current, so the rebuild falls back to All Tracks. As that raises no
    // click, -1 is emitted by hand to take listeners off the category that is gone.
    rebuildTree();
    emit categorySelected(-1);
    emit categoriesChanged();
}

void LibraryCategoryPanel::onAddAllToQueue() {
    const int64_t id = currentCategoryId();
    // All Tracks has id -1 and is ignored here; the tracks themselves are left to the receiver to
    // find.
    if (id > 0) emit addAllToQueueRequested(id);
}

void LibraryCategoryPanel::onCreatePlaylistFromCategory() {
    const int64_t id = currentCategoryId();
    // The name goes along with the id, so the receiver need not look it up to name the playlist.
    if (id > 0) emit createPlaylistFromCategoryRequested(id, currentName());
}

}  // namespace qln
