// The plug-in host in the main window: the application's Plugins folder and
// plugin_state.json read at start, the Plugin Manager from the Plugins menu,
// the plug-ins unloaded (and the crossfader's settings written) when the
// window goes, and the folder and state files a user may leave behind.
// Offscreen, on the real engine and library, with the built crossfader.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <functional>
#include <memory>

#include "PluginFixtures.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "platform/AppPaths.h"
#include "plugins/PluginManager.h"
#include "support/ModalDriver.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr QFile::Permissions kTrusted = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

QString pluginsDir() {
    return AppPaths::file("Plugins");
}

// A copy of the built crossfader in `dir` (made when missing); its path.
QString installCrossfader(const QString& dir) {
    QDir().mkpath(dir);
    QFile::setPermissions(dir, kTrusted);
    const QString target = dir + "/dsp_qn7crossfader.so";
    if (!QFile::copy(QLN_CROSSFADER_LIBRARY, target)) return QString();
    QFile::setPermissions(target, kTrusted);
    return target;
}

// plugin_state.json enabling the libraries at these paths, with these
// extra scan folders.
void writeState(const QStringList& enabled, const QStringList& scanDirs = {}) {
    QStringList plugins, dirs;
    for (const QString& path : enabled) plugins << QString(R"({"enabled":true,"path":"%1"})").arg(path);
    for (const QString& dir : scanDirs) dirs << QString(R"("%1")").arg(dir);
    QFile file(AppPaths::file("plugin_state.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString(R"({"plugins":[%1],"scan_dirs":[%2]})").arg(plugins.join(','), dirs.join(',')).toUtf8());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The Plugin Manager's rows as "name:ticked" (or ":unticked"), and whether
// the dialog came from the menu entry at all.
struct ManagerView {
    bool shown = false;
    QString title;
    QStringList rows;
};

ManagerView openManagerFromMenu(MainWindow& w, const std::function<void(QDialog*)>& more = {}) {
    ManagerView view;
    ModalDriver driver([&](QDialog* d) {
        view.title = d->windowTitle();
        if (auto* table = d->findChild<QTableView*>()) {
            QAbstractItemModel* model = table->model();
            for (int r = 0; r < model->rowCount(); ++r)
                view.rows << model->index(r, 1).data().toString() + ":" +
                                 (model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? "ticked"
                                                                                                     : "unticked");
        }
        if (more) more(d);
        d->reject();
    });
    entry(menuTitled(w, "&Plugins"), "Plugin &Manager...")->trigger();
    view.shown = driver.done();
    return view;
}

}  // namespace

class MainWindowPluginsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void enabledCrossfaderListedTicked();
    void closingUnloadsAndWritesSettings_data();
    void closingUnloadsAndWritesSettings();
    void contextOutlivesThePlugins();
    void badFoldersAndStateFiles_data();
    void badFoldersAndStateFiles();

private:
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    MainWindow& make() {
        window_ = std::make_unique<MainWindow>(engine_.get());
        return *window_;
    }
    PluginManager* manager() { return window_->findChild<PluginManager*>(); }
};

void MainWindowPluginsTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowPluginsTest::cleanup() {
    window_.reset();
    engine_.reset();
}

void MainWindowPluginsTest::enabledCrossfaderListedTicked() {
    const QString library = installCrossfader(pluginsDir());
    QVERIFY(!library.isEmpty());
    writeState({library});
    StderrCapture capture;
    MainWindow& w = make();
    const QString err = capture.text();
    QVERIFY2(err.contains("[PLUGIN/INFO] dsp_qn7crossfader: init OK"), qPrintable(err));
    QVERIFY(showActive(w));

    // Its settings window opens from the dialog and goes with it.
    QPointer<QObject> settings;
    const ManagerView view = openManagerFromMenu(w, [&](QDialog* d) {
        d->findChild<QTableView*>()->selectRow(0);
        button(d, "Configure...")->click();
        settings = manager()->entries()[0].settingsWindow.data();
        QVERIFY(settings && static_cast<QWidget*>(settings.data())->isVisible());
    });
    QVERIFY(view.shown);
    QCOMPARE(view.title, QString("Plugin Manager"));
    QCOMPARE(view.rows, QStringList{"QN7 Crossfader:ticked"});
    QVERIFY(!settings);
    QVERIFY(manager()->entries()[0].loaded);
    QVERIFY(!manager()->entries()[0].ui);
}

void MainWindowPluginsTest::closingUnloadsAndWritesSettings_data() {
    QTest::addColumn<QString>("settingsWindow");
    QTest::newRow("no settings window") << "none";
    QTest::newRow("settings window of the window") << "window";
    // As a signal's close would: the window closes while the manager dialog
    // still runs with the settings window it opened.
    QTest::newRow("closed from the manager dialog") << "dialog";
}

void MainWindowPluginsTest::closingUnloadsAndWritesSettings() {
    QFETCH(QString, settingsWindow);
    QVERIFY(!installCrossfader(pluginsDir()).isEmpty());
    writeState({pluginsDir() + "/dsp_qn7crossfader.so"});
    const QString settingsFile = pluginsDir() + "/dsp_crossfader.yaml";
    MainWindow& w = make();
    QVERIFY(showActive(w));
    PluginManager* plugins = manager();
    QVERIFY(plugins && plugins->entries().size() == 1 && plugins->entries()[0].loaded);
    QVERIFY(!QFile::exists(settingsFile));

    // The fader moved through the plug-in's own widget: that is what is saved.
    QPointer<QObject> ui;
    auto moveFader = [&](QWidget* parent) {
        QVERIFY(plugins->openSettingsDialog(0, parent));
        ui = plugins->entries()[0].ui.data();
        QVERIFY(ui);
        QVERIFY(ui->setProperty("position", 0.25f));
    };
    StderrCapture capture;
    if (settingsWindow == "window") {
        moveFader(&w);
        w.close();
    } else if (settingsWindow == "dialog") {
        const ManagerView view = openManagerFromMenu(w, [&](QDialog* d) {
            moveFader(d);
            w.close();
        });
        QVERIFY(view.shown);
    } else {
        plugins->entries()[0].entryPoint<qln_plugin_set_param_fn>(EpSetParam)("position", 0.25);
        w.close();
    }
    window_.reset();
    const QString err = capture.text();
    QVERIFY(!ui);
    QVERIFY2(err.contains("[PLUGIN/INFO] dsp_qn7crossfader: shutdown"), qPrintable(err));
    QVERIFY2(readAll(settingsFile).startsWith("position: 0.2500\n"), readAll(settingsFile).constData());
    // Unloading at the end changes nothing the user chose: it is enabled at the next start.
    QVERIFY(readAll(AppPaths::file("plugin_state.json")).contains(R"("enabled":true)"));
}

void MainWindowPluginsTest::contextOutlivesThePlugins() {
    // This plug-in reads the context it was given once more as it shuts
    // down; under AddressSanitizer a context freed first is a read of freed
    // memory.
    const QString library = PluginFixtures::install("fx_host_at_shutdown", pluginsDir());
    QFile::setPermissions(pluginsDir(), kTrusted);
    QVERIFY(!library.isEmpty());
    writeState({library});
    make();
    QVERIFY(manager()->entries()[0].loaded);
    StderrCapture capture;
    window_.reset();
    const QString err = capture.text();
    QVERIFY2(err.contains("[PLUGIN/INFO] HostAtShutdown: shutdown"), qPrintable(err));
}

void MainWindowPluginsTest::badFoldersAndStateFiles_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("Plugins is a file") << "file" << QStringList{} << "[MainWindow] Cannot create the plug-in folder";
    // The crossfader in an extra folder, its settings folder not writable
    // even for root (a folder of the kernel's).
    QTest::newRow("Plugins cannot be written")
        << "unwritable" << QStringList{"QN7 Crossfader:ticked"} << "dsp_qn7crossfader: could not write config";
    QTest::newRow("state names a library now gone")
        << "gone" << QStringList{"QN7 Crossfader:ticked"} << "dsp_qn7crossfader: init OK";
    QTest::newRow("state file not JSON") << "garbage" << QStringList{"QN7 Crossfader:unticked"}
                                         << "[PLUGIN/WARN] Ignoring malformed plugin state file";
}

