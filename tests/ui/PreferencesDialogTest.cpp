// The preferences dialog on a real library file and the real engine: what an
// empty table shows, the 36 keys Apply and OK store (in one transaction) and
// the Apply mirror file, each widget's round trip, the device switch, and
// that a stored value the dialog cannot show, or bad stored text, survives
// unless the user changes that widget.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <clocale>
#include <memory>

#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "support/AlsaCapture.h"
#include "support/ScriptedPrompts.h"
#include "support/SettingsRows.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/PlayerStateFile.h"
#include "ui/PreferencesDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

// The 36 keys in the order Apply writes them, with what a fresh dialog
// stores.
QList<QPair<QString, QString>> freshRows() {
    // Order matters twice. emptyTableShowsTheDefaults pairs these rows by index with its own
    // widget list, and the OK test compares them one by one with the rows in the table. A new key
    // goes in at the place where the dialog writes it. Values are spelled as stored: flags as 0 or
    // 1, the crossfade seconds with six decimals.
    return {
        {"audio/device_index", "-1"},
        {"audio/sample_rate", "44100"},
        {"audio/buffer_size", "256"},
        {"audio/crossfade_enabled", "0"},
        {"audio/crossfade_seconds", "3.000000"},
        {"audio/gapless", "1"},
        {"audio/replay_gain", "0"},
        {"library/scan_dirs", ""},
        {"library/auto_scan", "0"},
        {"library/watch_folders", "0"},
        {"library/embedded_art", "1"},
        {"library/extensions", ".mp3 .flac .ogg .aac .m4a .wav .opus .wv .ape"},
        {"playback/autoplay", "0"},
        {"playback/remember_pos", "1"},
        {"playback/fade_out_ms", "0"},
        {"interface/theme", "Tunvale"},
        {"interface/font_size", "12"},
        {"interface/show_art", "1"},
        {"autodj/queue_depth", "5"},
        {"autodj/min_weight", "10"},
        {"autodj/history_depth", "30"},
        {"autodj/artist_separation", "3"},
        {"autodj/title_sep_hours", "4"},
        {"autodj/rating_wt", "1"},
        {"autodj/bpm_flow", "0"},
        {"autodj/bpm_delta_pct", "25"},
        {"autodj/genre_rot", "0"},
        {"autodj/energy_flow", "0"},
        {"autodj/crossfade", "1"},
        {"ai/backend", "1"},
        {"ai/ollama_url", AiConfig::kDefaultOllamaUrl},
        {"ai/ollama_key", ""},
        {"ai/ollama_model", "llama3.1:8b"},
        {"ai/anthropic_key", ""},
        {"ai/anthropic_model", "claude-haiku-4-5-20251001"},
        {"ai/persona", AiConfig::kDefaultPersona},
    };
}

// Finds a descendant by object name and type. A base type also matches, so child<QWidget> serves
// for a widget of whatever kind. A wrong name or type gives null after a warning that names it,
// and most callers use the result unchecked, so that warning tells which name was wrong.
template <typename W>
W* child(QWidget& dialog, const char* name) {
    W* w = dialog.findChild<W*>(QLatin1String(name));
    if (!w) qWarning("no widget %s", name);
    return w;
}

// click() on an enabled button emits clicked before it returns, so the next line can already read
// what a directly connected slot stored. It works on a hidden dialog too, which is why many cases
// never call show().
void click(QWidget& dialog, const char* button) {
    child<QPushButton>(dialog, button)->click();
}

// The widget's value in the form it is stored.
QString shown(QWidget* w) {
    // Item data goes before the visible text, because that is what gets stored: the sample rate
    // combo reads "44100 Hz" but gives 44100. Entries without data, and typed text with no current
    // entry, fall back to the text.
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentData().isValid() ? c->currentData().toString() : c->currentText();
    if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
    // The default number format drops trailing zeros, so 3.0 gives "3" and 2.25 gives "2.25",
    // while the table holds "3.000000" and "2.250000". Callers that compare the two forms must
    // translate.
    if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) return QString::number(d->value());
    if (auto* s = qobject_cast<QSpinBox*>(w)) return QString::number(s->value());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    // One folder per line, the same joining as in library/scan_dirs; an empty list gives an empty
    // string.
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        QStringList items;
        for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
        return items.join('\n');
    }
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    // Reached for a null pointer as well as for other widget types, since qobject_cast passes null
    // through.
    return QString();
}

