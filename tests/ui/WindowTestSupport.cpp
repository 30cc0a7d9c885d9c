/*
 * Helpers for window tests: some prepare the state a window starts from, others find its docks,
 * menus and form fields or read a pixel back. The state helpers work through things shared by the
 * whole process, the QUILLON_HOME variable and the settings store, so they belong before the
 * window is built. The finders return null when nothing fits, which lets a test check a result or
 * pass it on to the next finder.
 */
#include "WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include "MusicWebFixtures.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

namespace qln::test {

namespace {
// Every window plays tracks and streams, and its intel panel looks each one
// up: in a test process those look-ups go to a closed loopback port, never
// to the public services, unless a test points them at its own server.
[[maybe_unused]] const bool kMusicServicesOnLoopback = [] {
    // Called for its side effect: initialising the constant runs this during static
    // initialisation, ahead of the tests themselves.
    pointMusicServicesNowhere();
    return true;
}();
}  // namespace
QWidget* formField(QWidget* dialog, const QString& caption) {
    for (QGridLayout* grid : dialog->findChildren<QGridLayout*>())
        for (int i = 0; i < grid->count(); ++i) {
            // Cells that hold a nested layout, a spacer or another kind of widget give null here
            // and are passed over.
            auto* label = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
            if (!label || label->text() != caption) continue;
            int row, col, rowSpan, colSpan;
            grid->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
            // The field is taken from column 1 of the label's row. When that cell is empty the
            // search goes on to later labels with the same caption.
            if (QLayoutItem* item = grid->itemAtPosition(row, 1)) return item->widget();
        }
    return nullptr;
}

QString freshHome(const QString& name) {
    const QString dir = TestEnvironment::makeDir("homes/" + name);
    qputenv("QUILLON_HOME", QFile::encodeName(dir));
    QSettings store("Vardex", "Quillon");
    store.clear();
    // Writes the cleared store out at once, so a settings object opened later does not meet the
    // old entries.
    store.sync();
    return dir;
}

QString currentTestName() {
    // Without a data row the tag is null and counts as empty, so a plain test "opens" gives
    // "opens-".
    return QTest::currentTestFunction() + QString("-") + (QTest::currentDataTag() ? QTest::currentDataTag() : "");
}

void storeSettings(const std::vector<std::pair<std::string, std::string>>& rows) {
    MediaLibrary library(AppPaths::file("library.db").toStdString());
    // Ends the test process, since a test run without its stored rows would report misleading
    // results.
    if (!library.open()) qFatal("cannot open the test library");
    for (const auto& [key, value] : rows) library.setSetting(key, value);
}

QDockWidget* dock(MainWindow& window, const QString& objectName) {
    return window.findChild<QDockWidget*>(objectName, Qt::FindDirectChildrenOnly);
}

QMenu* menuTitled(MainWindow& window, const QString& title) {
    for (QAction* a : window.menuBar()->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

// Depth first: an entry's own text is compared before its sub-menu is entered. The text must match
// exactly, including any "&" that marks a shortcut letter. Accepting null lets the result of
// menuTitled be passed straight in.
QAction* entry(QMenu* menu, const QString& text) {
    if (!menu) return nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = entry(a->menu(), text)) return inner;
    }
    return nullptr;
}

bool showActive(MainWindow& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // A window that is never exposed ends the check there, without the wait for activation.
    const bool ok = QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowActive(&window);
    QApplication::processEvents();
    return ok;
}

void predictableAutoDj(AutoDjEngine* autoDj) {
    AutoDjConfig c = autoDj->config();
    c.artist_separation = 0;
    autoDj->setConfig(c);
    // Replaces the random numbers with a constant 0, so that draws repeat from run to run.
    autoDj->setRandomSource([] { return 0u; });
}

quint16 closedPort() {
    QTcpServer server;
    // No port is given, so the system picks a free one. The local server closes when the function
    // returns, which leaves the number without a listener.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

QColor pixel(const QImage& image, int x, int y) {
    // Building a QColor from the raw value drops the alpha, so colours compare as opaque.
    return QColor(image.pixel(x, y));
}

}  // namespace qln::test
