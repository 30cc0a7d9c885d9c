// MainWindow: the DSP menu, the transport bar's effects (FX) menu, the four
// stage dialogs and the storing of the chain's settings after each change.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSignalBlocker>
#include <QStatusBar>

#include "audio/widgets/AgcDialog.h"
#include "audio/DspChain.h"
#include "audio/widgets/Eq31Dialog.h"
#include "audio/widgets/EqDialog.h"
#include "audio/PlayerEngine.h"
#include "audio/widgets/SonicDialog.h"
#include "library/MediaLibrary.h"
#include "ui/DspSettings.h"
#include "ui/MainWindow.h"

namespace qln {

namespace {

// The 36 pixels of left padding make room for the check box: it starts at 10 and is 14 wide, so it
// ends at 24 and leaves 12 before the text.
const char* const kFxMenuStyle =
    "QMenu { background: #1E2538; border: 1px solid #3A4560; color: #D8CCB8; font-size: 12px; padding: 4px; }"
    "QMenu::item { padding: 5px 24px 5px 36px; }"
    "QMenu::item:selected { background: #2E3A58; color: #F0E8D0; }"
    "QMenu::item:checked { color: #C8A830; }"
    "QMenu::separator { height: 1px; background: #3A4560; margin: 3px 0; }"
    "QMenu::indicator { width: 14px; height: 14px; left: 10px; }"
    "QMenu::indicator:unchecked { border: 1px solid #5A6480; border-radius: 2px; }"
    "QMenu::indicator:checked { background: #C8A830; border: 1px solid #D8B840; border-radius: 2px; }";

}  // namespace

// Null without an engine, so each caller checks the result. It is looked up at every use instead
// of being kept in a member.
DspChain* MainWindow::dspChain() const {
    return engine_ ? engine_->dspChain() : nullptr;
}

// These entries only open dialogs; switching stages on and off is left to the FX menu. The
// handlers look up the chain when triggered, so the menu can be built before there is an engine.
void MainWindow::buildDspMenu() {
    QMenu* dsp = menu(Menu::Dsp);
    QAction* eq = dsp->addAction(QStringLiteral("10-Band &EQ..."));
    eq->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(eq, &QAction::triggered, this, &MainWindow::onEqDialog);
    QAction* eq31 = dsp->addAction(QStringLiteral("31-Band &Graphic EQ..."));
    eq31->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    connect(eq31, &QAction::triggered, this, &MainWindow::onEq31Dialog);
    dsp->addSeparator();
    QAction* agc = dsp->addAction(QStringLiteral("&AGC / Compressor..."));
    agc->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    connect(agc, &QAction::triggered, this, &MainWindow::onAgcDialog);
    QAction* sonic = dsp->addAction(QStringLiteral("&Sonic Enhancer..."));
    sonic->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(sonic, &QAction::triggered, this, &MainWindow::onSonicDialog);
}

// Stores the whole chain as it stands, not just the changed stage, so a change must reach the
// chain before this is called. Without a library or a chain nothing is stored.
void MainWindow::saveDspSettings() {
    DspChain* chain = dspChain();
    if (!library_ || !chain) return;
    DspSettings::save(*library_, *chain);
}

// The menu is built anew each time it opens, so its marks start from the chain's present state.
// global_pos is in screen coordinates.
void MainWindow::onFxMenu(const QPoint& global_pos) {
    DspChain* chain = dspChain();
    if (!chain) return;
    QMenu menu(this);
    menu.setStyleSheet(QString::fromLatin1(kFxMenuStyle));

    auto toggle = [&menu](const QString& text, bool checked) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        // The mark is set before any toggled handler is connected, so building the menu neither
        // changes the chain nor saves.
        a->setChecked(checked);
        return a;
    };
    QAction* eq10 = toggle(QStringLiteral("10-Band Parametric EQ"), chain->eq10().enabled());
    connect(menu.addAction(QStringLiteral("    Configure 10-Band EQ…")), &QAction::triggered, this,
            &MainWindow::onEqDialog);
    menu.addSeparator();
    QAction* eq31 = toggle(QStringLiteral("31-Band Graphic EQ"), chain->eq31().enabled());
    connect(menu.addAction(QStringLiteral("    Configure 31-Band EQ…")), &QAction::triggered, this,
            &MainWindow::onEq31Dialog);
    menu.addSeparator();
    QAction* agc = toggle(QStringLiteral("AGC / Compressor"), chain->agc().config().enabled);
    connect(menu.addAction(QStringLiteral("    Configure AGC…")), &QAction::triggered, this, &MainWindow::onAgcDialog);
    menu.addSeparator();
    QAction* sonic = toggle(QStringLiteral("Sonic Enhancer"), chain->sonic().config().enabled);
    connect(menu.addAction(QStringLiteral("    Configure Sonic Enhancer…")), &QAction::triggered, this,
            &MainWindow::onSonicDialog);