// Sets the widget as a user would, from the stored form.
void setAsUser(QWidget* w, const QString& value) {
    // The setters below emit the change signals but not those reserved for real input, such as
    // QLineEdit::textEdited or QComboBox::activated. Giving a combo or spin box the value it
    // already has emits no change signal at all, which unshowableValueKeptUnlessChanged has to
    // work around.
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Tried as an integer first, then as text data, then as the visible label. Text that is no
        // number converts to 0 here, so an entry whose data is 0 would win over a matching label.
        int i = c->findData(value.toInt());
        if (i < 0) i = c->findData(value);
        if (i < 0) i = c->findText(value);
        // Without a match the value is typed in, which has an effect only on an editable combo.
        // That is how the "anthropic model typed" row enters a name the list does not have.
        if (i >= 0)
            c->setCurrentIndex(i);
        else
            c->setEditText(value);
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
        b->setChecked(value == "1");
    } else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
        d->setValue(value.toDouble());
    } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
        s->setValue(value.toInt());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(value);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        // Replaces the whole list. An empty value would leave one blank item, not an empty list,
        // because splitting an empty string yields one empty part.
        l->clear();
        l->addItems(value.split('\n'));
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        p->setPlainText(value);
    }
}

// A file that cannot be opened and an empty one both give an empty array. A check that something
// is absent would pass on either, so pair it with one on the expected content.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, initTestCase first, and runs a
// test once per row of its _data slot. The cases share only the engine; each opens its own
// library. The two that check the engine's device index build their own PlayerEngine, so that it
// starts at -1.
class PreferencesDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyTableShowsTheDefaults();
    void okStoresThe36KeysInOneTransactionAndTheApplyFile();
    void widgetRoundTrip_data();
    void widgetRoundTrip();
    void enterPressesOk();
    void applySwitchesTheDeviceOnlyWhenItDiffers();
    void unshowableValueKeptUnlessChanged_data();
    void unshowableValueKeptUnlessChanged();
    void foldersOnePerLine();
    void showingAgainReloadsAfterCancel();
    void badStoredText_data();
    void badStoredText();
    void libraryThatCannotBeOpened();
    void decimalCommaLocale();

private:
    // Null when the library does not open, so each caller checks with QVERIFY before using it.
    std::unique_ptr<MediaLibrary> openLibrary(const QString& name);
    // Dialogs borrow it by raw pointer. They are locals of the test functions, so they are gone
    // before this is destroyed along with the test object.
    std::unique_ptr<PlayerEngine> engine_;
};

void PreferencesDialogTest::initTestCase() {
    engine_ = std::make_unique<PlayerEngine>();  // initialises the audio output, as the window's engine does
}

std::unique_ptr<MediaLibrary> PreferencesDialogTest::openLibrary(const QString& name) {
    // The caller owns the library and the dialog gets a bare pointer. Declare the library first in
    // a test, so that it is destroyed after the dialog.
    auto lib = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    // The failure is handed back because QVERIFY expands to a plain return, which only fits a
    // function returning void.
    if (!lib->open()) return nullptr;
    return lib;
}

void PreferencesDialogTest::emptyTableShowsTheDefaults() {
    auto lib = openLibrary("defaults");
    QVERIFY(lib);
    // Never shown in this case: the constructor alone must have filled the widgets.
    PreferencesDialog dialog(lib.get(), engine_.get());
    const QList<QPair<QString, QString>> kFreshRows = freshRows();
    QCOMPARE(dialog.windowTitle(), QString("Preferences"));
    QCOMPARE(child<QComboBox>(dialog, "deviceCombo")->currentText(), QString("System Default"));
    QCOMPARE(child<QComboBox>(dialog, "sampleRateCombo")->currentText(), QString("44100 Hz"));
    QCOMPARE(child<QComboBox>(dialog, "bufferSizeCombo")->currentText(), QString("256 frames"));
    QCOMPARE(child<QListWidget>(dialog, "scanDirList")->count(), 0);
    // The placeholder names seven extensions; the stored default has nine, with .wv and .ape
    // added. The two strings are separate, so changing one does not change the other.
    QCOMPARE(child<QLineEdit>(dialog, "extensionsEdit")->placeholderText(),
             QString(".mp3 .flac .ogg .aac .m4a .wav .opus"));
    QCOMPARE(child<QComboBox>(dialog, "themeCombo")->currentText(), QString("Tunvale"));
    QCOMPARE(child<QSpinBox>(dialog, "artistSepSpin")->text(), QString("3 tracks"));
    // A count of one reads in the singular.
    child<QSpinBox>(dialog, "artistSepSpin")->setValue(1);
    QCOMPARE(child<QSpinBox>(dialog, "artistSepSpin")->text(), QString("1 track"));
    // Back to the default, because the loop at the end compares this spin box with its fresh row.
    child<QSpinBox>(dialog, "artistSepSpin")->setValue(3);
    QCOMPARE(child<QSpinBox>(dialog, "bpmDeltaSpin")->text(), QString("25 %"));
    QCOMPARE(child<QDoubleSpinBox>(dialog, "crossfadeSpin")->text(), QString("3.00 s"));
    // The AI back-end defaults to Ollama here as in the window's loader.
    QCOMPARE(child<QComboBox>(dialog, "aiBackendCombo")->currentText(), QString("Ollama (local)"));
    // The list starts with a single entry, the default model; the loop below checks its name.
    QCOMPARE(child<QComboBox>(dialog, "ollamaModelCombo")->count(), 1);
    // Same order as freshRows: entry i here is the widget for key i there. The same order must be
    // kept when either list grows.
    const QStringList widgets = {"deviceCombo",          "sampleRateCombo",   "bufferSizeCombo",     "crossfadeCheck",
                                 "crossfadeSpin",        "gaplessCheck",      "replayGainCheck",     "scanDirList",
                                 "autoScanCheck",        "watchFoldersCheck", "embeddedArtCheck",    "extensionsEdit",
                                 "autoplayCheck",        "rememberPosCheck",  "fadeOutSpin",         "themeCombo",
                                 "fontSizeSpin",         "showArtCheck",      "queueDepthSpin",      "minWeightSpin",
                                 "historyDepthSpin",     "artistSepSpin",     "titleSepSpin",        "ratingWtCheck",
                                 "bpmFlowCheck",         "bpmDeltaSpin",      "genreRotCheck",       "energyFlowCheck",
                                 "autoDjCrossfadeCheck", "aiBackendCombo",    "ollamaUrlEdit",       "ollamaKeyEdit",
                                 "ollamaModelCombo",     "anthropicKeyEdit",  "anthropicModelCombo", "personaEdit"};
    // Guards the loop: with a shorter row list the index would run past its end, and with a longer
    // one some keys would go unchecked.
    QCOMPARE(widgets.size(), kFreshRows.size());
    for (int i = 0; i < widgets.size(); ++i) {
        QString want = kFreshRows[i].second;
        // The one default whose stored and displayed forms differ; shown() gives "3" for a spin
        // box at 3.0.
        if (want == "3.000000") want = "3";
        QCOMPARE(shown(child<QWidget>(dialog, qPrintable(widgets[i]))), want);
    }
}

