// The library tab: toolbar, debounced search, count and empty state, the
// track table, pop-out and the forwarded signals, with and without a library.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>

#include <memory>

#include "LibraryFixtures.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/LibraryCategoryPanel.h"

using namespace qln;
using namespace qln::test;

namespace {

// Looks through every descendant, since findChildren() is recursive, and returns the first label
// whose whole text is equal. A null result means no match, so it can go straight into QVERIFY.
QLabel* labelWithText(QWidget* parent, const QString& text) {
    for (QLabel* label : parent->findChildren<QLabel*>())
        if (label->text() == text) return label;
    return nullptr;
}

// Finds a button by its exact caption anywhere below the parent. searchIsDebounced() clicks the
// result at once, so a caption changed in the browser has to be changed in that test too.
QPushButton* button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

// Each slot builds its own browser on the stack, over the library, model and proxy that Qt Test
// has init() make anew before every slot. The browser is gone by the end of the slot, before
// cleanup() destroys the objects whose raw pointers it was given.
class LibraryBrowserWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    // Declared after the library it reads and before the proxy it feeds, so implicit destruction
    // also runs from proxy to model to library.
    std::unique_ptr<LibraryModel> model_;
    std::unique_ptr<QSortFilterProxyModel> proxy_;
    // The test object lives through all slots, so this keeps growing and gives each init() its own
    // database: browser1.db, browser2.db and so on.
    int counter_ = 0;

    // Relies on the count being the first label found under the toolbar. value(0) yields null on
    // an empty list instead of asserting.
    QLabel* countLabel(LibraryBrowserWidget& browser) {
        return browser.findChild<QToolBar*>()->findChildren<QLabel*>().value(0);
    }
    // The tests expect page 0 to hold the table and page 1 the empty state.
    QStackedWidget* stack(LibraryBrowserWidget& browser) { return browser.findChild<QStackedWidget*>(); }
    // setPoppedOut() switches the caption between the two texts, so accepting either one finds the
    // same action in both states.
    QAction* popout(LibraryBrowserWidget& browser) {
        for (QAction* a : browser.findChild<QToolBar*>()->actions())
            if (a->text() == "Popout" || a->text() == "Dock") return a;
        return nullptr;
    }

private slots:
    // A failed QVERIFY in here makes Qt Test skip the slot that would have followed.
    void init() {
        library_ = std::make_unique<MediaLibrary>(
            QString("%1/browser%2.db").arg(TestEnvironment::appDir()).arg(++counter_).toStdString());
        QVERIFY(library_->open());
        // Two of the three titles contain "son" when case is ignored, which is where the "2
        // tracks" in searchIsDebounced() comes from. The paths are never created on disk; the rows
        // come from the tags alone.
        const char* titles[] = {"Alpha Song", "Beta Song", "Gamma Tune"};
        for (int i = 0; i < 3; ++i)
            library_->addTrack(makeTags(QString("/music/%1.mp3").arg(i).toStdString(), titles[i], "Artist"));
        model_ = std::make_unique<LibraryModel>(library_.get());
        // Loads the tracks just added, so a browser built later starts out with three rows.
        model_->refresh();
        proxy_ = std::make_unique<QSortFilterProxyModel>();
        proxy_->setSourceModel(model_.get());
    }
    void cleanup() {
        // Users go before what they use: the proxy points at the model and the model at the
        // library.
        proxy_.reset();
        model_.reset();
        library_.reset();
    }

