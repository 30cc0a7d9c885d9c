#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QDockWidget;
class QMenu;
class QWidget;

namespace qln {
class AutoDjEngine;
class MainWindow;
}  // namespace qln

namespace qln::test {

// Points the application directory (QUILLON_HOME) at a new empty directory
// below the test root and clears the layout store, so each window starts as
// on a first run. Returns the directory.
QString freshHome(const QString& name);
// The running test's name with its data tag ("function-tag"), for a fresh
// home of its own.
QString currentTestName();

// Stores the rows in a library.db in the current application directory, as
// an earlier run would have left them.
void storeSettings(const std::vector<std::pair<std::string, std::string>>& rows);

QDockWidget* dock(MainWindow& window, const QString& objectName);
// The window's top-level menu with that title, null when absent.
QMenu* menuTitled(MainWindow& window, const QString& title);
// The entry of a menu (sub-menus searched too) with that text, null when absent.
QAction* entry(QMenu* menu, const QString& text);

// The widget laid out beside the label `caption` in a dialog's form grids,
// null when absent.
QWidget* formField(QWidget* dialog, const QString& caption);

// Shows the window, makes it active and lets it lay itself out.
bool showActive(MainWindow& window);

// AutoDJ draws always take the first eligible track, one artist after another.
void predictableAutoDj(AutoDjEngine* autoDj);

// A loopback port nothing listens on: a connection there fails at once.
quint16 closedPort();

// The colour of the pixel at (x, y) of an image.
QColor pixel(const QImage& image, int x, int y);

}  // namespace qln::test
