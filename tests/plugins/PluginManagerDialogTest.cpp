// The plug-in manager dialog and its table model, driven as the user would,
// with message boxes and the folder chooser answered by ScriptedPrompts.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

#include <memory>

#include "PluginFixtures.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginManagerModel.h"
#include "plugins/widgets/PluginManagerDialog.h"
#include "support/ScriptedPrompts.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;
using Fx = qln::test::PluginFixtures;

namespace {

// Returns the first button whose text matches exactly, or null. The callers use the result
// unchecked, so the text given must be the label to the letter, dots included.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// Selects through the view, so the dialog reacts as it does to a click on the row.
void select(QWidget* dialog, int row) {
    dialog->findChild<QTableView*>()->selectRow(row);
}

}  // namespace

// Most tests call makeManager, build a dialog on manager_ and press its buttons. The dialog keeps
// using the manager it was given, so it has to be gone before manager_ is reset.
class PluginManagerDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void modelShowsEntriesAndTogglesThem();
    void enableDisableButton();
    void reloadFailureIsReported();
    void configureOnlyForLoadedPluginWithWidget_data();
    void configureOnlyForLoadedPluginWithWidget();
    void detailsOfTheSelectedPlugin();
    void scanOfEmptyFolderFindsNone();
    void addScanDirectory();
    void closingWithSettingsOpenHandsWidgetBack();

private:
    // A manager over a fresh folder holding the given fixtures (file names
    // a.so, b.so, ... in that order).
    void makeManager(const QStringList& fixtures);

    // Declared before manager_, and so destroyed after it: the manager and its plug-ins use this
    // record until they are unloaded.
    PluginHostContext context_;
    std::unique_ptr<PluginManager> manager_;
    QStringList paths_;
    QString dir_;
};

// QtTest calls this before each test function and each data row, so no manager of an earlier run
// reaches the next one.
void PluginManagerDialogTest::init() {
    manager_.reset();
}

void PluginManagerDialogTest::makeManager(const QStringList& fixtures) {
    // The old manager goes first and unloads its plug-ins before the new folder is set up.
    manager_.reset();
    // A folder of its own each time: a library once loaded stays in the
    // process under its path.
    static int serial = 0;
    // Gives names such as dialog-enableDisableButton-3. The function name alone would not do,
    // since data rows share it and one test calls this twice.
    dir_ = Fx::makeFolder(QString("dialog-%1-%2").arg(QTest::currentTestFunction()).arg(++serial));
    paths_.clear();
    // The letters keep the files in the order given, so row i of the table shows fixtures[i].
    for (int i = 0; i < fixtures.size(); ++i)
        paths_.append(Fx::install(fixtures[i], dir_, QChar('a' + i) + QString(".so")));
    manager_ = std::make_unique<PluginManager>(context_.context());
    manager_->addScanDir(dir_.toStdString());
    manager_->rescan();
}

