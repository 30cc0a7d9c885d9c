// The window's side of the preferences, on a real library file and the real
// engine: what an empty and a filled settings table hand to the output
// device, AutoDJ and the DSP stages at start; the one modeless preferences
// dialog behind File "&Preferences…" whose OK re-applies them (theme
// included); and the typed settings accessors in any locale.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextStream>
#include <QtTest>

#include <clocale>
#include <memory>

#include "WindowTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjConfig.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

// Compares field by field with exact equality, the float bpm_delta included. A field added to
// AutoDjConfig must be added here too, or emptyTable will not notice when its default changes.
bool sameConfig(const AutoDjConfig& a, const AutoDjConfig& b) {
    return a.queue_depth == b.queue_depth && a.min_weight == b.min_weight && a.history_depth == b.history_depth &&
           a.artist_separation == b.artist_separation && a.title_sep_hours == b.title_sep_hours &&
           a.bpm_flow == b.bpm_flow && a.bpm_delta == b.bpm_delta && a.rating_wt == b.rating_wt &&
           a.genre_rot == b.genre_rot && a.energy_flow == b.energy_flow && a.crossfade == b.crossfade;
}

// The sheet is read from the compiled-in resources, so the tests compare the application's style
// sheet with the very text the theme ships. A resource that cannot be opened reads as an empty
// string.
QString themeSheet(const char* file) {
    QFile f(QString(":/themes/") + file);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

// A float output device of the test configuration, chosen by its index.
int otherDevice() {
    // Returns the device's own index, not its position in the list, because that is what the
    // settings row stores and what the engine reports back. With no other device the result is -1,
    // which filledTable checks before it stores anything.
    for (const AudioDeviceInfo& d : AudioSink::listOutputDevices())
        if (d.name != AlsaCapture::kS16Device) return d.index;
    return -1;
}

}  // namespace

// Rows have to be stored before a MainWindow is built, since the start-up tests look at what its
// constructor has already applied. Each test therefore makes its own window as a local, after any
// call to storeSettings.
class MainWindowSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around every test function, and around every data row of
    // accessors, so no row sees the settings of the one before.
    void init();
    void cleanup();
    void emptyTable();
    void filledTable();
    void preferencesOkReappliesThem();
    void accessors_data();
    void accessors();
    void accessorsWriteWithAPoint();
    void damagedLayoutStoreIsSaid();

private:
    // The windows get this as a plain pointer. They are locals of the tests and so are gone before
    // cleanup resets the engine.
    std::unique_ptr<PlayerEngine> engine_;
};

void MainWindowSettingsTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowSettingsTest::cleanup() {
    engine_.reset();
}

void MainWindowSettingsTest::emptyTable() {
    // Capturing begins before the window exists, so that what its constructor logs is included in
    // the count below.
    StderrCapture log;
    MainWindow w(engine_.get());
    // With no stored device nothing is switched: the log has no such line and the engine's index
    // stays at -1.
    QCOMPARE(log.text().count("Switched to output device"), 0);
    QCOMPARE(engine_->deviceIndex(), -1);
    QVERIFY(sameConfig(w.findChild<AutoDjEngine*>()->config(), AutoDjConfig{}));
    const DspChain& dsp = *engine_->dspChain();
    QVERIFY(!dsp.eq10().enabled() && !dsp.eq31().enabled() && !dsp.agc().config().enabled &&
            !dsp.sonic().config().enabled);
    const AgcConfig& agc = dsp.agc().config();
    QCOMPARE(agc.inputGainDb, 0.0f);
    QCOMPARE(agc.gateThresholdDb, -60.0f);
    QCOMPARE(agc.thresholdDb, -18.0f);
    QCOMPARE(agc.ratio, 4.0f);
    QCOMPARE(agc.attackMs, 10.0f);
    QCOMPARE(agc.releaseMs, 200.0f);
    QCOMPARE(agc.kneeDb, 6.0f);
    QCOMPARE(agc.makeupGainDb, 0.0f);
    QCOMPARE(agc.limiterDb, -1.0f);
    QCOMPARE(dsp.sonic().config().loContour, 5.0f);
    QCOMPARE(dsp.sonic().config().process, 5.0f);
    QCOMPARE(dsp.sonic().config().outputGain, 0.0f);
    for (int i = 0; i < 31; ++i) QCOMPARE(dsp.eq31().gain(0, i), 0.0f);
    // The bands are compared whole with the stage's default bands, whereas the 31-band stage above
    // only needs its gains to be zero.
    for (int i = 0; i < 10; ++i) QVERIFY(dsp.eq10().bands()[size_t(i)] == ParametricEq::defaultBands()[size_t(i)]);
}