void PreferencesDialogTest::okStoresThe36KeysInOneTransactionAndTheApplyFile() {
    auto lib = openLibrary("ok");
    QVERIFY(lib);
    lib->setSetting("unrelated", "x");  // the log exists before the save
    PreferencesDialog dialog(lib.get(), engine_.get());
    const QList<QPair<QString, QString>> kFreshRows = freshRows();
    dialog.show();
    auto* dirs = child<QListWidget>(dialog, "scanDirList");
    // One folder has a semicolon in its name, so the check further down proves that the line break
    // alone separates folders and the name comes through whole.
    dirs->addItems({"/music/a;b", "/music/c"});
    // Typed in the clear so that three places can be checked for it: the stored row, the mirror
    // file and, through the golden comparison, the rest of that file.
    child<QLineEdit>(dialog, "ollamaKeyEdit")->setText("sk-ollama-secret");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Counted after all the setup, so the difference covers the click alone. A save that committed
    // each key by itself would give 36 here instead of 1.
    const int commits = walCommits(lib->path());
    click(dialog, "okButton");
    QCOMPARE(walCommits(lib->path()) - commits, 1);
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dialog.isVisible());

    QList<QPair<QString, QString>> rows = settingRows(lib->path());
    // Drops the "unrelated" row stored before the dialog was built, leaving the 36 keys of the
    // dialog in the order they were written.
    rows.removeFirst();
    QCOMPARE(rows.size(), 36);
    for (int i = 0; i < rows.size(); ++i) {
        // The key is compared at each index, so a changed writing order fails even if all the
        // values are right.
        QCOMPARE(rows[i].first, kFreshRows[i].first);
        if (rows[i].first == "library/scan_dirs") {
            QCOMPARE(rows[i].second, QString("/music/a;b\n/music/c"));
        } else if (rows[i].first == "ai/ollama_key") {
            // The full value is not pinned, just its prefix and that the typed key cannot be read
            // in it.
            QVERIFY(rows[i].second.startsWith("DPAPI:"));
            QVERIFY(!rows[i].second.contains("sk-ollama-secret"));
        } else {
            QCOMPARE(rows[i].second, kFreshRows[i].second);
        }
    }

    // The golden file has a place marker where the default Ollama URL belongs. arg() below fills
    // it in, so the address is kept in AiConfig alone.
    QFile golden(QFINDTESTDATA("data/player_state_apply.yaml"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray written = readFile(PlayerStateFile::defaultPath());
    QCOMPARE(QString::fromUtf8(written), QString::fromUtf8(golden.readAll()).arg(AiConfig::kDefaultOllamaUrl));
    // Not covered by the comparison above in one case: a golden file regenerated with a key in it
    // would match the output, and this line would still fail.
    QVERIFY(!written.contains("secret") && !written.contains("DPAPI"));
}

// Where freshRows spells out a default, the row here picks another value, so a dialog that ignored
// the widget and stored its default would fail. "value" and "stored" differ only where the dialog
// normalises: six decimals for the crossfade, blanks trimmed at the ends of text.
void PreferencesDialogTest::widgetRoundTrip_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");   // set as the user would
    QTest::addColumn<QString>("stored");  // what Apply stores
    QTest::newRow("sample rate") << "sampleRateCombo"
                                 << "audio/sample_rate"
                                 << "96000"
                                 << "96000";
    QTest::newRow("buffer size") << "bufferSizeCombo"
                                 << "audio/buffer_size"
                                 << "2048"
                                 << "2048";
    QTest::newRow("crossfade on") << "crossfadeCheck"
                                  << "audio/crossfade_enabled"
                                  << "1"
                                  << "1";
    QTest::newRow("crossfade 2.25 s") << "crossfadeSpin"
                                      << "audio/crossfade_seconds"
                                      << "2.25"
                                      << "2.250000";
    QTest::newRow("gapless off") << "gaplessCheck"
                                 << "audio/gapless"
                                 << "0"
                                 << "0";
    QTest::newRow("replay gain on") << "replayGainCheck"
                                    << "audio/replay_gain"
                                    << "1"
                                    << "1";
    // The same folder twice stays twice; neither storing nor loading removes duplicates.
    QTest::newRow("two folders, same twice") << "scanDirList"
                                             << "library/scan_dirs"
                                             << "/m/x\n/m/x"
                                             << "/m/x\n/m/x";
    QTest::newRow("auto scan") << "autoScanCheck"
                               << "library/auto_scan"
                               << "1"
                               << "1";
    QTest::newRow("watch folders") << "watchFoldersCheck"
                                   << "library/watch_folders"
                                   << "1"
                                   << "1";
    QTest::newRow("embedded art off") << "embeddedArtCheck"
                                      << "library/embedded_art"
                                      << "0"
                                      << "0";
    // Only the outer blanks go. The one between the two extensions is their separator and must
    // stay.
    QTest::newRow("extensions trimmed") << "extensionsEdit"
                                        << "library/extensions"
                                        << "  .mp3 .flac "
                                        << ".mp3 .flac";
    QTest::newRow("autoplay") << "autoplayCheck"
                              << "playback/autoplay"
                              << "1"
                              << "1";
    QTest::newRow("remember off") << "rememberPosCheck"
                                  << "playback/remember_pos"
                                  << "0"
                                  << "0";
    QTest::newRow("fade-out") << "fadeOutSpin"
                              << "playback/fade_out_ms"
                              << "1500"
                              << "1500";
    QTest::newRow("theme") << "themeCombo"
                           << "interface/theme"
                           << "Dovodidevi Vez"
                           << "Dovodidevi Vez";
    QTest::newRow("font size") << "fontSizeSpin"
                               << "interface/font_size"
                               << "24"
                               << "24";
    QTest::newRow("album art off") << "showArtCheck"
                                   << "interface/show_art"
                                   << "0"
                                   << "0";
    // 20 is the top of this range: unshowableValueKeptUnlessChanged stores 50 and sees 20. The
    // font size row above likewise uses its maximum, 24.
    QTest::newRow("queue depth") << "queueDepthSpin"
                                 << "autodj/queue_depth"
                                 << "20"
                                 << "20";
    QTest::newRow("min weight") << "minWeightSpin"
                                << "autodj/min_weight"
                                << "0"
                                << "0";
    QTest::newRow("history") << "historyDepthSpin"
                             << "autodj/history_depth"
                             << "500"
                             << "500";
    QTest::newRow("artist separation off") << "artistSepSpin"
                                           << "autodj/artist_separation"
                                           << "0"
                                           << "0";
    QTest::newRow("title separation") << "titleSepSpin"
                                      << "autodj/title_sep_hours"
                                      << "72"
                                      << "72";
    QTest::newRow("rating weighting off") << "ratingWtCheck"
                                          << "autodj/rating_wt"
                                          << "0"
                                          << "0";
    QTest::newRow("bpm flow") << "bpmFlowCheck"
                              << "autodj/bpm_flow"
                              << "1"
                              << "1";
    QTest::newRow("bpm delta") << "bpmDeltaSpin"
                               << "autodj/bpm_delta_pct"
                               << "5"
                               << "5";
    QTest::newRow("genre rotation") << "genreRotCheck"
                                    << "autodj/genre_rot"
                                    << "1"
                                    << "1";
    QTest::newRow("energy flow") << "energyFlowCheck"
                                 << "autodj/energy_flow"
                                 << "1"
                                 << "1";
    QTest::newRow("autodj crossfade off") << "autoDjCrossfadeCheck"
                                          << "autodj/crossfade"
                                          << "0"
                                          << "0";
    QTest::newRow("ai disabled") << "aiBackendCombo"
                                 << "ai/backend"
                                 << "0"
                                 << "0";
    QTest::newRow("anthropic") << "aiBackendCombo"
                               << "ai/backend"
                               << "2"
                               << "2";
    QTest::newRow("ollama url trimmed") << "ollamaUrlEdit"
                                        << "ai/ollama_url"
                                        << " http://10.0.0.2:11434 "
                                        << "http://10.0.0.2:11434";
    QTest::newRow("anthropic model from the list") << "anthropicModelCombo"
                                                   << "ai/anthropic_model"
                                                   << "claude-opus-4-6"
                                                   << "claude-opus-4-6";
    // Not a list entry, so setAsUser types it. The second dialog must show it again although its
    // list has no such model.
    QTest::newRow("anthropic model typed") << "anthropicModelCombo"
                                           << "ai/anthropic_model"
                                           << "claude-next-9"
                                           << "claude-next-9";
    // The trailing line break is trimmed as well as the blanks.
    QTest::newRow("persona trimmed") << "personaEdit"
                                     << "ai/persona"
                                     << " You are terse. \n"
                                     << "You are terse.";
}

