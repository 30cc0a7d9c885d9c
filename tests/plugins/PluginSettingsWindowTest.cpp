// A plug-in's settings window: one per plug-in, its widget handed back exactly
// once and always before the plug-in's library is released.

#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "PluginFixtures.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "plugins/widgets/PluginSettingsDialog.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;
using Fx = qln::test::PluginFixtures;

class PluginSettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void openedTwiceRaisesOneWindow();
    void openingUnloadedPluginLoadsWithoutEnabling();
    void noWindowWithoutWidget();
    void finishingHandsWidgetBack();
    void closingParentHandsWidgetBackOnce();
    void unloadWithoutDestroyUiDeletesWidget();
    void nothingQtHoldsOutlivesTheLibrary();

private:
    // A manager over a folder holding the one fixture, settings windows on.
    std::unique_ptr<PluginManager> makeManager(const QString& fixture, QString* path = nullptr);

    PluginHostContext context_;
};

std::unique_ptr<PluginManager> PluginSettingsWindowTest::makeManager(const QString& fixture, QString* path) {
    // A folder of its own each time: a library once loaded stays in the
    // process under its path, counters and all.
    static int serial = 0;
    const QString dir = Fx::makeFolder(QString("settings-%1-%2").arg(fixture).arg(++serial));
    const QString installed = Fx::install(fixture, dir);
    if (path) *path = installed;
    auto manager = std::make_unique<PluginManager>(context_.context());
    PluginSettingsDialog::install(*manager);
    manager->addScanDir(dir.toStdString());
    manager->rescan();
    return manager;
}

void PluginSettingsWindowTest::openedTwiceRaisesOneWindow() {
    QString path;
    auto manager = makeManager("fx_valid", &path);
    QWidget parent;
    QWidget* first = manager->openSettingsDialog(0, &parent);
    QVERIFY(first);
    QCOMPARE(first->windowTitle(), QString::fromUtf8("Valid — Settings"));
    QVERIFY(first->isVisible());
    QCOMPARE(first->parentWidget(), &parent);
    QVERIFY(!first->testAttribute(Qt::WA_DeleteOnClose));
    const PluginEntry& e = manager->entries()[0];
    QVERIFY(e.ui);
    QCOMPARE(static_cast<QWidget*>(e.ui.data())->window(), first);
    QCOMPARE(first->size(), QSize(240, 160));  // the widget's size hint

    first->hide();
    QWidget* second = manager->openSettingsDialog(0, &parent);
    QCOMPARE(second, first);
    QVERIFY(second->isVisible());
    QCOMPARE(parent.findChildren<QDialog*>().size(), 1);
    QCOMPARE(Fx::counter(path, Fx::CreateUi), 1);
}

void PluginSettingsWindowTest::openingUnloadedPluginLoadsWithoutEnabling() {
    auto manager = makeManager("fx_valid");
    QWidget parent;
    QVERIFY(manager->openSettingsDialog(0, &parent));
    QVERIFY(manager->entries()[0].loaded);
    QVERIFY(!manager->entries()[0].enabled);
}

void PluginSettingsWindowTest::noWindowWithoutWidget() {
    auto vis = makeManager("fx_vis");  // no create_ui
    QWidget parent;
    QVERIFY(!vis->openSettingsDialog(0, &parent));
    QVERIFY(vis->entries()[0].loaded);

    auto failing = makeManager("fx_init_fails");
    QVERIFY(!failing->openSettingsDialog(0, &parent));

    QString path;
    PluginManager bare(context_.context());  // no window opener installed
    bare.addScanDir(Fx::makeFolder("settings-bare").toStdString());
    Fx::install("fx_valid", QString::fromStdString(bare.scanDirs()[0]));
    bare.rescan();
    QVERIFY(!bare.openSettingsDialog(0, &parent));
    QVERIFY(parent.findChildren<QDialog*>().isEmpty());
}

void PluginSettingsWindowTest::finishingHandsWidgetBack() {
    QString path;
    auto manager = makeManager("fx_valid", &path);
    QWidget parent;
    auto* window = qobject_cast<QDialog*>(manager->openSettingsDialog(0, &parent));
    QVERIFY(window);
    window->reject();
    QCOMPARE(Fx::counter(path, Fx::DestroyUi), 1);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 0);
    QVERIFY(!manager->entries()[0].ui);

    // A new window for the next opening.
    QWidget* again = manager->openSettingsDialog(0, &parent);
    QVERIFY(again && again != window);
    QCOMPARE(Fx::counter(path, Fx::CreateUi), 2);
    manager->unload(0);
    QCOMPARE(Fx::counter(path, Fx::DestroyUi), 2);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 0);
    QCOMPARE(Fx::counter(path, Fx::Shutdown), 1);
}

void PluginSettingsWindowTest::closingParentHandsWidgetBackOnce() {
    QString path;
    auto manager = makeManager("fx_valid", &path);
    auto* parent = new QWidget;
    QPointer<QWidget> window = manager->openSettingsDialog(0, parent);
    QVERIFY(window);
    delete parent;  // the manager dialog closing with the settings still open
    QVERIFY(!window);
    QCOMPARE(Fx::counter(path, Fx::CreateUi), 1);
    QCOMPARE(Fx::counter(path, Fx::DestroyUi), 1);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 0);
    QVERIFY(!manager->entries()[0].ui && !manager->entries()[0].settingsWindow);

    manager->unload(0);  // nothing left to free twice
    QCOMPARE(Fx::counter(path, Fx::DestroyUi), 1);
    QCOMPARE(Fx::counter(path, Fx::Shutdown), 1);
}

void PluginSettingsWindowTest::unloadWithoutDestroyUiDeletesWidget() {
    QString path;
    auto manager = makeManager("fx_ui_no_destroy", &path);
    QWidget parent;
    QPointer<QWidget> window = manager->openSettingsDialog(0, &parent);
    QVERIFY(window);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 1);
    manager->unload(0);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 0);
    QVERIFY(!window);  // the empty window goes with it
    QCOMPARE(Fx::counter(path, Fx::Shutdown), 1);
}

void PluginSettingsWindowTest::nothingQtHoldsOutlivesTheLibrary() {
    // The fixture registers a meta-type and leaves a queued call pending at
    // each init; its widget's code is its own. After each release the library
    // is gone as far as the host is concerned, yet Qt still reaches into it.
    QString path;
    auto manager = makeManager("fx_qt_held", &path);
    QWidget parent;
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(manager->load(0));
        QVERIFY(manager->openSettingsDialog(0, &parent));
        manager->unload(0);
        QVERIFY(!manager->entries()[0].module);
    }
    QVERIFY(manager->reload(0));
    manager->unload(0);
    QCoreApplication::processEvents();
    QCOMPARE(Fx::counter(path, Fx::QueuedCalls), 4);
    const QMetaType type = QMetaType::fromName("FixtureValue");
    QVERIFY(type.isValid());
    void* value = type.create();
    QVERIFY(value);
    type.destroy(value);
    // Read only now: reading through the loader keeps a library mapped.
    QCOMPARE(Fx::counter(path, Fx::Shutdown), 4);
    QCOMPARE(Fx::counter(path, Fx::CreateUi), 3);
    QCOMPARE(Fx::counter(path, Fx::DestroyUi), 3);
    QCOMPARE(Fx::counter(path, Fx::WidgetsAlive), 0);
}

QLN_TEST_MAIN(PluginSettingsWindowTest)
#include "PluginSettingsWindowTest.moc"