void MainWindowSettingsTest::filledTable() {
    const int device = otherDevice();
    QVERIFY(device >= 0);
    // The DSP values differ from the defaults that emptyTable checks, so a row that was not read
    // would show: the threshold is -20.25 against -18, the contour 7.5 against 5, and the gains
    // are not 0.
    storeSettings({
        {"audio/device_index", std::to_string(device)},
        {"autodj/queue_depth", "8"},
        {"autodj/min_weight", "0"},
        {"autodj/history_depth", "120"},
        {"autodj/artist_separation", "0"},
        {"autodj/title_sep_hours", "12"},
        {"autodj/rating_wt", "0"},
        {"autodj/bpm_flow", "1"},
        {"autodj/bpm_delta_pct", "30"},
        {"autodj/genre_rot", "1"},
        {"autodj/energy_flow", "1"},
        {"autodj/crossfade", "0"},
        {"dsp/eq10/enabled", "1"},
        {"dsp/eq10/band3/gain_db", "4.500000"},
        {"dsp/eq31/band4/gain_db", "20.000000"},
        {"dsp/agc/enabled", "1"},
        {"dsp/agc/threshold_db", "-20.250000"},
        {"dsp/sonic/enabled", "1"},
        {"dsp/sonic/lo_contour", "7.5"},
    });
    StderrCapture log;
    MainWindow w(engine_.get());
    // Exactly one switch: the stored device is applied once during start, not again by a later
    // step.
    QCOMPARE(log.text().count("Switched to output device"), 1);
    QCOMPARE(engine_->deviceIndex(), device);
    const AutoDjConfig& c = w.findChild<AutoDjEngine*>()->config();
    QCOMPARE(c.queue_depth, 8);
    QCOMPARE(c.min_weight, 0);
    QCOMPARE(c.history_depth, 120);
    QCOMPARE(c.artist_separation, 0);
    QCOMPARE(c.title_sep_hours, 12);
    QVERIFY(!c.rating_wt && c.bpm_flow && c.genre_rot && c.energy_flow && !c.crossfade);
    // The row holds a percentage and the config a fraction: 30 becomes 0.3.
    QCOMPARE(c.bpm_delta, 0.3f);
    const DspChain& dsp = *engine_->dspChain();
    QVERIFY(dsp.eq10().enabled());
    QCOMPARE(dsp.eq10().bands()[3].gain_db, 4.5f);
    QCOMPARE(dsp.eq31().gain(0, 4), 15.0f);  // held to the stage's range
    // The key names a band but no channel, so the one row sets both channels; the stored 20 is cut
    // to 15 on each. Band numbers in the keys count from 0, as the indexes here do.
    QCOMPARE(dsp.eq31().gain(1, 4), 15.0f);
    QVERIFY(dsp.agc().config().enabled);
    QCOMPARE(dsp.agc().config().thresholdDb, -20.25f);
    QVERIFY(dsp.sonic().config().enabled);
    QCOMPARE(dsp.sonic().config().loContour, 7.5f);
}