void PreferencesDialogTest::widgetRoundTrip() {
    QFETCH(QString, widget);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    auto lib = openLibrary("roundtrip");
    QVERIFY(lib);
    {
        // This dialog is destroyed at the end of the block, so the second one can get the value
        // only from the library.
        PreferencesDialog dialog(lib.get(), engine_.get());
        setAsUser(child<QWidget>(dialog, qPrintable(widget)), value);
        click(dialog, "applyButton");
    }
    QCOMPARE(QString::fromStdString(lib->getSetting(key.toStdString(), "<none>")), stored);
    PreferencesDialog again(lib.get(), engine_.get());
    // The only row whose stored form is not what shown() returns.
    QCOMPARE(shown(child<QWidget>(again, qPrintable(widget))), stored == "2.250000" ? "2.25" : stored);
    // Applied again untouched: the row stays as it is.
    click(again, "applyButton");
    QCOMPARE(QString::fromStdString(lib->getSetting(key.toStdString(), "<none>")), stored);
}

void PreferencesDialogTest::enterPressesOk() {
    auto lib = openLibrary("enter");
    QVERIFY(lib);
    PreferencesDialog dialog(lib.get(), engine_.get());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    // The key press needs a dialog on screen whose line edit can take the focus, so the test waits
    // for the window first.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* extensions = child<QLineEdit>(dialog, "extensionsEdit");
    extensions->setText(".flac");
    extensions->setFocus();
    // The line edit lets Return pass on to the dialog, which presses its default button. Push
    // buttons in a QDialog can become that default by themselves, so this would catch Enter
    // landing on a button such as the one that adds a folder.
    QTest::keyClick(extensions, Qt::Key_Return);
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(lib->getSetting("library/extensions", ""), std::string(".flac"));
    // OK writes all the keys, not just the edited one.
    QCOMPARE(settingRows(lib->path()).size(), 36);
}

