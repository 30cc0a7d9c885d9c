// The window as the program shows it on a real X display: the application
// object of the program (style, names, the engine), the window built on its
// engine and shown on the xcb platform of a virtual X server.
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QTabWidget>
#include <QtTest>

#include "app/App.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"
#include "ui/TransportBar.h"
#include "ui/VuMeterWidget.h"

using namespace qln;

namespace {

// How many different colours the rectangle of the image holds.
int colours(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

}  // namespace

class MainWindowXcbTest : public QObject {
    Q_OBJECT
private slots:
    void showsOnX();
};

void MainWindowXcbTest::showsOnX() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    auto* app = static_cast<App*>(QCoreApplication::instance());
    MainWindow window(app->engine());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    const QImage image = window.grab().toImage();
    QVERIFY(!image.isNull());
    QVERIFY(colours(image, image.rect()) > 8);
    // The dark theme's background shows beside the centre tabs.
    auto* tabs = window.centralWidget()->findChild<QTabWidget*>();
    const QPoint margin = tabs->mapTo(&window, QPoint(-2, 10));
    QCOMPARE(QColor(image.pixel(margin)).name(), QString("#0f172a"));
    // The transport bar and the VU meter are drawn, not left blank.
    auto* transport = window.findChild<TransportBar*>();
    auto* vu = window.findChild<VuMeterWidget*>();
    QVERIFY(transport && vu);
    QVERIFY(colours(image, QRect(transport->mapTo(&window, QPoint(0, 0)), transport->size())) > 3);
    QVERIFY(colours(image, QRect(vu->mapTo(&window, QPoint(0, 0)), vu->size())) > 2);
}

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    App app(argc, argv);
    MainWindowXcbTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowXcbTest.moc"