    void layoutAndTable() {
        LibraryBrowserWidget browser(model_.get(), proxy_.get(), library_.get());
        browser.resize(900, 500);
        // Without showing the browser, the later check that the vertical header is not visible
        // would pass for any header, because isVisible() is false while a parent is hidden.
        browser.show();
        auto* search = browser.findChild<QLineEdit*>();
        QCOMPARE(search->placeholderText(), QString("Search library..."));
        QVERIFY(search->isClearButtonEnabled());
        QCOMPARE(search->toolTip(), QString("Search library by title, artist, or album"));
        QCOMPARE(countLabel(browser)->text(), QString("3 tracks"));
        QCOMPARE(countLabel(browser)->toolTip(), QString("Total tracks in library"));
        QAction* action = popout(browser);
        QVERIFY(action);
        QCOMPARE(action->toolTip(), QString("Popout / Dock Library (Ctrl+Shift+L)"));
        QVERIFY(!action->icon().isNull());

        QTableView* table = browser.tableView();
        QCOMPARE(table->model(), proxy_.get());
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(table->horizontalHeader()->sectionSize(0), 84);
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
        QCOMPARE(table->verticalHeader()->defaultSectionSize(), 26);
        QVERIFY(!table->verticalHeader()->isVisible());
        QVERIFY(table->isSortingEnabled());
        QVERIFY(!table->showGrid());
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(stack(browser)->currentIndex(), 0);

        auto* splitter = browser.findChild<QSplitter*>();
        QCOMPARE(splitter->count(), 2);
        QCOMPARE(splitter->widget(0), browser.categoryPanel());
        QCOMPARE(splitter->handleWidth(), 3);

        // Double-click on a sorted table hands on the proxy's index.
        table->sortByColumn(1, Qt::DescendingOrder);
        QSignalSpy doubleClicked(&browser, &LibraryBrowserWidget::trackDoubleClicked);
        // With three rows, descending order should put another source row on top: if the last one
        // comes first, proxy row 0 maps to source row 2. The differing rows at the end prove that
        // the sort was in force when the index was sent.
        const QModelIndex first = proxy_->index(0, 1);
        // Emitting the table's own signal stands in for the mouse, so the test needs no pixel
        // position.
        emit table->doubleClicked(first);
        QCOMPARE(doubleClicked.count(), 1);
        const QModelIndex sent = doubleClicked[0][0].value<QModelIndex>();
        QCOMPARE(sent.model(), proxy_.get());
        QVERIFY(proxy_->mapToSource(sent).row() != sent.row() || model_->rowCount() == 1);
    }

    // Three quick keystrokes: one reload, with all three characters.
    void searchIsDebounced() {
        LibraryBrowserWidget browser(model_.get(), proxy_.get(), library_.get());
        QSignalSpy resets(model_.get(), &QAbstractItemModel::modelReset);
        auto* search = browser.findChild<QLineEdit*>();
        QTest::keyClicks(search, "son");
        // keyClicks() delivers its events before returning, while the reload hangs on a timer, so
        // nothing may have been reset yet.
        QCOMPARE(resets.count(), 0);
        QVERIFY(waitForCount(resets, 1, 2000));
        // Waits out one more full delay with a margin of 50 ms. A timer left over from an earlier
        // keystroke would fire in that time and raise the count to 2.
        QTest::qWait(LibraryBrowserWidget::kSearchDelayMs + 50);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model_->filterText(), QString("son"));
        QCOMPARE(countLabel(browser)->text(), QString("2 tracks"));

        // Nothing matches: the empty-state page, counting the filtered view.
        search->setText("zzzz");
        // The spy is never cleared, so the expected totals run on: 1 after typing, 2 after this
        // text, 3 after clearing.
        QVERIFY(waitForCount(resets, 2, 2000));
        QCOMPARE(countLabel(browser)->text(), QString("0 tracks"));
        QCOMPARE(stack(browser)->currentIndex(), 1);
        // Searching only the current page shows that the message is on the visible page and not
        // merely somewhere in the stack.
        QVERIFY(labelWithText(stack(browser)->currentWidget(), "No tracks in this view"));
        QSignalSpy folder(&browser, &LibraryBrowserWidget::addFolderToLibraryRequested);
        QSignalSpy files(&browser, &LibraryBrowserWidget::addFilesToLibraryRequested);
        button(&browser, "Add Folder to Library")->click();
        button(&browser, "Add Files to Library")->click();
        QCOMPARE(folder.count(), 1);
        QCOMPARE(files.count(), 1);

