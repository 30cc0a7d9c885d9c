// App is the QApplication itself, so this test builds its own instead of the
// usual test main.
#include <QIcon>
#include <QPointer>
#include <QStyle>
#include <QtTest>

#include "app/App.h"
#include "audio/PlayerEngine.h"
#include "support/TestEnvironment.h"

class AppTest : public QObject {
    Q_OBJECT
private slots:
    void identity();
    void ownsOneEngine();
};

void AppTest::identity() {
    QCOMPARE(QCoreApplication::applicationName(), QString("Quillon"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("1.1.7-beta"));
    QCOMPARE(QCoreApplication::organizationName(), QString("Vardex"));
    QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(QApplication::style() != nullptr);
}

void AppTest::ownsOneEngine() {
    auto* app = qobject_cast<qln::App*>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(app->engine());
    QCOMPARE(app->engine()->parent(), app);
    QCOMPARE(app->engine()->state(), qln::PlayerState::Stopped);
}

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    auto* app = new qln::App(argc, argv);
    QPointer<qln::PlayerEngine> engine = app->engine();
    AppTest tc;
    const int rc = QTest::qExec(&tc, argc, argv);
    delete app;
    if (!engine.isNull()) {
        fprintf(stderr, "FAIL: the engine outlived the application object\n");
        return 1;
    }
    return rc;
}
#include "AppTest.moc"
