// The built crossfader library as the host sees it: its exported symbols,
// how the plug-in manager lists, loads, configures and unloads it.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QPointer>
#include <QProcess>

#include <memory>
#include <vector>

#include "PluginFixtures.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "plugins/widgets/PluginSettingsDialog.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

// Drives a copy of the built library through PluginManager, in the order a user would: scan, load,
// open the settings window, unload, reload. The tests share one manager and one settings file and
// run in the order they are declared. The check for leftover types has to come before the first
// load, because the type is registered from then on. Each test that loads the plug-in unloads it
// at the end, so the next one starts from an unloaded entry and the settings last saved.
class CrossfaderPluginTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsExactlyTheTenFunctions();
    void discoveryLeavesNoTypeBehind();
    void listedAndLoaded();
    void settingsWindowShowsWidget();
    void reloadsKeepSettings();

private:
    // Declared before manager_, which is built from it: members are destroyed in reverse order, so
    // the context outlives the manager.
    PluginHostContext context_;
    // Created in initTestCase(), once the folder to scan is ready.
    std::unique_ptr<PluginManager> manager_;
    QString settingsFile_;
};

void CrossfaderPluginTest::initTestCase() {
    // The library stays mapped once loaded, so the whole test uses one copy.
    const QString dir = PluginFixtures::makeFolder("crossfader");
    const QString installed = dir + "/dsp_qn7crossfader.so";
    // A folder holding nothing but this copy is what lets the tests use entry 0 throughout.
    QVERIFY(QFile::copy(QLN_CROSSFADER_LIBRARY, installed));
    QFile::setPermissions(installed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    settingsFile_ = QString::fromStdString(context_.pluginDir()) + "/dsp_crossfader.yaml";
    // Settings left by an earlier run would change the starting values. A missing file is fine, so
    // the result is ignored.
    QFile::remove(settingsFile_);
    manager_ = std::make_unique<PluginManager>(context_.context());
    PluginSettingsDialog::install(*manager_);
    manager_->addScanDir(dir.toStdString());
    manager_->rescan();
    QCOMPARE(manager_->entries().size(), size_t(1));
}

void CrossfaderPluginTest::exportsExactlyTheTenFunctions() {
    QProcess nm;
    // -D lists the dynamic symbols and --defined-only drops the ones the library merely imports,
    // which leaves what it exports.
    nm.start("nm", {"-D", "--defined-only", QLN_CROSSFADER_LIBRARY});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList defined;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        // A line holds address, type and name. simplified() collapses the padding, and the empty
        // piece after the last newline has too few fields to count.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3) defined << QString::fromLatin1(fields.last());
    }
    // The expected list is alphabetical, so the result does not depend on the order in which nm
    // prints.
    defined.sort();
    QCOMPARE(defined,
             QStringList({"qln_plugin_create_ui", "qln_plugin_crossfader_blend", "qln_plugin_destroy_ui",
                          "qln_plugin_get_param", "qln_plugin_get_param_count", "qln_plugin_get_param_info",
                          "qln_plugin_info", "qln_plugin_init", "qln_plugin_set_param", "qln_plugin_shutdown"}));
}

// Discovery maps the library, asks for its info and unmaps it: nothing of it
// may stay registered with Qt (a pointer into the unmapped library). Its type
// is registered once the plug-in is loaded for good.
void CrossfaderPluginTest::discoveryLeavesNoTypeBehind() {
    // Each rescan maps and unmaps the library again, which gives a leftover registration several
    // chances to show.
    manager_->rescan();
    manager_->rescan();
    QCOMPARE(manager_->entries().size(), size_t(1));
    QVERIFY(!QMetaType::fromName("qn7xf::Curve").isValid());
    QVERIFY(manager_->load(0));
    const QMetaType curve = QMetaType::fromName("qn7xf::Curve");
    QVERIFY(curve.isValid());
    // The enum must have the size of the int32_t that the plug-in's state uses for the curve.
    QCOMPARE(curve.sizeOf(), qsizetype(sizeof(int32_t)));
    manager_->unload(0);
    manager_->rescan();
    QVERIFY(manager_->load(0));
    // A second load must find the same type again and not register another under that name.
    QCOMPARE(QMetaType::fromName("qn7xf::Curve"), curve);
    manager_->unload(0);
}