void MainWindowPluginsTest::badFoldersAndStateFiles() {
    QFETCH(QString, setup);
    QFETCH(QStringList, listed);
    QFETCH(QString, logLine);
    if (setup == "file") {
        QFile file(pluginsDir());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
        file.close();
        writeState({pluginsDir() + "/dsp_qn7crossfader.so"});
    } else if (setup == "unwritable") {
        const QString extra = AppPaths::file("more");
        const QString library = installCrossfader(extra);
        QVERIFY(QFile::link("/proc/self/fdinfo", pluginsDir()));
        writeState({library}, {extra});
    } else if (setup == "gone") {
        const QString library = installCrossfader(pluginsDir());
        writeState({pluginsDir() + "/removed.so", library, AppPaths::file("elsewhere/old.so")});
    } else {
        QVERIFY(!installCrossfader(pluginsDir()).isEmpty());
        QFile file(AppPaths::file("plugin_state.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"plugins\":[{\"enabled\":tr");
    }

    StderrCapture capture;
    MainWindow& w = make();
    QVERIFY(showActive(w));
    const ManagerView view = openManagerFromMenu(w);
    QVERIFY(view.shown);
    QCOMPARE(view.rows, listed);
    w.close();
    window_.reset();
    const QString err = capture.text();
    QVERIFY2(err.contains(logLine), qPrintable(err));
}

QLN_TEST_MAIN(MainWindowPluginsTest)
#include "MainWindowPluginsTest.moc"