void PreferencesDialogTest::applySwitchesTheDeviceOnlyWhenItDiffers() {
    auto lib = openLibrary("device");
    QVERIFY(lib);
    // A private engine, because the case asserts its index before and after the switch and leaves
    // it on another device.
    PlayerEngine engine;
    PreferencesDialog dialog(lib.get(), &engine);
    auto* devices = child<QComboBox>(dialog, "deviceCombo");
    QVERIFY(devices->count() > 1);  // the test's ALSA devices
    // Counts the line the engine logs when it switches. The index alone could not show a needless
    // second switch to the same device.
    const auto switches = [](const QString& log) { return log.count("[PlayerEngine] Switched to output device"); };

    StderrCapture unchanged;
    // Twice, since the first Apply stores -1 and the second one runs with that row present.
    // Neither may touch the output.
    click(dialog, "applyButton");
    click(dialog, "applyButton");
    QCOMPARE(switches(unchanged.text()), 0);
    QCOMPARE(engine.deviceIndex(), -1);

    // The entry's data is the engine's device index, which need not equal its position in the
    // combo. Both the engine and the stored row are compared with the data.
    const int chosen = devices->itemData(1).toInt();
    devices->setCurrentIndex(1);
    StderrCapture changed;
    click(dialog, "applyButton");
    click(dialog, "okButton");  // OK after Apply: no second switch
    QCOMPARE(switches(changed.text()), 1);
    QCOMPARE(engine.deviceIndex(), chosen);
    QCOMPARE(lib->getSetting("audio/device_index", ""), std::to_string(chosen));
}

