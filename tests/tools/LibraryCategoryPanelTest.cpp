// The category tree and its management: building the three levels, the seed,
// the context menus, and new, rename, colour and delete through the prompts.
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/LibraryCategoryPanel.h"

using namespace qln;
using namespace qln::test;

namespace {

// These are the names shape() leaves out. A test that gave its own category one of them would not
// see it in the result. "Stingers" is listed because building a panel seeds it, as
// stingersSeededOnce shows.
const QStringList kSeeds{"Music", "Station IDs", "Sweepers", "Jingles", "Ads", "Spoken Word", "Stingers"};

// The tree as lines of "name" indented by one space per depth, leaving out the
// seed categories (all top level) so that a case shows only its own.
QStringList shape(const QTreeWidget* tree) {
    QStringList lines;
    // The iterator cannot be built from a const tree, hence the cast; the tree is only read here.
    // It visits a parent before its children and also enters collapsed rows, so the lines keep the
    // order of the tree from top to bottom.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        const QString name = (*it)->data(0, LibraryCategoryPanel::NameRole).toString();
        if (kSeeds.contains(name) || name == "All Tracks") continue;
        const int depth = (*it)->data(0, LibraryCategoryPanel::DepthRole).toInt();
        // Depth 0 is the top level and adds no space. For A > B > C the lines are "A", then "B"
        // behind one space, then "C" behind two.
        lines << QString(depth, ' ') + name;
    }
    return lines;
}

// Matches the stored name exactly, case included, not the shown text, which carries a track count.
// The first match in tree order wins and nullptr means there is none. The tree owns the item, so
// the tests look it up again after an action instead of keeping the pointer.
QTreeWidgetItem* itemNamed(const QTreeWidget* tree, const QString& name) {
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        if ((*it)->data(0, LibraryCategoryPanel::NameRole).toString() == name) return *it;
    return nullptr;
}

// Keeps the library's order and any duplicates, so a test can use count() to tell a name stored
// once from one stored twice.
QStringList categoryNames(MediaLibrary& library) {
    QStringList names;
    for (const LibraryCategory& c : library.libraryCategories()) names << QString::fromStdString(c.name);
    return names;
}

// Returns a copy, so a result such as drops in newRenameAndColour keeps the old id and name for
// comparison after the library has changed. The result must be checked, or known to exist, before
// it is dereferenced.
std::optional<LibraryCategory> category(MediaLibrary& library, const QString& name) {
    for (const LibraryCategory& c : library.libraryCategories())
        if (QString::fromStdString(c.name) == name) return c;
    return std::nullopt;
}

// The next popup menu's entries as "text|tooltip|on/off"; the menu is closed.
class MenuInspector {
public:
    // Must be created before the call that opens the menu, because a popup menu holds the caller
    // in its own event loop until it closes. The zero interval timer runs inside that loop and
    // tries again on each pass until a popup is there.
    MenuInspector() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // Separators are left out, so an index into entries counts real entries only. The
            // texts are copied before close(), since the menu may not outlive the call that opened
            // it.
            for (const QAction* a : menu->actions())
                if (!a->isSeparator())
                    entries << QString("%1|%2|%3").arg(a->text(), a->toolTip(), a->isEnabled() ? "on" : "off");
            menu->close();
            // Stopping the timer limits an inspector to one menu. A later menu in the same scope
            // is left alone, which menus() needs when its last inspector is still alive while
            // ModalDriver works on the next ones.
            timer_.stop();
        });
        timer_.start();
    }
    QStringList entries;

private:
    QTimer timer_;
};

// Counts the (mostly) opaque pixels of an icon and tells whether they carry `color`.
struct IconPixels {
    int opaque = 0;
    // Starts as true, so an icon without a single opaque pixel also counts as being in colour. The
    // tests therefore check the number of opaque pixels first.
    bool inColor = true;
};
IconPixels pixels(const QIcon& icon, const QColor& color) {
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    IconPixels out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The smoothed edge of a shape is partly transparent. Pixels below half opacity are
            // neither counted nor compared, so they cannot blur the area or the colour test.
            if (c.alpha() < 128) continue;
            ++out.opaque;
            // A channel may differ by up to 8 of 255, which leaves room for rounding when
            // translucent pixels are drawn and converted. One pixel beyond that in any channel
            // clears inColor for the whole icon.
            if (qAbs(c.red() - color.red()) > 8 || qAbs(c.green() - color.green()) > 8 ||
                qAbs(c.blue() - color.blue()) > 8)
                out.inColor = false;
        }
    return out;
}

}  // namespace