void PluginManagerDialogTest::modelShowsEntriesAndTogglesThem() {
    // Row 0 is a plug-in that works, row 1 one with a type the host does not know, row 2 one whose
    // init fails.
    makeManager({"fx_valid", "fx_type7", "fx_init_fails"});
    PluginManagerModel model(manager_.get());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 5);
    // The table is flat: under a valid parent there are neither rows nor columns.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers.append(model.headerData(c, Qt::Horizontal).toString());
    QCOMPARE(headers, (QStringList{"On", "Name", "Type", "Version", "Author"}));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    QStringList row;
    for (int c = 1; c < 5; ++c) row.append(model.index(1, c).data().toString());
    // "Unknown" is the text for type 7; the plug-in is listed all the same.
    QCOMPARE(row, (QStringList{"Type7", "Unknown", "1.2.3", "Fixture Author"}));
    QCOMPARE(model.index(0, 2).data().toString(), QString("General"));
    // The first column is a bare check box and has no display text.
    QVERIFY(!model.index(0, 0).data().isValid());
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable));
    // Row 5 is past the three rows, and asking for it yields an invalid value.
    QVERIFY(!model.index(5, 1).data().isValid());

    // Not loaded: grey in every column, unticked.
    const QModelIndex box = model.index(0, 0);
    for (int c = 0; c < 5; ++c)
        QCOMPARE(model.index(0, c).data(Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    QCOMPARE(box.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // Ticking enables (and loads); unticking disables but leaves it loaded.
    QVERIFY(model.setData(box, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(box.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // The grey colour stands for "not loaded", not for "not enabled": it goes when the plug-in
    // loads and does not come back when the box is unticked.
    QVERIFY(!model.index(0, 1).data(Qt::ForegroundRole).isValid());
    QVERIFY(model.setData(box, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(box.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(manager_->entries()[0].loaded);
    QVERIFY(!model.index(0, 1).data(Qt::ForegroundRole).isValid());

    // A failing enable still answers true, and the box shows unticked.
    QVERIFY(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    // The return value of setData says that the edit was taken, not that the plug-in runs, so the
    // result has to be read back from the check state.
    QCOMPARE(model.index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Edits are refused outside the first column and for roles other than the check state.
    QVERIFY(!model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model.setData(box, Qt::Checked, Qt::EditRole));
}

void PluginManagerDialogTest::enableDisableButton() {
    makeManager({"fx_valid", "fx_init_fails"});
    // Stands in place before any click, so a warning is recorded instead of opening a box that
    // would wait for a user.
    ScriptedPrompts prompts;
    PluginManagerDialog dialog(manager_.get());
    auto* model = dialog.findChild<QTableView*>()->model();
    QPushButton* toggle = button(&dialog, "Enable/Disable");
    toggle->click();  // nothing selected: nothing happens
    QVERIFY(!manager_->entries()[0].loaded);

    select(&dialog, 0);
    toggle->click();
    QVERIFY(manager_->entries()[0].loaded && manager_->entries()[0].enabled);
    QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model->index(0, 1).data(Qt::ForegroundRole).isValid());
    // No new select() comes before this click: if the refresh lost the selection, the button would
    // do nothing and the plug-in would stay enabled.
    toggle->click();  // the selection survives the refresh
    QVERIFY(manager_->entries()[0].loaded && !manager_->entries()[0].enabled);
    QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!model->index(0, 1).data(Qt::ForegroundRole).isValid());
    QVERIFY(prompts.calls().isEmpty());

    select(&dialog, 1);
    // Whatever the failing init writes to stderr is taken here and dropped.
    StderrCapture capture;
    toggle->click();
    capture.text();
    // One single record in all: the successful clicks before it raised no box.
    QCOMPARE(prompts.kinds(), QStringList{"warning"});
    QCOMPARE(prompts.calls()[0].title, QString("Plugin Error"));
    QCOMPARE(prompts.calls()[0].text, QString("Failed to enable plugin \"InitFails\"."));
}

void PluginManagerDialogTest::reloadFailureIsReported() {
    ScriptedPrompts prompts;
    {
        // The block ends the first dialog before the next makeManager deletes the manager it
        // points to.
        makeManager({"fx_valid"});
        PluginManagerDialog dialog(manager_.get());
        select(&dialog, 0);
        button(&dialog, "Reload")->click();
        // Reload also works on a plug-in that was not loaded before: it is simply loaded, without
        // a message.
        QVERIFY(manager_->entries()[0].loaded && prompts.calls().isEmpty());
    }

    // A library gone since the scan cannot be loaded again.
    makeManager({"fx_valid"});
    // Removed after the scan, so the entry is still in the table while its file is gone.
    QVERIFY(QFile::remove(paths_[0]));
    PluginManagerDialog second(manager_.get());
    select(&second, 0);
    button(&second, "Reload")->click();
    QCOMPARE(prompts.kinds(), QStringList{"warning"});
    QCOMPARE(prompts.calls()[0].title, QString("Reload Error"));
    QCOMPARE(prompts.calls()[0].text, QString("Failed to reload plugin."));
}

// "load" tells whether the plug-in is loaded before the dialog opens, "enabled" whether the button
// is expected to be usable once the row is selected. It takes both a loaded plug-in and a widget.
void PluginManagerDialogTest::configureOnlyForLoadedPluginWithWidget_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("load");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("widget, not loaded") << "fx_valid" << false << false;
    QTest::newRow("widget, loaded") << "fx_valid" << true << true;
    QTest::newRow("no widget, loaded") << "fx_vis" << true << false;
}

void PluginManagerDialogTest::configureOnlyForLoadedPluginWithWidget() {
    QFETCH(QString, fixture);
    QFETCH(bool, load);
    QFETCH(bool, enabled);
    makeManager({fixture});
    if (load) QVERIFY(manager_->load(0));
    PluginManagerDialog dialog(manager_.get());
    QPushButton* configure = button(&dialog, "Configure...");
    // Without a selection the button is off, even when the plug-in is loaded and has a widget.
    QVERIFY(!configure->isEnabled());
    QCOMPARE(configure->toolTip(), QString("Open this plugin's custom settings panel (requires SDK v2 UI support)"));
    select(&dialog, 0);
    QCOMPARE(configure->isEnabled(), enabled);
    if (!enabled) return;
    configure->click();
    // The search covers children only, not the dialog itself, so what it finds is the settings
    // window.
    auto* settings = dialog.findChild<QDialog*>();
    QVERIFY(settings && settings->isVisible());
    QCOMPARE(settings->windowTitle(), QString::fromUtf8("Valid — Settings"));
}

void PluginManagerDialogTest::detailsOfTheSelectedPlugin() {
    makeManager({"fx_valid", "fx_xf"});
    PluginManagerDialog dialog(manager_.get());
    QCOMPARE(dialog.windowTitle(), QString("Plugin Manager"));
    QCOMPARE(dialog.minimumSize(), QSize(700, 450));
    // Collects what the detail panel shows. Labels ending in a colon are captions and are skipped;
    // that leaves name with version, type and author, followed by the description from the text
    // field.
    auto texts = [&] {
        QStringList t;
        for (QLabel* l : dialog.findChildren<QLabel*>()) {
            if (!l->text().endsWith(':')) t.append(l->text());
        }
        t.append(dialog.findChild<QTextEdit*>()->toPlainText());
        return t;
    };
    QCOMPARE(texts(), (QStringList{"", "", "", ""}));
    select(&dialog, 1);
    QCOMPARE(texts(), (QStringList{"Xf v1.2.3", "Crossfader", "Fixture Author", "A plug-in the tests load."}));
    dialog.findChild<QTableView*>()->clearSelection();
    // Clearing the selection empties all four fields again rather than leaving the last plug-in's
    // details.
    QCOMPARE(texts(), (QStringList{"", "", "", ""}));
}

void PluginManagerDialogTest::scanOfEmptyFolderFindsNone() {
    makeManager({});
    ScriptedPrompts prompts;
    PluginManagerDialog dialog(manager_.get());
    button(&dialog, "Scan for Plugins")->click();
    // An empty result is reported as information, not as a warning.
    QCOMPARE(prompts.kinds(), QStringList{"information"});
    QCOMPARE(prompts.calls()[0].title, QString("Scan Complete"));
    QCOMPARE(prompts.calls()[0].text, QString("Found 0 plugin(s)."));

    Fx::install("fx_valid", dir_);
    button(&dialog, "Scan for Plugins")->click();
    // Index 1, because the message of the first scan is still record 0.
    QCOMPARE(prompts.calls()[1].text, QString("Found 1 plugin(s)."));
    QCOMPARE(dialog.findChild<QTableView*>()->model()->rowCount(), 1);
}

void PluginManagerDialogTest::addScanDirectory() {
    makeManager({});
    const QString statePath = TestEnvironment::appDir() + "/plugin_state.json";
    // With an old state file gone, the check at the end can only find one written during this
    // test.
    QFile::remove(statePath);
    manager_->loadConfig(statePath);
    // The new home folder makes "dialog-home/more" acceptable as a scan folder, while
    // "dialog-outside" lies beside it and is refused. It must be set before the clicks and stays
    // set for the rest of the process.
    qputenv("HOME", QFile::encodeName(Fx::makeFolder("dialog-home")));
    const QString added = Fx::makeFolder("dialog-home/more");
    Fx::install("fx_valid", added);
    const QString outside = Fx::makeFolder("dialog-outside");

    ScriptedPrompts prompts;
    PluginManagerDialog dialog(manager_.get());
    QPushButton* add = button(&dialog, "Add Scan Directory...");
    prompts.cancel();
    add->click();
    QCOMPARE(prompts.calls()[0].kind, QString("dir"));
    QCOMPARE(prompts.calls()[0].title, QString("Select Plugin Scan Directory"));
    // The one folder is that of makeManager; a cancelled chooser adds nothing and raises no
    // message.
    QCOMPARE(int(manager_->scanDirs().size()), 1);

    prompts.answer(outside);
    StderrCapture capture;
    add->click();
    QVERIFY(capture.text().contains("[PLUGIN/SEC] Skipping scan directory outside safe locations: " + outside));
    // The first "dir" is the cancelled chooser, the second the refused folder, and the warning
    // follows from the refusal.
    QCOMPARE(prompts.kinds(), (QStringList{"dir", "dir", "warning"}));
    QCOMPARE(int(manager_->scanDirs().size()), 1);

    prompts.answer(added);
    add->click();
    QCOMPARE(int(manager_->scanDirs().size()), 2);
    // The added folder is scanned at once: its plug-in shows up without a press of the scan
    // button.
    QCOMPARE(dialog.findChild<QTableView*>()->model()->rowCount(), 1);
    QVERIFY2(!QFile::exists(statePath), "nothing is saved until the next enable or disable");
}

void PluginManagerDialogTest::closingWithSettingsOpenHandsWidgetBack() {
    makeManager({"fx_valid"});
    QVERIFY(manager_->load(0));
    // Lives on the heap so that the test can delete it while the settings window is still open.
    auto* dialog = new PluginManagerDialog(manager_.get());
    select(dialog, 0);
    button(dialog, "Configure...")->click();
    QVERIFY(manager_->entries()[0].ui);
    delete dialog;
    // One widget made and one handed back: deleting the dialog returned the plug-in's widget to
    // the plug-in's own destroy function.
    QCOMPARE(Fx::counter(paths_[0], Fx::CreateUi), 1);
    QCOMPARE(Fx::counter(paths_[0], Fx::DestroyUi), 1);
    manager_->unload(0);
    // Unloading must not destroy the widget again, so the count stays at 1.
    QCOMPARE(Fx::counter(paths_[0], Fx::DestroyUi), 1);
    QCOMPARE(Fx::counter(paths_[0], Fx::WidgetsAlive), 0);
}

QLN_TEST_MAIN(PluginManagerDialogTest)
#include "PluginManagerDialogTest.moc"