void MainWindowSettingsTest::preferencesOkReappliesThem() {
    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    QApplication::processEvents();
    // With no theme stored, the window applies this sheet at start, which makes the change to
    // another sheet further down visible.
    QCOMPARE(qApp->styleSheet(), themeSheet("tunvale.qss"));
    QAction* preferences = entry(menuTitled(w, "&File"), "&Preferences…");
    QVERIFY(preferences);
    QCOMPARE(preferences->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    const QList<QAction*> file = menuTitled(w, "&File")->actions();
    const qsizetype at = file.indexOf(preferences);
    // The expected order is separator, Preferences, separator, Quit. Asking for at > 0 comes first
    // because indexOf gives -1 for a missing action, and both -1 and 0 would make at - 1 an
    // invalid index.
    QVERIFY(at > 0 && file[at - 1]->isSeparator() && file.value(at + 1)->isSeparator() &&
            file.value(at + 2)->text() == "&Quit");

    preferences->trigger();
    auto* dialog = w.findChild<PreferencesDialog*>();
    // A modeless dialog lets trigger() return while it is still open, which is why the test can go
    // on to fill in its fields from here.
    QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
    dialog->findChild<QSpinBox*>("queueDepthSpin")->setValue(12);
    auto* theme = dialog->findChild<QComboBox*>("themeCombo");
    // The entry is looked up by its item data, not by its visible label. Choosing it must lead to
    // enterprise_pro.qss, as checked after OK.
    theme->setCurrentIndex(theme->findData("Dovodidevi Vez"));
    dialog->findChild<QPushButton*>("okButton")->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(w.findChild<AutoDjEngine*>()->config().queue_depth, 12);
    // The queue depth is in force as soon as click() returns, but the style sheet is given time to
    // arrive, so it is polled for.
    QVERIFY(waitUntil([] { return qApp->styleSheet() == themeSheet("enterprise_pro.qss"); }));

    // The same dialog comes back, showing what is stored.
    preferences->trigger();
    // A count of one shows that OK only hid the dialog; the pointer taken earlier is still valid
    // and can be used for the second round.
    QCOMPARE(w.findChildren<PreferencesDialog*>().size(), 1);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QSpinBox*>("queueDepthSpin")->value(), 12);
    dialog->findChild<QPushButton*>("cancelButton")->click();
}

// The accessors are called with the fallbacks 7 and 2.5, so these numbers in a row mean that the
// stored text gave no usable value. Otherwise the leading number counts: "12abc" reads as 12, and
// "0.500000" as the integer 0.
void MainWindowSettingsTest::accessors_data() {
    QTest::addColumn<QString>("stored");  // "<none>": no row
    QTest::addColumn<int>("asInt");
    QTest::addColumn<float>("asFloat");
    QTest::newRow("no row") << "<none>" << 7 << 2.5f;
    QTest::newRow("plain") << "-18" << -18 << -18.0f;
    QTest::newRow("six decimals") << "0.500000" << 0 << 0.5f;
    // A comma is taken as the decimal separator for floats, while the integer stops in front of it
    // and gives 0.
    QTest::newRow("decimal comma") << "0,25" << 0 << 0.25f;
    QTest::newRow("digits then letters") << "12abc" << 12 << 12.0f;
    QTest::newRow("letters") << "abc" << 7 << 2.5f;
    QTest::newRow("empty") << "" << 7 << 2.5f;
    QTest::newRow("nan") << "nan" << 7 << 2.5f;
    // The two types part here: the integer reads the digit before the "e" and gives 1, while the
    // float cannot hold 1e99 and takes the fallback.
    QTest::newRow("beyond float") << "1e99" << 1 << 2.5f;
}

void MainWindowSettingsTest::accessors() {
    QFETCH(QString, stored);
    QFETCH(int, asInt);
    QFETCH(float, asFloat);
    if (stored != "<none>") storeSettings({{"test/key", stored.toStdString()}});
    MainWindow w(engine_.get());
    QCOMPARE(w.readIntSetting("test/key", 7), asInt);
    QCOMPARE(w.readFloatSetting("test/key", 2.5f), asFloat);
    // Only a missing row gives the string fallback. An empty stored text comes back empty,
    // although the numeric accessors fall back for it.
    QCOMPARE(w.readStringSetting("test/key", "fallback"), stored == "<none>" ? QString("fallback") : stored);
}