// "shows" is what the widget displays in place of the stored value, "change" what the user then
// picks. Spin boxes clamp, so 50 shows as 20, while combos fall back to an entry they have. Three
// rows, all combos, have "change" equal to "shows" and take the detour in the test body.
void PreferencesDialogTest::unshowableValueKeptUnlessChanged_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<QString>("change");  // a value the user then picks
    QTest::newRow("device gone") << "deviceCombo"
                                 << "audio/device_index"
                                 << "99"
                                 << "-1"
                                 << "-1";
    // A number the list lacks shows as 64, not as the default of 256; text that does not start
    // with a number shows 256, as badStoredText checks.
    QTest::newRow("buffer 100") << "bufferSizeCombo"
                                << "audio/buffer_size"
                                << "100"
                                << "64"
                                << "64";
    QTest::newRow("rate 22050") << "sampleRateCombo"
                                << "audio/sample_rate"
                                << "22050"
                                << "44100"
                                << "48000";
    QTest::newRow("queue depth 50") << "queueDepthSpin"
                                    << "autodj/queue_depth"
                                    << "50"
                                    << "20"
                                    << "19";
    QTest::newRow("font 40") << "fontSizeSpin"
                             << "interface/font_size"
                             << "40"
                             << "24"
                             << "10";
    // Stored with six decimals and clamped to 10 on display. After the change to 9.5 the test
    // expects "9.500000".
    QTest::newRow("crossfade 30 s") << "crossfadeSpin"
                                    << "audio/crossfade_seconds"
                                    << "30.000000"
                                    << "10"
                                    << "9.5";
    QTest::newRow("theme Dark") << "themeCombo"
                                << "interface/theme"
                                << "Dark"
                                << "Tunvale"
                                << "Tunvale";
    // A back-end number with no entry shows as entry 0, the disabled state, and not as the default
    // of 1. The stored 3 must still outlive an untouched Apply.
    QTest::newRow("back-end OpenAI") << "aiBackendCombo"
                                     << "ai/backend"
                                     << "3"
                                     << "0"
                                     << "1";
    QTest::newRow("back-end Azure") << "aiBackendCombo"
                                    << "ai/backend"
                                    << "4"
                                    << "0"
                                    << "2";
}

void PreferencesDialogTest::unshowableValueKeptUnlessChanged() {
    QFETCH(QString, widget);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, shows);
    QFETCH(QString, change);
    auto lib = openLibrary("unshowable");
    QVERIFY(lib);
    // Stored before the dialog is built, because the constructor loads the table.
    lib->setSetting(key.toStdString(), stored.toStdString());
    PlayerEngine engine;
    PreferencesDialog dialog(lib.get(), &engine);
    QWidget* w = child<QWidget>(dialog, qPrintable(widget));
    QCOMPARE(shown(w), shows);
    StderrCapture log;
    click(dialog, "applyButton");
    QCOMPARE(QString::fromStdString(lib->getSetting(key.toStdString(), "")), stored);
    // Nor does the dialog switch the engine to a device the list lacks.
    QCOMPARE(log.text().count("Switched to output device"), 0);
    QCOMPARE(engine.deviceIndex(), -1);

    // The user picks a value (also the one already shown): that is stored.
    if (change == shows) {
        // Choosing the index a combo already has emits no change signal, so the test goes by way
        // of item 1. The device row, for instance, applies another device and then returns to -1.
        // The cast has no null check: a row with "change" equal to "shows" must name a combo.
        setAsUser(w, qobject_cast<QComboBox*>(w)->itemData(1).toString());
        click(dialog, "applyButton");
    }
    setAsUser(w, change);
    click(dialog, "applyButton");
    QCOMPARE(QString::fromStdString(lib->getSetting(key.toStdString(), "")),
             widget == "crossfadeSpin" ? QString("9.500000") : change);
}

void PreferencesDialogTest::foldersOnePerLine() {
    auto lib = openLibrary("folders");
    QVERIFY(lib);
    ScriptedPrompts prompts;
    // Answers are used up in order, one per click on the add button. The first path has a
    // semicolon in it to show that it is not taken as a separator.
    prompts.answer(QString("/srv/music;live"));
    prompts.answer(QString("/srv/jingles"));
    // Cancelling the third prompt must add no row, not even an empty one; the stored text below
    // holds just two folders.
    prompts.cancel();
    {
        PreferencesDialog dialog(lib.get(), engine_.get());
        for (int i = 0; i < 3; ++i) click(dialog, "addScanDirButton");
        QCOMPARE(prompts.calls().first().title, QString("Choose Scan Directory"));
        click(dialog, "applyButton");
    }
    QCOMPARE(lib->getSetting("library/scan_dirs", ""), std::string("/srv/music;live\n/srv/jingles"));
    {
        PreferencesDialog dialog(lib.get(), engine_.get());
        auto* list = child<QListWidget>(dialog, "scanDirList");
        // With a line break in the stored text, the semicolon stays part of the folder name and
        // the list has two entries.
        QCOMPARE(shown(list), QString("/srv/music;live\n/srv/jingles"));
        // The remove button works on the current row, and a fresh list need not have one.
        list->setCurrentRow(0);
        click(dialog, "removeScanDirButton");
        click(dialog, "applyButton");
    }
    QCOMPARE(lib->getSetting("library/scan_dirs", ""), std::string("/srv/jingles"));

    // The older form, ";"-separated on one line, still reads as a list and
    // stays as it is until the list is edited.
    lib->setSetting("library/scan_dirs", "/a;/b;;/c");
    PreferencesDialog dialog(lib.get(), engine_.get());
    // Three entries from four parts: the empty part between the two semicolons is dropped from the
    // display. The untouched Apply that follows must still leave the doubled semicolon in the
    // stored text.
    QCOMPARE(shown(child<QListWidget>(dialog, "scanDirList")), QString("/a\n/b\n/c"));
    click(dialog, "applyButton");
    QCOMPARE(lib->getSetting("library/scan_dirs", ""), std::string("/a;/b;;/c"));
}

