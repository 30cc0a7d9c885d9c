// The main window's effects (FX) menu, DSP menu and stage dialogs on the real
// engine, library and test device: what each FX entry shows, switches, says
// and stores; that a raised band is heard exactly while its equaliser runs;
// that a dialog closed without Apply changes nothing; nothing without a chain.
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <cmath>
#include <memory>

#include "WindowTestSupport.h"
#include "audio/DspChain.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

// The stored row, or "-" when none was written.
QString row(MainWindow& w, const char* key) {
    return QString::fromStdString(w.findChild<MediaLibrary*>()->getSetting(key, "-"));
}

}  // namespace

class MainWindowDspTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fxMenu_data();
    void fxMenu();
    void nothingWithoutAChain();
    void raisedBandIsHeardWhileItsEqualiserRuns();
    void dialogs_data();
    void dialogs();
    void stagesChangedWhileAFilePlays();

private:
    std::unique_ptr<PlayerEngine> engine_;
};

void MainWindowDspTest::init() {
    freshHome(QString("dsp-") + QTest::currentTestFunction() +
              (QTest::currentDataTag() ? QString("-") + QTest::currentDataTag() : QString()));
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowDspTest::cleanup() {
    engine_.reset();
}

void MainWindowDspTest::fxMenu_data() {
    QTest::addColumn<QString>("on");  // the stage switched on before the menu opens
    QTest::addColumn<QString>("choose");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("eq10Row");
    QTest::addColumn<QString>("eq31Row");
    QTest::addColumn<QString>("agcRow");
    QTest::addColumn<QString>("sonicRow");
    QTest::newRow("AGC off") << "AGC / Compressor"
                             << "AGC / Compressor"
                             << "AGC bypassed"
                             << "0"
                             << "0"
                             << "0"
                             << "0";
    QTest::newRow("AGC on") << ""
                            << "AGC / Compressor"
                            << "AGC enabled"
                            << "0"
                            << "0"
                            << "1"
                            << "0";
    QTest::newRow("EQ10 on") << ""
                             << "10-Band Parametric EQ"
                             << "10-Band EQ enabled"
                             << "1"
                             << "0"
                             << "0"
                             << "0";
    QTest::newRow("EQ10 off") << "10-Band Parametric EQ"
                              << "10-Band Parametric EQ"
                              << "10-Band EQ bypassed"
                              << "0"
                              << "0"
                              << "0"
                              << "0";
    // Only one equaliser runs: the 31-band one takes over from the 10-band.
    QTest::newRow("EQ31 over EQ10") << "10-Band Parametric EQ"
                                    << "31-Band Graphic EQ"
                                    << "31-Band EQ enabled"
                                    << "0"
                                    << "1"
                                    << "0"
                                    << "0";
    QTest::newRow("EQ10 over EQ31") << "31-Band Graphic EQ"
                                    << "10-Band Parametric EQ"
                                    << "10-Band EQ enabled"
                                    << "1"
                                    << "0"
                                    << "0"
                                    << "0";
    QTest::newRow("EQ31 off") << "31-Band Graphic EQ"
                              << "31-Band Graphic EQ"
                              << "31-Band EQ bypassed"
                              << "0"
                              << "0"
                              << "0"
                              << "0";
    QTest::newRow("Sonic on") << ""
                              << "Sonic Enhancer"
                              << "Sonic Enhancer enabled"
                              << "0"
                              << "0"
                              << "0"
                              << "1";
    QTest::newRow("Sonic off") << "Sonic Enhancer"
                               << "Sonic Enhancer"
                               << "Sonic Enhancer bypassed"
                               << "0"
                               << "0"
                               << "0"
                               << "0";
}

void MainWindowDspTest::fxMenu() {
    QFETCH(QString, on);
    QFETCH(QString, choose);
    QFETCH(QString, message);
    QFETCH(QString, eq10Row);
    QFETCH(QString, eq31Row);
    QFETCH(QString, agcRow);
    QFETCH(QString, sonicRow);
    // The window loads the stored stages when it is built; the case's
    // stages come after it.
    MainWindow w(engine_.get());
    DspChain* chain = engine_->dspChain();
    QVERIFY(chain);
    DspConfig cfg = chain->config();
    cfg.eqEnabled = on.contains("EQ");
    cfg.eqMode = on.startsWith("31") ? 1 : 0;
    cfg.agcEnabled = on.startsWith("AGC");
    cfg.sonicEnabled = on.startsWith("Sonic");
    chain->applyConfig(cfg);

    ModalDriver driver(choose);
    w.onFxMenu(QPoint(10, 10));
    QVERIFY(driver.done());
    QCOMPARE(driver.offered(), QStringList({"10-Band Parametric EQ", "    Configure 10-Band EQ…", "31-Band Graphic EQ",
                                            "    Configure 31-Band EQ…", "AGC / Compressor", "    Configure AGC…",
                                            "Sonic Enhancer", "    Configure Sonic Enhancer…"}));
    QCOMPARE(driver.checked(), on.isEmpty() ? QStringList() : QStringList({on}));
    QCOMPARE(w.statusBar()->currentMessage(), message);

    QCOMPARE(row(w, "dsp/eq10/enabled"), eq10Row);
    QCOMPARE(row(w, "dsp/eq31/enabled"), eq31Row);
    QCOMPARE(row(w, "dsp/agc/enabled"), agcRow);
    QCOMPARE(row(w, "dsp/sonic/enabled"), sonicRow);
    // The rows say what the chain runs.
    QCOMPARE(chain->eq10().enabled(), eq10Row == "1");
    QCOMPARE(chain->eq31().enabled(), eq31Row == "1");
    if (eq10Row == "1" || eq31Row == "1") QCOMPARE(chain->eqMode(), eq31Row == "1" ? 1 : 0);
    QCOMPARE(chain->agc().config().enabled, agcRow == "1");
    QCOMPARE(chain->sonic().config().enabled, sonicRow == "1");
}

void MainWindowDspTest::nothingWithoutAChain() {
    MainWindow w(nullptr);
    const QString ready = w.statusBar()->currentMessage();
    {
        ModalDriver driver("AGC / Compressor");
        w.onFxMenu(QPoint(10, 10));
        QCoreApplication::processEvents();
        QVERIFY(!driver.done());
    }
    for (const char* text :
         {"10-Band &EQ...", "31-Band &Graphic EQ...", "&AGC / Compressor...", "&Sonic Enhancer..."}) {
        ModalDriver driver([](QDialog* d) { d->reject(); });
        QAction* a = entry(menuTitled(w, "&DSP"), text);
        QVERIFY2(a, text);
        a->trigger();
        QCoreApplication::processEvents();
        QVERIFY2(!driver.done(), text);
    }
    QCOMPARE(w.statusBar()->currentMessage(), ready);
}

void MainWindowDspTest::raisedBandIsHeardWhileItsEqualiserRuns() {
    MainWindow w(engine_.get());  // loads the stored stages first
    DspChain* chain = engine_->dspChain();
    QVERIFY(chain);
    const EqBand band = [&] {
        EqBand b = chain->eq10().bands()[5];
        b.type = 1;
        b.gain_db = 12.0f;
        b.enabled = true;
        return b;
    }();
    chain->eq10().setBand(5, band);

    AudioSpec spec;
    spec.fileName = "band.wav";
    spec.frequency = band.freq_hz;
    spec.amplitude = 0.1;
    spec.seconds = 0.5;
    const QString tone = Fixtures::generate(TestEnvironment::makeDir("window-dsp"), spec);
    QVERIFY(!tone.isEmpty());

    // The level heard for the tone, the edges (filter settling) left out.
    auto playedRms = [&]() -> double {
        const qint64 mark = AlsaCapture::mark();
        QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
        if (!engine_->playFile(tone)) return -1;
        if (!waitForTrackEnd(*engine_, ends, 1, 10000)) return -2;
        const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
        const int frames = int(heard.size() / 2);
        return analyseTone(heard.mid(frames / 4 * 2, frames / 2 * 2), 2, 44100).rms;
    };
    auto choose = [&](const QString& text) {
        ModalDriver driver(text);
        w.onFxMenu(QPoint(10, 10));
        return driver.done();
    };

    const double off = playedRms();
    QVERIFY2(off > 0.01, qPrintable(QString::number(off)));
    QVERIFY(choose("10-Band Parametric EQ"));
    const double eq10 = playedRms();
    // The 31-band one takes over: flat, and the raised band no longer runs.
    QVERIFY(choose("31-Band Graphic EQ"));
    const double eq31 = playedRms();
    QVERIFY(choose("31-Band Graphic EQ"));
    const double bypassed = playedRms();

    const double gainDb = 20 * std::log10(eq10 / off);
    QVERIFY2(std::abs(gainDb - 12.0) < 0.5, qPrintable(QString("%1 dB").arg(gainDb)));
    QVERIFY2(std::abs(20 * std::log10(eq31 / off)) < 0.5, qPrintable(QString::number(eq31 / off)));
    QVERIFY2(std::abs(20 * std::log10(bypassed / off)) < 0.1, qPrintable(QString::number(bypassed / off)));
}

void MainWindowDspTest::dialogs_data() {
    QTest::addColumn<QString>("menuEntry");
    QTest::addColumn<QString>("fxEntry");
    QTest::addColumn<QString>("message");
    QTest::newRow("EQ10") << "10-Band &EQ..."
                          << "    Configure 10-Band EQ…"
                          << "10-Band EQ applied";
    QTest::newRow("EQ31") << "31-Band &Graphic EQ..."
                          << "    Configure 31-Band EQ…"
                          << "31-Band EQ applied";
    QTest::newRow("AGC") << "&AGC / Compressor..."
                         << "    Configure AGC…"
                         << "AGC settings applied";
    QTest::newRow("Sonic") << "&Sonic Enhancer..."
                           << "    Configure Sonic Enhancer…"
                           << "Sonic Enhancer applied";
}

// Moves every slider of the dialog to its far end, as a user trying things.
static void moveSliders(QDialog* d) {
    for (QSlider* s : d->findChildren<QSlider*>())
        s->setValue(s->value() == s->maximum() ? s->minimum() : s->maximum());
}

void MainWindowDspTest::dialogs() {
    QFETCH(QString, menuEntry);
    QFETCH(QString, fxEntry);
    QFETCH(QString, message);
    DspChain* chain = engine_->dspChain();
    MainWindow w(engine_.get());
    auto* library = w.findChild<MediaLibrary*>();
    const DspConfig before = chain->config();
    const auto eq10Before = chain->eq10().bands();
    const float eq31Before = chain->eq31().gain(0, 15);
    const AgcConfig agcBefore = chain->agc().config();
    const SonicConfig sonicBefore = chain->sonic().config();
    const QString ready = w.statusBar()->currentMessage();

    // Closed without Apply, from the DSP menu and from the FX menu: neither
    // a stage nor a row changes.
    {
        ModalDriver driver([](QDialog* d) {
            moveSliders(d);
            d->reject();
        });
        entry(menuTitled(w, "&DSP"), menuEntry)->trigger();
        QVERIFY(driver.done());
    }
    {
        ModalDriver dialog([](QDialog* d) {
            moveSliders(d);
            d->close();
        });
        ModalDriver menu(fxEntry);
        w.onFxMenu(QPoint(10, 10));
        QVERIFY(menu.done());
        QVERIFY(waitUntil([&] { return dialog.done(); }));
    }
    QCOMPARE(chain->eq10().bands(), eq10Before);
    QCOMPARE(chain->eq31().gain(0, 15), eq31Before);
    QCOMPARE(chain->agc().config().thresholdDb, agcBefore.thresholdDb);
    QCOMPARE(chain->sonic().config().process, sonicBefore.process);
    QCOMPARE(chain->config().eqEnabled, before.eqEnabled);
    QCOMPARE(library->getSetting("dsp/eq10/enabled", "-"), std::string("-"));
    QCOMPARE(library->getSetting("dsp/agc/enabled", "-"), std::string("-"));
    QCOMPARE(w.statusBar()->currentMessage(), ready);

    // Applied: the message, and the rows written.
    {
        ModalDriver driver([](QDialog* d) {
            moveSliders(d);
            QVERIFY(QMetaObject::invokeMethod(d, "onApply"));
            d->reject();
        });
        entry(menuTitled(w, "&DSP"), menuEntry)->trigger();
        QVERIFY(driver.done());
    }
    QCOMPARE(w.statusBar()->currentMessage(), message);
    QVERIFY(library->getSetting("dsp/eq10/enabled", "-") != "-");
    QVERIFY(library->getSetting("dsp/agc/enabled", "-") != "-");
}

// Every stage switched and applied from the window over and over while the
// audio thread runs the chain: the thread sanitizer run watches the hand-over.
void MainWindowDspTest::stagesChangedWhileAFilePlays() {
    MainWindow w(engine_.get());
    AudioSpec spec;
    spec.fileName = "toggles.wav";
    spec.seconds = 20.0;
    spec.amplitude = 0.3;
    const QString tone = Fixtures::generate(TestEnvironment::makeDir("window-dsp-toggles"), spec);
    QVERIFY(!tone.isEmpty());
    const QStringList switches = {"10-Band Parametric EQ", "31-Band Graphic EQ", "AGC / Compressor", "Sonic Enhancer"};
    const QStringList dialogs = {"10-Band &EQ...", "31-Band &Graphic EQ...", "&AGC / Compressor...",
                                 "&Sonic Enhancer..."};
    int duringPlay = 0;
    for (int round = 0; round < 40; ++round) {
        // The test device takes sound faster than real time: start again
        // whenever it has taken the whole file.
        if (engine_->state() != PlayerState::Playing) QVERIFY(engine_->playFile(tone));
        if (round % 5 == 4) {
            ModalDriver driver([](QDialog* d) {
                moveSliders(d);
                QVERIFY(QMetaObject::invokeMethod(d, "onApply"));
                d->reject();
            });
            entry(menuTitled(w, "&DSP"), dialogs[(round / 5) % 4])->trigger();
            QVERIFY(driver.done());
        } else {
            ModalDriver driver(switches[round % 4]);
            w.onFxMenu(QPoint(10, 10));
            QVERIFY(driver.done());
        }
        if (engine_->state() == PlayerState::Playing) ++duringPlay;
    }
    QVERIFY2(duringPlay >= 30, qPrintable(QString::number(duringPlay)));
    engine_->stop();
}

QLN_TEST_MAIN(MainWindowDspTest)
#include "MainWindowDspTest.moc"