        // Cleared: the whole library again.
        search->clear();
        QVERIFY(waitForCount(resets, 3, 2000));
        QCOMPARE(countLabel(browser)->text(), QString("3 tracks"));
        QCOMPARE(stack(browser)->currentIndex(), 0);
    }

    void countFollowsTheModel() {
        // init() has already filled the shared library with three tracks, so starting from zero
        // takes a separate database in its own directory.
        const QString dir = TestEnvironment::makeDir("emptylib");
        MediaLibrary empty((dir + "/library.db").toStdString());
        QVERIFY(empty.open());
        LibraryModel model(&empty);
        model.refresh();
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        LibraryBrowserWidget browser(&model, &proxy, &empty);
        QCOMPARE(countLabel(browser)->text(), QString("0 tracks"));
        QCOMPARE(stack(browser)->currentIndex(), 1);
        empty.addTrack(makeTags("/music/new.mp3", "New"));
        // Only the model is told to reload. The label and the page have to follow from its signals
        // before refresh() returns, as no event loop runs before the checks, and a count of one
        // takes the singular.
        model.refresh();
        QCOMPARE(countLabel(browser)->text(), QString("1 track"));
        QCOMPARE(stack(browser)->currentIndex(), 0);
    }

    void popOutAndForwardedSignals() {
        LibraryBrowserWidget browser(model_.get(), proxy_.get(), library_.get());
        browser.resize(1000, 500);
        browser.show();
        // The splitter sizes compared below are only meaningful once the window has been shown and
        // laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        auto* splitter = browser.findChild<QSplitter*>();
        QSignalSpy toggle(&browser, &LibraryBrowserWidget::popoutToggleRequested);
        // The action only has to ask for the toggle. The test then plays the owner's part and
        // calls setPoppedOut() itself.
        popout(browser)->trigger();
        QCOMPARE(toggle.count(), 1);

        LibraryCategoryPanel* panel = browser.categoryPanel();
        // Picks a row other than the first, so that a panel rebuilt or reset by popping out would
        // be noticed by the comparison of ids.
        panel->tree()->setCurrentItem(panel->tree()->topLevelItem(2));
        const int64_t current = panel->currentCategoryId();
        browser.setPoppedOut(true);
        QCOMPARE(popout(browser)->text(), QString("Dock"));
        QCOMPARE(popout(browser)->toolTip(), QString("Dock Library back into main window"));
        QCOMPARE(splitter->sizes().value(0), 200);
        QCOMPARE(panel->currentCategoryId(), current);
        browser.setPoppedOut(false);
        QCOMPARE(popout(browser)->text(), QString("Popout"));
        QCOMPARE(popout(browser)->toolTip(), QString("Popout Library into floating window"));
        QCOMPARE(splitter->sizes().value(0), 180);

        QSignalSpy selected(&browser, &LibraryBrowserWidget::categorySelected);
        QSignalSpy queue(&browser, &LibraryBrowserWidget::addAllToQueueRequested);
        QSignalSpy playlist(&browser, &LibraryBrowserWidget::createPlaylistFromCategoryRequested);
        // The panel's slots are called directly on the current row, so all three forwarded signals
        // must carry the same category id.
        panel->onItemClicked(panel->tree()->currentItem(), 0);
        panel->onAddAllToQueue();
        panel->onCreatePlaylistFromCategory();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected[0][0].value<int64_t>(), current);
        QCOMPARE(queue[0][0].value<int64_t>(), current);
        // The name is compared with the item's stored data, not with its visible text.
        QCOMPARE(playlist[0][1].toString(), panel->tree()->currentItem()->data(0, Qt::UserRole + 1).toString());

        QSignalSpy menu(&browser, &LibraryBrowserWidget::contextMenuRequested);
        emit browser.tableView()->customContextMenuRequested(QPoint(3, 4));
        QCOMPARE(menu[0][0].toPoint(), QPoint(3, 4));
    }

    void withoutLibrary() {
        // A null library means no category panel, which leaves the table side alone in the
        // splitter. Popping out must cope with that, and the count still works because it comes
        // from the model.
        LibraryBrowserWidget browser(model_.get(), proxy_.get(), nullptr);
        QVERIFY(!browser.categoryPanel());
        QVERIFY(!browser.findChild<LibraryCategoryPanel*>());
        auto* splitter = browser.findChild<QSplitter*>();
        QCOMPARE(splitter->count(), 1);
        browser.setPoppedOut(true);
        QCOMPARE(popout(browser)->text(), QString("Dock"));
        QCOMPARE(countLabel(browser)->text(), QString("3 tracks"));
    }
};

QLN_TEST_MAIN(LibraryBrowserWidgetTest)
#include "LibraryBrowserWidgetTest.moc"