void CrossfaderPluginTest::listedAndLoaded() {
    const PluginEntry& e = manager_->entries()[0];
    QCOMPARE(e.name, std::string("QN7 Crossfader"));
    QCOMPARE(e.version, std::string("1.0.0"));
    QCOMPARE(e.type, int32_t(PluginType::Crossfader));
    QVERIFY(!e.loaded);

    // Has to exist before the load, because the init line is written to stderr during it.
    StderrCapture capture;
    QVERIFY(manager_->load(0));
    const QString err = capture.text();
    QVERIFY2(err.contains("[PLUGIN/INFO] dsp_qn7crossfader: init OK"), qPrintable(err));
    // A crossfader offers the blend in place of the ordinary processing function.
    QVERIFY(!e.has(EpDspProcess));
    QVERIFY(e.has(EpCrossfaderBlend));

    // Blend through the resolved function: position 1 on constant power
    // gives deck B alone once smoothed.
    auto setParam = e.entryPoint<qln_plugin_set_param_fn>(EpSetParam);
    auto blend = e.entryPoint<qln_plugin_crossfader_blend_fn>(EpCrossfaderBlend);
    setParam("smoothing", 0);
    std::vector<float> a(4, 0.25f), b(4, 0.5f), out(4);
    blend(a.data(), b.data(), out.data(), 2, 2, 1.0f);
    // The last sample, the right channel of the second frame: gains 0 and 1 leave 0.5 from the
    // second buffer.
    QVERIFY(std::fabs(out[3] - 0.5f) < 1e-6f);

    // Unloading writes the settings file.
    manager_->unload(0);
    QFile file(settingsFile_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The position of 1 was never set as a parameter: it is the blend's last argument, which the
    // plug-in stored.
    QCOMPARE(file.readAll(), QByteArray("position: 1.0000\ncurve: 1\nreversed: false\nsmoothing: 0.0000\n"));
}

void CrossfaderPluginTest::settingsWindowShowsWidget() {
    QWidget parent;
    // The previous test left the plug-in unloaded, so opening the window has to load it as well.
    QWidget* window = manager_->openSettingsDialog(0, &parent);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    const PluginEntry& e = manager_->entries()[0];
    // A QPointer becomes null when its object is deleted, which is how the check after the unload
    // sees that the widget is gone.
    QPointer<QObject> ui = e.ui.data();
    QVERIFY(ui);
    // Compared by name, as the widget's header is not included here.
    QCOMPARE(ui->metaObject()->className(), "qn7xf::CrossfaderWidget");
    QCOMPARE(static_cast<QWidget*>(ui.data())->window(), window);
    QVERIFY(static_cast<QWidget*>(ui.data())->isVisible());

    // The widget's fader moves the plug-in's position.
    QVERIFY(ui->setProperty("position", 0.25f));
    QCOMPARE(e.entryPoint<qln_plugin_get_param_fn>(EpGetParam)("position"), 0.25);

    // Unloads while the window is still open: the widget must be destroyed before the plug-in
    // goes, and its last position saved.
    manager_->unload(0);
    QVERIFY(!ui);
    QFile file(settingsFile_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("position: 0.2500\n"));
}

void CrossfaderPluginTest::reloadsKeepSettings() {
    QWidget parent;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(manager_->load(0));
        const PluginEntry& e = manager_->entries()[0];
        auto getParam = e.entryPoint<qln_plugin_get_param_fn>(EpGetParam);
        // Round 0 finds the untouched default 1 and stores 4; round 1 finds 4 and stores 5; round
        // 2 finds 5 and stores 6.
        QCOMPARE(getParam("curve"), double(round == 0 ? 1 : round + 3));
        e.entryPoint<qln_plugin_set_param_fn>(EpSetParam)("curve", round + 4);
        QVERIFY(manager_->openSettingsDialog(0, &parent));
        // Lets the queued calls and paint events of the open window run before the reload takes
        // the widget away.
        QCoreApplication::processEvents();
        QVERIFY(manager_->reload(0));
        // The entry and its function are looked up afresh, since pointers obtained before the
        // reload belong to the previous load.
        QCOMPARE(manager_->entries()[0].entryPoint<qln_plugin_get_param_fn>(EpGetParam)("curve"), double(round + 4));
        manager_->unload(0);
    }
}

QLN_TEST_MAIN(CrossfaderPluginTest)
#include "CrossfaderPluginTest.moc"