// Qt Test runs the private slots as test functions and calls init() and cleanup() around each of
// them, and around each data row as well. The tests thus share no categories, and a panel on a
// test's stack is gone before cleanup() destroys the library it points to.
class LibraryCategoryPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    QString dir_;
    // Lives as long as the test object, so it keeps counting over all tests and rows: panel1,
    // panel2 and so on. Without it two tests would ask for the same directory name.
    int counter_ = 0;

    // A failed QVERIFY returns from this helper only. As init() is the caller, Qt Test then skips
    // the test function itself, so no test runs on a library that did not open.
    void openLibrary() {
        dir_ = TestEnvironment::makeDir(QString("panel%1").arg(++counter_));
        library_ = std::make_unique<MediaLibrary>((dir_ + "/library.db").toStdString());
        QVERIFY(library_->open());
    }
    // Parent 0 means top level. The defaults matter to iconsByPixels: type "Custom" selects the
    // note glyph, and "#112233" is the colour it looks for. The returned id serves as parent for
    // the next level.
    int64_t add(const char* name, int64_t parent = 0, const char* type = "Custom") {
        return library_->addLibraryCategory(name, type, "#112233", parent);
    }

private slots:
    void init() { openLibrary(); }
    void cleanup() { library_.reset(); }

    void treeShapes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        // Three levels shown; a fourth is not.
        QTest::newRow("depths") << "depths" << QStringList{"A", " B", "  C"};
        // "Tm" (level 2) is read before its parent "Tz": added after Tz's
        // other child.
        QTest::newRow("child read before parent") << "early" << QStringList{"T", " Tz", "  Tzz", "  Tm"};
        // A category whose parent is gone is hidden, and all below it.
        QTest::newRow("deleted parent") << "orphan" << QStringList{"Keep"};
    }
    // The categories are made before the panel, so the shape comes from the tree built in its
    // constructor and not from a later rebuild.
    void treeShapes() {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        if (kind == "depths") {
            const int64_t a = add("A");
            const int64_t b = add("B", a);
            const int64_t c = add("C", b);
            // D would sit at depth 3, one below the deepest level shown, so it exists in the
            // library but has no item in the tree.
            add("D", c);
        } else if (kind == "early") {
            const int64_t t = add("T");
            const int64_t tz = add("Tz", t);
            // In name order Tm comes before its parent Tz and Tzz comes after it. Tm can be
            // attached only once Tz has an item, which puts it behind Tzz although it was created
            // first.
            add("Tm", tz);
            add("Tzz", tz);
        } else {
            add("Keep");
            const int64_t p = add("P");
            const int64_t q = add("Q", p);
            add("R", q);
            // The library is called directly, because the panel's own delete would also remove Q
            // and R (see deleteWithDescendants). Here P disappears from under them.
            library_->deleteLibraryCategory(p);
        }
        LibraryCategoryPanel panel(library_.get());
        QCOMPARE(shape(panel.tree()), expected);
        for (QTreeWidgetItemIterator it(panel.tree()); *it; ++it)
            if ((*it)->childCount() > 0) QVERIFY((*it)->isExpanded());
    }

    // Reads the item data by role number, where the helpers use the panel's enumerators. Moving a
    // value to another role therefore fails here even if the enumerators move with it.
    void allTracksAndItemData() {
        const int64_t id = add("Promos", 0, "Promo");
        LibraryCategoryPanel panel(library_.get());
        QTreeWidgetItem* all = panel.tree()->topLevelItem(0);
        QCOMPARE(all->text(0), QString("🎵  All Tracks"));
        QVERIFY(all->font(0).bold());
        // The id -1 stands for "All Tracks". It is also what currentCategoryId() and
        // categorySelected give for that row, so it can never be mixed up with the id of a stored
        // category.
        QCOMPARE(all->data(0, Qt::UserRole).toLongLong(), -1);
        QCOMPARE(all->data(0, Qt::UserRole + 1).toString(), QString("All Tracks"));
        QCOMPARE(all->data(0, Qt::UserRole + 2).toString(), QString("All"));
        QCOMPARE(all->data(0, Qt::UserRole + 3).toInt(), 0);
        QCOMPARE(panel.tree()->currentItem(), all);
        QCOMPARE(panel.currentCategoryId(), -1);

        QTreeWidgetItem* promos = itemNamed(panel.tree(), "Promos");
        QVERIFY(promos);
        QCOMPARE(promos->text(0), QString("Promos  (0)"));
        QCOMPARE(promos->toolTip(0), QString("Type: Promo · 0 tracks"));
        QCOMPARE(promos->data(0, Qt::UserRole).toLongLong(), id);
        QCOMPARE(promos->data(0, Qt::UserRole + 2).toString(), QString("Promo"));

        // Seeds and name order: the six seeds by sort order, the rest by name.
        QStringList top;
        // Goes through the top level items alone and in display order. Promos and Stingers are
        // expected right behind Music, ahead of Station IDs, so the list as a whole is not
        // alphabetical.
        for (int i = 0; i < panel.tree()->topLevelItemCount(); ++i)
            top << panel.tree()->topLevelItem(i)->data(0, Qt::UserRole + 1).toString();
        QCOMPARE(top, (QStringList{"All Tracks", "Music", "Promos", "Stingers", "Station IDs", "Sweepers", "Jingles",
                                   "Ads", "Spoken Word"}));
    }

    void stingersSeededOnce() {
        // The lower case name is there to show that it does not count as the seed: "Stingers" is
        // still added, and "stingers" stays beside it.
        add("stingers");
        { LibraryCategoryPanel first(library_.get()); }
        LibraryCategoryPanel second(library_.get());
        // Two panels were built, so a seed added without looking would give 2 here. A count of 1
        // also makes the dereference of stingers below valid.
        QCOMPARE(categoryNames(*library_).count("Stingers"), 1);
        QVERIFY(categoryNames(*library_).contains("stingers"));
        const auto stingers = category(*library_, "Stingers");
        QCOMPARE(QString::fromStdString(stingers->type), QString("Broadcast"));
        QCOMPARE(QString::fromStdString(stingers->color).toLower(), QString("#e8a838"));
    }

    void iconsByPixels() {
        add("Notes", 0, "Custom");
        LibraryCategoryPanel panel(library_.get());
        // Stingers has type "Broadcast" and gets a dot, while Notes has type "Custom" and gets the
        // glyph. The glyph must cover less than three quarters of the dot: for a dot of 113 pixels
        // the limit is 113 * 3 / 4 = 84.
        const IconPixels dot = pixels(itemNamed(panel.tree(), "Stingers")->icon(0), QColor("#E8A838"));
        const IconPixels note = pixels(itemNamed(panel.tree(), "Notes")->icon(0), QColor("#112233"));
        // A filled circle of diameter 12: about 113 pixels, all of its colour.
        QVERIFY2(dot.opaque > 80 && dot.opaque < 150, qPrintable(QString::number(dot.opaque)));
        QVERIFY(dot.inColor);
        // The note glyph: a few strokes in the category's colour.
        QVERIFY2(note.opaque > 10 && note.opaque < dot.opaque * 3 / 4, qPrintable(QString::number(note.opaque)));
        QVERIFY(note.inColor);
        QCOMPARE(LibraryCategoryPanel::categoryIcon("#ff0000", "custom").pixmap(16, 16).toImage().pixelColor(8, 8),
                 QColor(Qt::red));  // type test is case-sensitive: a dot
    }

    void clickAndRebuild() {
        const int64_t promos = add("Promos");
        LibraryCategoryPanel panel(library_.get());
        QSignalSpy selected(&panel, &LibraryCategoryPanel::categorySelected);
        // The slot is called directly, without a mouse event. The signal count stays at 2 to the
        // end of the test, so a click announces a category, while setCurrentItem() and
        // rebuildTree() do not.
        panel.onItemClicked(itemNamed(panel.tree(), "Promos"), 0);
        panel.onItemClicked(panel.tree()->topLevelItem(0), 0);
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected[0][0].value<int64_t>(), promos);
        QCOMPARE(selected[1][0].value<int64_t>(), int64_t(-1));

        // A rebuild keeps the current category and says nothing.
        panel.tree()->setCurrentItem(itemNamed(panel.tree(), "Promos"));
        panel.rebuildTree();
        QCOMPARE(panel.currentCategoryId(), promos);
        // Gone elsewhere: "All Tracks" becomes current, still silently.
        library_->deleteLibraryCategory(promos);
        panel.rebuildTree();
        QCOMPARE(panel.tree()->currentItem(), panel.tree()->topLevelItem(0));
        QCOMPARE(selected.count(), 2);
    }

    // The menu follows the current item, not the row under the point: the request comes from (5,
    // 5) every time, yet "All Tracks", B and C each get their own menu.
    void menus() {
        const int64_t a = add("A");
        const int64_t b = add("B", a);
        add("C", b);
        LibraryCategoryPanel panel(library_.get());
        {
            ModalDriver menu(QString{});
            panel.onContextMenuRequested(QPoint(5, 5));
            QVERIFY(menu.done());
            QCOMPARE(menu.offered(), (QStringList{"📂  Add Folder to Library...", "🎵  Add Files to Library...",
                                                  "🔍  Scan Folder for Files...", "📁  New Root Category..."}));
        }
        panel.tree()->setCurrentItem(itemNamed(panel.tree(), "B"));
        {
            MenuInspector menu;
            panel.onContextMenuRequested(QPoint(5, 5));
            QCOMPARE(menu.entries.size(), 12);
            // Entry 4 is "Add Sub-category...". B is on the second level, so a child would be on
            // the third and the entry is on. For C on the third level it is off, and the tooltip
            // gives the reason.
            QCOMPARE(menu.entries[4].section('|', 2), QString("on"));
        }
        panel.tree()->setCurrentItem(itemNamed(panel.tree(), "C"));
        MenuInspector menu;
        panel.onContextMenuRequested(QPoint(5, 5));
        // value() yields an empty string for an index out of range, so a menu that is too short
        // makes the comparison fail instead of stopping the program.
        QCOMPARE(menu.entries.value(4), QString("➕  Add Sub-category...|Maximum depth of 3 levels reached|off"));
        QCOMPARE(menu.entries.value(0).section('|', 1, 1),
                 QString("Scan a folder and add all audio files to the library"));

        // The queue and playlist entries only speak.
        QSignalSpy queue(&panel, &LibraryCategoryPanel::addAllToQueueRequested);
        QSignalSpy playlist(&panel, &LibraryCategoryPanel::createPlaylistFromCategoryRequested);
        {
            ModalDriver choose("⊕  Add All to Queue");
            panel.onContextMenuRequested(QPoint(5, 5));
        }
        {
            ModalDriver choose("📋  Create Playlist from Category");
            panel.onContextMenuRequested(QPoint(5, 5));
        }
        QCOMPARE(queue.count(), 1);
        QCOMPARE(playlist.count(), 1);
        // The second argument of the signal is the name of the current category, still C from the
        // setCurrentItem() call above.
        QCOMPARE(playlist[0][1].toString(), QString("C"));
    }

    void newRenameAndColour() {
        LibraryCategoryPanel panel(library_.get());
        QSignalSpy changed(&panel, &LibraryCategoryPanel::categoriesChanged);
        ScriptedPrompts prompts;

        // A cancelled colour dialog creates nothing.
        prompts.answer(QString("Drops"));
        // The name was already given when the colour dialog is cancelled, so this shows that
        // nothing is stored until both answers are in.
        prompts.cancel();
        panel.onNewCategory();
        QVERIFY(!categoryNames(*library_).contains("Drops"));
        QCOMPARE(changed.count(), 0);

        prompts.answer(QString("  Drops  "));
        prompts.answer(QColor("#AABBCC"));
        panel.onNewCategory();
        // The call log includes the cancelled round: 0 and 1 are its name and colour prompts, 2
        // and 3 belong to this round, and 4 and 5 to the sub-category below. An extra prompt in
        // the panel would shift all these indices.
        QCOMPARE(prompts.calls()[2].title, QString("New Category"));
        QCOMPARE(prompts.calls()[2].text, QString("Category name:"));
        QCOMPARE(prompts.calls()[3].title, QString("Choose category color"));
        const auto drops = category(*library_, "Drops");
        QVERIFY(drops);
        QCOMPARE(QString::fromStdString(drops->color), QString("#aabbcc"));
        QCOMPARE(QString::fromStdString(drops->type), QString("Custom"));
        QCOMPARE(changed.count(), 1);

        // A sub-category under the current one.
        panel.tree()->setCurrentItem(itemNamed(panel.tree(), "Drops"));
        prompts.answer(QString("Short Drops"));
        prompts.answer(QColor(Qt::green));
        panel.onNewSubCategory();
        QCOMPARE(prompts.calls().last().title, QString("Choose category color"));
        QCOMPARE(prompts.calls()[4].text, QString("Sub-category name (under \"Drops\"):"));
        QCOMPARE(category(*library_, "Short Drops")->parent_id, drops->id);
        QCOMPARE(shape(panel.tree()), (QStringList{"Drops", " Short Drops"}));
        // Adding a child leaves its parent current. The rename that follows depends on this, as it
        // acts on the current category and has to hit Drops.
        QCOMPARE(panel.currentCategoryId(), drops->id);

        // Rename: trimmed; to a taken name, the tree stays as it was.
        prompts.answer(QString(" Beds "));
        panel.onRenameCategory();
        // The id is unchanged, so the category was renamed in place and was not deleted and
        // created again, which would have cut off its child.
        QCOMPARE(itemNamed(panel.tree(), "Beds")->data(0, Qt::UserRole).toLongLong(), drops->id);
        const QStringList before = shape(panel.tree());
        prompts.answer(QString("Music"));
        panel.onRenameCategory();
        QCOMPARE(shape(panel.tree()), before);
        QVERIFY(itemNamed(panel.tree(), "Beds"));

        // Colour: asked from the default, stored in lower case.
        prompts.answer(QColor(0x12, 0xAB, 0xEF));
        panel.onChangeColor();
        QCOMPARE(QString::fromStdString(category(*library_, "Beds")->color), QString("#12abef"));
        // Nothing to act on with "All Tracks" current.
        panel.tree()->setCurrentItem(panel.tree()->topLevelItem(0));
        // No answers are queued from here on. An equal number of calls shows that the four slots
        // return before they ask anything.
        const int asked = int(prompts.calls().size());
        panel.onRenameCategory();
        panel.onChangeColor();
        panel.onDeleteCategory();
        panel.onNewSubCategory();
        QCOMPARE(int(prompts.calls().size()), asked);
    }

    void categoryNamesAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: nothing is created
        QTest::newRow("blanks") << QString(" \t  ") << QString();
        QTest::newRow("long") << QString(10000, 'x') << QString(10000, 'x');
        QTest::newRow("slash") << "Drum/Bass"
                               << "Drum/Bass";
        QTest::newRow("quotes") << "It's \"Live\""
                                << "It's \"Live\"";
        QTest::newRow("sql") << "x'); DROP TABLE tracks; --"
                             << "x'); DROP TABLE tracks; --";
        QTest::newRow("non-ascii") << "Ünïcødé 音楽"
                                   << "Ünïcødé 音楽";
        QTest::newRow("markup") << "<b>x</b>"
                                << "<b>x</b>";
        // Shown as typed: never taken for the count's placeholder.
        QTest::newRow("placeholders") << "Top %1 of %2"
                                      << "Top %1 of %2";
        QTest::newRow("percent signs") << "100%% %1"
                                       << "100%% %1";
    }
    void categoryNamesAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        LibraryCategoryPanel panel(library_.get());
        // Taken after the panel is built, so that the seed it adds is already included and the
        // difference comes from onNewCategory() alone.
        const int before = int(library_->libraryCategories().size());
        ScriptedPrompts prompts;
        prompts.answer(typed);
        prompts.answer(QColor(Qt::red));
        panel.onNewCategory();
        QCOMPARE(int(library_->libraryCategories().size()), before + (stored.isEmpty() ? 0 : 1));
        if (!stored.isEmpty()) {
            QTreeWidgetItem* item = itemNamed(panel.tree(), stored);
            QVERIFY(item);
            QCOMPARE(item->text(0), stored + "  (0)");
        }
        QCOMPARE(library_->trackCount(), 0);
        // The final 1 is the "All Tracks" row, which has no category in the library behind it.
        QCOMPARE(panel.tree()->topLevelItemCount(), before + (stored.isEmpty() ? 0 : 1) + 1);
    }

    // Deleting removes every category below, keeps the tracks and goes back
    // to all tracks; "No" changes nothing.
    void deleteWithDescendants() {
        const int64_t top = add("Top");
        const int64_t mid = add("Mid", top);
        const int64_t low = add("Low", mid);
        // Deep has no item in the tree, so the descendants to delete cannot be gathered from the
        // tree items alone.
        const int64_t deep = add("Deep", low);  // too deep to show, deleted all the same
        const int64_t other = add("Other");
        const int64_t track = library_->addTrack(makeTags("/music/a.mp3", "A"));
        library_->assignTrackCategory(track, low);
        // The track sits in two categories, one below Top and one outside. After the delete it
        // must still exist and still be in Other.
        library_->assignTrackCategory(track, other);

        LibraryCategoryPanel panel(library_.get());
        QSignalSpy selected(&panel, &LibraryCategoryPanel::categorySelected);
        QSignalSpy changed(&panel, &LibraryCategoryPanel::categoriesChanged);
        panel.tree()->setCurrentItem(itemNamed(panel.tree(), "Top"));
        ScriptedPrompts prompts;
        prompts.answer(int(QMessageBox::No));
        panel.onDeleteCategory();
        // The seven seeds plus Top, Mid, Low, Deep and Other make 12, so "No" has removed nothing.
        QCOMPARE(categoryNames(*library_).size(), 12);
        QCOMPARE(selected.count(), 0);

        prompts.answer(int(QMessageBox::Yes));
        panel.onDeleteCategory();
        QCOMPARE(prompts.calls()[1].title, QString("Delete Category"));
        QCOMPARE(prompts.calls()[1].text,
                 QString("Delete \"Top\" and all its sub-categories?\n\nTracks will not be deleted — only the "
                         "category assignment is removed."));
        const QStringList names = categoryNames(*library_);
        for (const char* gone : {"Top", "Mid", "Low", "Deep"}) QVERIFY2(!names.contains(gone), gone);
        QVERIFY(names.contains("Other"));
        QCOMPARE(library_->trackCount(), 1);
        QCOMPARE(int(library_->tracksInCategory(other, "title").size()), 1);
        // One signal for the whole delete, carrying -1, although four categories went. Views
        // listening to it switch to all tracks once.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected[0][0].value<int64_t>(), int64_t(-1));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!itemNamed(panel.tree(), "Top"));
        QCOMPARE(panel.currentCategoryId(), -1);
        Q_UNUSED(top);
        Q_UNUSED(mid);
        Q_UNUSED(deep);
    }

    // A library file that is not a database: "All Tracks" alone, and nothing
    // the panel does writes to the file.
    void libraryThatIsNotADatabase() {
        const QString dir = TestEnvironment::makeDir("notadb");
        const QString path = Fixtures::writeBytes(dir, "library.db", QByteArray(4096, 'Q'));
        // Taken before the library touches the file, so a write made by open() itself would show
        // up as well.
        const QByteArray digest = fileDigest(path);
        MediaLibrary broken(path.toStdString());
        QVERIFY(!broken.open());
        LibraryCategoryPanel panel(&broken);
        QCOMPARE(panel.tree()->topLevelItemCount(), 1);
        ScriptedPrompts prompts;
        prompts.answer(QString("New"));
        prompts.answer(QColor(Qt::red));
        panel.onNewCategory();
        // Both slots are called as after real work, with a file list and with a finished scan, to
        // reach the paths that write or rebuild without a usable library.
        panel.assignFilesToCategory(1, {dir + "/a.mp3"});
        panel.onScanFinished(0, 0, 0);
        QCOMPARE(panel.tree()->topLevelItemCount(), 1);
        QCOMPARE(fileDigest(path), digest);
    }
};

QLN_TEST_MAIN(LibraryCategoryPanelTest)
#include "LibraryCategoryPanelTest.moc"