    // Only one equaliser runs: switching one on switches the other off in
    // the chain, and the other entry's mark follows it.
    auto syncEqMarks = [chain, eq10, eq31] {
        // Unblocked, setChecked would emit toggled and re-enter the handlers: enabling the 31-band
        // EQ while the 10-band one is on would run the 10-band handler too, with a second save and
        // its own message.
        const QSignalBlocker b10(eq10), b31(eq31);
        eq10->setChecked(chain->eq10().enabled());
        eq31->setChecked(chain->eq31().enabled());
    };
    connect(eq10, &QAction::toggled, this, [this, chain, syncEqMarks](bool on) {
        // The chain changes first, the marks are then read back from it, and only after that is
        // the result saved.
        chain->eq10().setEnabled(on);
        syncEqMarks();
        saveDspSettings();
        statusBar()->showMessage(on ? QStringLiteral("10-Band EQ enabled") : QStringLiteral("10-Band EQ bypassed"),
                                 2000);
    });
    connect(eq31, &QAction::toggled, this, [this, chain, syncEqMarks](bool on) {
        chain->eq31().setEnabled(on);
        syncEqMarks();
        saveDspSettings();
        statusBar()->showMessage(on ? QStringLiteral("31-Band EQ enabled") : QStringLiteral("31-Band EQ bypassed"),
                                 2000);
    });
    connect(agc, &QAction::toggled, this, [this, chain](bool on) {
        chain->agc().setEnabled(on);
        saveDspSettings();
        statusBar()->showMessage(on ? QStringLiteral("AGC enabled") : QStringLiteral("AGC bypassed"), 2000);
    });
    // Connected after the mark was set, like the others. Sonic has a handler of its own because it
    // is switched by configuring the stage anew.
    connect(sonic, &QAction::toggled, this, &MainWindow::setSonicEnabled);

    // Blocks until the menu closes. The menu and its actions are destroyed on return and their
    // connections with them, so the pointers captured above are not used later.
    menu.exec(global_pos);
}

void MainWindow::setSonicEnabled(bool on) {
    DspChain* chain = dspChain();
    if (!chain) return;
    // Works on a copy of the full configuration, so all settings except enabled are handed back
    // unchanged, along with the chain's current sample rate.
    SonicConfig cfg = chain->sonic().config();
    cfg.enabled = on;
    chain->sonic().configure(cfg, chain->sampleRate());
    saveDspSettings();
    statusBar()->showMessage(on ? QStringLiteral("Sonic Enhancer enabled") : QStringLiteral("Sonic Enhancer bypassed"),
                             2000);
}

// The dialogs hand their settings to the stage only on Apply; closing one
// without it leaves both the stage and the stored rows as they were, so
// only the applied handler stores.
template <typename Dialog, typename... Args>
void MainWindow::runDspDialog(const QString& appliedMessage, Args... args) {
    // Each dialog class must take the window as its last constructor argument and have a
    // configApplied signal. The arguments are passed by value: stage pointers and sample rates.
    Dialog dialog(args..., this);
    connect(&dialog, &Dialog::configApplied, this, [this, appliedMessage] {
        statusBar()->showMessage(appliedMessage, 2000);
        // The save reads the chain, not the dialog, so the dialog has to hand its settings to the
        // stage before it emits configApplied. Applying several times stores each time.
        saveDspSettings();
    });
    // The dialog is a local object, so it must run modally here. The stage it points to has to
    // outlive this call.
    dialog.exec();
}

// Does nothing without a chain. The dialog works directly on the chain's own stage and also gets
// the current sample rate, as the sonic dialog does; the 31-band and AGC dialogs take the stage
// alone.
void MainWindow::onEqDialog() {
    if (DspChain* chain = dspChain())
        runDspDialog<EqDialog>(QStringLiteral("10-Band EQ applied"), &chain->eq10(), chain->sampleRate());
}

void MainWindow::onEq31Dialog() {
    if (DspChain* chain = dspChain()) runDspDialog<Eq31Dialog>(QStringLiteral("31-Band EQ applied"), &chain->eq31());
}

void MainWindow::onAgcDialog() {
    if (DspChain* chain = dspChain()) runDspDialog<AgcDialog>(QStringLiteral("AGC settings applied"), &chain->agc());
}

void MainWindow::onSonicDialog() {
    if (DspChain* chain = dspChain())
        runDspDialog<SonicDialog>(QStringLiteral("Sonic Enhancer applied"), &chain->sonic(), chain->sampleRate());
}

}  // namespace qln