void PreferencesDialogTest::showingAgainReloadsAfterCancel() {
    auto lib = openLibrary("cancel");
    QVERIFY(lib);
    PreferencesDialog dialog(lib.get(), engine_.get());
    dialog.show();
    auto* depth = child<QSpinBox>(dialog, "queueDepthSpin");
    depth->setValue(12);
    // Cancel hides the dialog without destroying it, so the edited 12 is still in the spin box
    // until the next show.
    click(dialog, "cancelButton");
    QVERIFY(!dialog.isVisible());
    // Opening, editing and cancelling wrote no row at all, not even the defaults.
    QCOMPARE(settingRows(lib->path()).size(), 0);
    lib->setSetting("autodj/min_weight", "42");  // changed elsewhere meanwhile
    dialog.show();
    // The second show() has to read the table again. With no row for the queue depth it returns to
    // 5 and drops the 12, and the 42 stored in between appears.
    QCOMPARE(depth->value(), 5);
    QCOMPARE(child<QSpinBox>(dialog, "minWeightSpin")->value(), 42);
    click(dialog, "okButton");
    // Were the abandoned 12 kept anywhere in the dialog, OK would store it here.
    QCOMPARE(lib->getSetting("autodj/queue_depth", ""), std::string("5"));
}

void PreferencesDialogTest::badStoredText_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shows");
    // 102400 digits, far beyond what an integer or a double can hold.
    const QString big(100 * 1024, QChar('7'));
    const QString bigText(100 * 1024, QChar('x'));
    // One widget per way of reading a stored value. "shows" must have as many entries as "texts",
    // because the loop below indexes both with the same i.
    struct Kind {
        const char* name;
        const char* widget;
        const char* key;
        QStringList shows;  // per text below
    };
    // For the crossfade, 12abc reads as 12 and clamps to 10, and 1e99 is finite and clamps to 10
    // as well. The 100 KB of digits overflow a double and count like inf, so the default of 3
    // shows. -0 is a number below the range and shows as 0.5.
    const QStringList texts = {"", "abc", "12abc", "nan", "inf", "1e99", "-0", big};
    // Row labels matching "texts" by position; they keep 100 KB of digits out of the test names.
    const QStringList names = {"empty", "abc", "12abc", "nan", "inf", "1e99", "-0", "100 KB"};
    // Integers are read up to the first character that does not fit: 12abc gives 12, 1e99 gives 1,
    // and text with no leading number gives the default. The range follows, so -0 shows as 1 in
    // the queue depth and the huge number as 20. A flag is off only for zero, here -0. For the
    // buffer size, 12, 1 and 0 are not in the list and show 64. The back-end takes 1e99 as 1,
    // while 12 and the huge number show 0.
    const Kind kinds[] = {
        {"integer", "queueDepthSpin", "autodj/queue_depth", {"5", "5", "12", "5", "5", "1", "1", "20"}},
        {"flag", "gaplessCheck", "audio/gapless", {"1", "1", "1", "1", "1", "1", "0", "1"}},
        {"real", "crossfadeSpin", "audio/crossfade_seconds", {"3", "3", "10", "3", "3", "10", "0.5", "3"}},
        {"choice", "bufferSizeCombo", "audio/buffer_size", {"256", "256", "64", "256", "256", "64", "64", "64"}},
        {"theme",
         "themeCombo",
         "interface/theme",
         {"Tunvale", "Tunvale", "Tunvale", "Tunvale", "Tunvale", "Tunvale", "Tunvale", "Tunvale"}},
        {"back-end", "aiBackendCombo", "ai/backend", {"1", "1", "0", "1", "1", "1", "0", "0"}},
    };
    // Each kind meets each text: 6 times 8 gives 48 rows, named like "real 1e99".
    for (const Kind& k : kinds) {
        for (int i = 0; i < texts.size(); ++i)
            QTest::addRow("%s %s", k.name, qPrintable(names[i])) << k.widget << k.key << texts[i] << k.shows[i];
    }
    // Free text has no wrong form, so these rows leave "shows" empty and the test skips the
    // display check. What counts is that the text comes back unchanged.
    for (const char* widget : {"extensionsEdit", "ollamaUrlEdit", "anthropicModelCombo", "personaEdit"}) {
        const char* key = QByteArray(widget) == "extensionsEdit"  ? "library/extensions"
                          : QByteArray(widget) == "ollamaUrlEdit" ? "ai/ollama_url"
                          : QByteArray(widget) == "personaEdit"   ? "ai/persona"
                                                                  : "ai/anthropic_model";
        QTest::addRow("text %s 100 KB", widget) << widget << key << bigText << QString();
        // widgetRoundTrip shows that edited text is trimmed. Here nobody edits it, so the blanks
        // at both ends must survive OK.
        QTest::addRow("text %s blanks", widget) << widget << key << QString("  padded  ") << QString();
    }
    QTest::newRow("persona 1 MB") << "personaEdit"
                                  << "ai/persona" << QString(1024 * 1024, QChar('p')) << QString();
}