void MainWindowSettingsTest::accessorsWriteWithAPoint() {
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // call, and the name is needed to restore the locale.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // This locale has a decimal comma, so number formatting that follows the C locale would write
    // 0,500000.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    MainWindow w(engine_.get());
    w.writeFloatSetting("test/half", 0.5f);
    w.writeIntSetting("test/int", -3);
    QString line;
    QTextStream out(&line);
    w.writeYamlSettingLine(out, "test/half", "x");
    // No row exists for this key, so the line carries the given default exactly as passed, "1.0"
    // and not "1.000000".
    w.writeYamlSettingLine(out, "test/none", "1.0");
    out.flush();
    // Restored before the comparisons, since a failing QCOMPARE returns from the function and
    // would leave the comma locale to the tests that follow.
    std::setlocale(LC_NUMERIC, old.c_str());
    QCOMPARE(w.readStringSetting("test/half", ""), QString("0.500000"));
    QCOMPARE(w.readStringSetting("test/int", ""), QString("-3"));
    QCOMPARE(line, QString("test/half: 0.500000\ntest/none: 1.0\n"));
}

// A layout store with a line that cannot be read is copied aside whole and
// said at start, once, in the log and on the status bar; the layout's next
// save keeps every value that could be read, and the next start finds the
// file whole: no message and no second copy.
void MainWindowSettingsTest::damagedLayoutStoreIsSaid() {
    const QFileInfo store(SettingsStore::open().fileName());
    QVERIFY(QDir().mkpath(store.path()));
    // One readable value stands between a comment and the unreadable last line. The value must
    // survive the next save; the comment lets the byte comparison show that the copy is the
    // original text, not a rewritten one.
    const QByteArray damaged = "# was 0.8 before the party\n[player]\nvolume=0.5\n\x01 not a setting\n";
    QVERIFY(!Fixtures::writeBytes(store.path(), store.fileName(), damaged).isEmpty());
    const QStringList copyName{store.fileName() + ".unreadable-*"};
    {
        // The inner block ends the first window and its log capture before the second start, so
        // the later checks see only what that start says.
        StderrCapture log;
        MainWindow w(engine_.get());
        const QStringList copies = QDir(store.path()).entryList(copyName, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = store.path() + "/" + copies.front();
        QCOMPARE(Fixtures::readBytes(copy), damaged);
        const QString said = store.filePath() + " could not be read in full: a copy is kept at " + copy;
        QCOMPARE(w.statusBar()->currentMessage(), said);
        QCOMPARE(log.text().count("[MainWindow] " + said), 1);
        // The line above counts the exact message; this one counts the phrase in any wording, so a
        // second report phrased differently would fail too.
        QCOMPARE(log.text().count("could not be read"), 1);
        // Popping the library out and back saves the layout each time.
        w.onToggleLibraryPopout();
        w.onToggleLibraryPopout();
        QVERIFY2(!log.text().contains("Cannot save"), qPrintable(log.text()));
    }
    // Starts at -1, so that the 0 expected below must have been written by fromText.
    int unreadable = -1;
    const auto saved = SettingsStore::fromText(Fixtures::readBytes(store.filePath()), &unreadable);
    QCOMPARE(unreadable, 0);
    QCOMPARE(saved.value("player/volume").toString(), QString("0.5"));
    // The damaged text had no such key, so its presence proves that the layout was really saved
    // over it.
    QVERIFY(saved.contains("mainwindow/state"));

    StderrCapture log;
    MainWindow again(engine_.get());
    QVERIFY2(!again.statusBar()->currentMessage().contains("could not be read"),
             qPrintable(again.statusBar()->currentMessage()));
    QVERIFY(!log.text().contains("could not be read"));
    QCOMPARE(QDir(store.path()).entryList(copyName, QDir::Files).size(), 1);
}

QLN_TEST_MAIN(MainWindowSettingsTest)
#include "MainWindowSettingsTest.moc"