void PreferencesDialogTest::badStoredText() {
    QFETCH(QString, widget);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, shows);
    auto lib = openLibrary("bad");
    QVERIFY(lib);
    lib->setSetting(key.toStdString(), text.toStdString());
    PreferencesDialog dialog(lib.get(), engine_.get());
    QWidget* w = child<QWidget>(dialog, qPrintable(widget));
    // Empty means no expectation on the display. A row that really expects an empty widget cannot
    // be written with this column.
    if (!shows.isEmpty()) QCOMPARE(shown(w), shows);
    if (widget == "personaEdit") QCOMPARE(shown(w), text);  // whole, even past 500
    click(dialog, "okButton");
    // OK writes the other keys with their defaults and leaves this one exactly as it was, even
    // where the widget shows something else.
    QCOMPARE(QString::fromStdString(lib->getSetting(key.toStdString(), "<none>")), text);
    // 35 rows are added to the one stored above; the bad row neither blocks the save nor appears
    // twice.
    QCOMPARE(settingRows(lib->path()).size(), 36);
}

void PreferencesDialogTest::libraryThatCannotBeOpened() {
    const QString path = TestEnvironment::makeDir("notdb") + "/library.db";
    QFile bad(path);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A page of plain letters is no database, so open() has to fail. The known content also lets
    // the end of the test prove that nobody wrote to the file.
    bad.write(QByteArray(4096, 'G'));
    bad.close();
    // Built directly, because openLibrary would return null here and the dialog needs the unopened
    // object itself.
    MediaLibrary lib(path.toStdString());
    QVERIFY(!lib.open());
    PreferencesDialog dialog(&lib, engine_.get());
    QCOMPARE(child<QSpinBox>(dialog, "queueDepthSpin")->value(), 5);
    // The 9 cannot be stored, so it must not turn up in the mirror either: the last check finds 5
    // there.
    child<QSpinBox>(dialog, "queueDepthSpin")->setValue(9);
    click(dialog, "okButton");
    // The save must not replace or repair the file; it is still the same 4096 bytes.
    QCOMPARE(readFile(path), QByteArray(4096, 'G'));
    // The mirror shows the defaults.
    QVERIFY(readFile(PlayerStateFile::defaultPath()).contains("\nautodj/queue_depth: 5\n"));
}

void PreferencesDialogTest::decimalCommaLocale() {
    // Qt's side always; the C library's where the machine has the locale.
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    // A null result means the locale is not installed and leaves the current one in force, so the
    // test goes on with Qt's half.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) qInfo("no de_DE.UTF-8 C locale here; Qt's German locale only");
    const QLocale oldLocale;
    // Set before the dialog exists, since widgets take the default locale when they are created.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto lib = openLibrary("comma");
    QVERIFY(lib);
    lib->setSetting("audio/crossfade_seconds", "2,5");  // as a build that used the locale wrote it
    {
        PreferencesDialog dialog(lib.get(), engine_.get());
        auto* spin = child<QDoubleSpinBox>(dialog, "crossfadeSpin");
        // The comma is read as a decimal separator. A parser that stopped at it would give 2.
        QCOMPARE(spin->value(), 2.5);
        // The display follows the German locale, while the stored form checked at the end does
        // not.
        QCOMPARE(spin->text(), QString("2,50 s"));
        spin->setValue(4.5);
        click(dialog, "applyButton");
    }
    // Both locales are process-wide and would reach the tests that follow. They are put back
    // before the last check because a failing QCOMPARE leaves the function at once.
    QLocale::setDefault(oldLocale);
    // The old name was kept as a std::string copy, because the pointer from setlocale may be
    // overwritten by a later call.
    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    // Written while the German locale was active, yet with a point and six decimals, so the row
    // reads the same on a machine with other settings.
    QCOMPARE(lib->getSetting("audio/crossfade_seconds", ""), std::string("4.500000"));
}

// The .moc include that follows is needed because the Q_OBJECT class lives in a .cpp file; without
// it the class's meta-object code would not be linked in.
QLN_TEST_MAIN(PreferencesDialogTest)
#include "PreferencesDialogTest.moc"
