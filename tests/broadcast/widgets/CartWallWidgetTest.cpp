// The cart wall widget on a real wall with generated files: keys on an
// active window, the slot menu per state and its edits, the status line,
// drops onto slots, and a hidden wall that keeps playing its playlist carts.
// Fires through the widget open the wall's real output on the test device;
// each case builds its own wall and drops it at once, since the unpaced
// device runs as fast as it can while the stream is open. Playing positions
// are set by driving the wall's callback by hand on carts started without a
// stream.
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <memory>

#include "audio/PlayerEngine.h"
#include "broadcast/widgets/CartSlotWidget.h"
#include "broadcast/CartWall.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The window's wall and widget, in a host window with a second focusable
// widget and the window's own Escape action (it stops the programme).
struct Rig {
    // Four banks of eight slots at 44100 Hz in stereo, so indexes run from 0 to 31. Index 10 is
    // bank 10 / 8 = 1 (B) and position 10 % 8 = 2, shown to the user as slot 3.
    Rig() : wall(std::make_unique<CartWall>(4, 8, 44100, 2)) {
        auto* layout = new QVBoxLayout(&host);
        elsewhere = new QLineEdit(&host);
        widget = new CartWallWidget(wall.get(), &host);
        layout->addWidget(elsewhere);
        layout->addWidget(widget);
        programmeStop = new QAction("Stop", &host);
        programmeStop->setShortcut(Qt::Key_Escape);
        // Adding the action to the host makes Escape a shortcut for the whole window. It therefore
        // competes with the wall's own Escape whenever focus is inside the wall.
        host.addAction(programmeStop);
        QObject::connect(programmeStop, &QAction::triggered, [this] { ++programmeStops; });
        host.resize(900, 200);
    }
    // Shortcuts and keyboard focus need an active window, not just a visible one, so cases that
    // send keys check this result first.
    bool showActive() {
        host.show();
        host.activateWindow();
        return QTest::qWaitForWindowActive(&host);
    }

    CartButton* cart(int index) const { return wall->cartAt(index); }
    CartSlotWidget* slot(int index) const { return widget->slotButton(index); }

    // Declared before the host so that it is destroyed after it: the child widget, which holds a
    // plain pointer to the wall, goes first. wallGoingFirst() reverses this deliberately by
    // resetting the pointer.
    std::unique_ptr<CartWall> wall;
    QWidget host;
    QLineEdit* elsewhere = nullptr;
    CartWallWidget* widget = nullptr;
    QAction* programmeStop = nullptr;
    int programmeStops = 0;
};

// Loading is asynchronous, so the spy is attached before the load starts and no signal can slip
// by. The signal's second argument tells whether decoding worked. The spy counts loads of any
// slot, so call this only while no other load is running, or the result may belong to the wrong
// cart.
bool loadAndWait(CartWall& wall, int index, const QString& path) {
    QSignalSpy loaded(&wall, &CartWall::cartLoaded);
    if (!wall.loadCart(index, path.toStdString())) return false;
    return waitForCount(loaded, 1, 30000) && loaded.last().at(1).toBool();
}

// Opens the slot's menu as a right click does; a ModalDriver answers it.
void openMenu(Rig& rig, int index) {
    // The event goes straight to the slot, with the same point in slot and screen coordinates.
    // Callers that expect a menu create their ModalDriver first, because the menu has been
    // answered by the time this returns.
    CartSlotWidget* slot = rig.slot(index);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), slot->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(slot, &event);
}

// A failed QVERIFY here returns from this helper only. The test is marked as failed, but the
// calling case carries on with its next line.
void chooseFromMenu(Rig& rig, int index, const QStringList& path) {
    ModalDriver driver(path);
    openMenu(rig, index);
    QVERIFY(driver.done());
}

// Plays the cart (started without a stream) forward by `frames` frames.
void playFrames(CartWall& wall, uint64_t frames) {
    // The buffer holds one block of stereo samples, two floats per frame, while the callback is
    // given a count of frames. Longer runs are cut into blocks of at most kMixFrames with a
    // shorter last one, so the buffer is never overrun. The mixed sound is thrown away; only the
    // cart's position matters.
    std::vector<float> block(size_t(CartWall::kMixFrames) * 2);
    while (frames > 0) {
        const size_t n = size_t(std::min<uint64_t>(frames, CartWall::kMixFrames));
        wall.audioCallback(block.data(), n);
        frames -= n;
    }
}

// How drops() builds its mime data: local file URLs, URLs parsed from text, or plain text without
// any URL.
enum DropKind { Files, WebUrl, PlainText };

// As in a real drag, the drop is sent only if the enter was accepted. True means just that the
// slot took the offer: a web URL gives true although nothing loads from it.
bool dragOnto(CartSlotWidget* slot, QMimeData* data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slot, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slot, &drop);
    return true;
}

}  // namespace

// Drives the widget and its wall together through Rig, with a fresh pair in each case that needs
// them. Most steps take the same route: load a cart and wait for cartLoaded, act through a key,
// click, menu or drop, then compare the cart's state with what its button and the status line
// show. User prompts are answered by ScriptedPrompts and menus by ModalDriver, both prepared
// before the action that opens them. The audio files are made once and shared, so cases must not
// alter them.
class CartWallWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatTime_data();
    void formatTime();
    void keysAndPresses_data();
    void keysAndPresses();
    void emptySlotAsksForAFile();
    void menuPerState_data();
    void menuPerState();
    void editsFromTheMenu();
    void volumeSurvivesOpenAndOk();
    void copyToSlot();
    void clearEmptiesTheSlot();
    void menuSignals();
    void statusLine();
    void timesAndBarWhilePlaying();
    void drops_data();
    void drops();
    void hiddenWallKeepsPlaylistsGoing();
    void wallGoingFirst();

private:
    // Held by the test object rather than by a case, so it outlives each Rig and its wall.
    std::unique_ptr<PlayerEngine> engine_;
    QString dir_;
    QString tone_, longCart_, intro_;
};

// Runs before any case and before the _data functions, which is why drops_data() can copy tone_.
// If a check fails here, Qt Test skips the remaining cases.
void CartWallWidgetTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    engine_ = std::make_unique<PlayerEngine>();  // initialises PortAudio, as in the program
    dir_ = TestEnvironment::makeDir("cart-widget");
    AudioSpec spec;
    spec.fileName = "jingle.wav";
    spec.seconds = 0.3;
    tone_ = Fixtures::generate(dir_, spec);
    // The spec is reused and keeps what was set before, so this file is also 0.3 s long. The long
    // cart comes last because its rate and channel count would otherwise carry over to the others.
    spec.fileName = "01. Intro.mp3";
    intro_ = Fixtures::generate(dir_, spec);
    spec.fileName = "bed.wav";
    spec.sampleRate = 8000;
    spec.channels = 1;
    spec.frequency = 0;
    spec.seconds = 125.9;
    longCart_ = Fixtures::generate(dir_, spec);
    QVERIFY(!tone_.isEmpty() && !intro_.isEmpty() && !longCart_.isEmpty());
}

void CartWallWidgetTest::formatTime_data() {
    QTest::addColumn<float>("seconds");
    QTest::addColumn<QString>("text");
    // Seconds are cut, not rounded: 125.9 becomes 2:05, not 2:06. In the next row 125.9 - 60.5 =
    // 65.4 gives 1:05.
    QTest::newRow("125.9 s") << 125.9f << "2:05";
    QTest::newRow("60.5 s into 125.9 s") << 125.9f - 60.5f << "1:05";
    QTest::newRow("3:07") << 187.0f << "3:07";
    QTest::newRow("12:00") << 720.0f << "12:00";
    // 7261 / 60 = 121 with 1 second over.
    QTest::newRow("minutes never roll into hours") << 7261.0f << "121:01";
    QTest::newRow("just under a second") << 0.99f << "0:00";
    QTest::newRow("zero") << 0.0f << "0:00";
    QTest::newRow("negative") << -4.0f << "0:00";
    // NaN compares false with everything, so a plain test for negative values would let it through
    // to the integer conversion.
    QTest::newRow("NaN") << std::nanf("") << "0:00";
    QTest::newRow("infinite") << INFINITY << "0:00";
}

void CartWallWidgetTest::formatTime() {
    QFETCH(float, seconds);
    QFETCH(QString, text);
    QCOMPARE(CartWallWidget::formatTime(seconds), text);
}

void CartWallWidgetTest::keysAndPresses_data() {
    QTest::addColumn<bool>("focusInWall");
    QTest::addColumn<QString>("playingBefore");        // slots fired first, e.g. "2,10"
    QTest::addColumn<QList<QKeyCombination>>("keys");  // Key_unknown: a click on slot 10's button
    QTest::addColumn<int>("slot10");
    QTest::addColumn<int>("slot2");
    QTest::addColumn<int>("programmeStops");
    using K = QList<QKeyCombination>;
    const int loaded = CartButton::Loaded, playing = CartButton::Playing, cued = CartButton::Cued;
    // Bank B is showing, so F3 means 1 * 8 + 2 = 10. Slot 2 is the third slot of bank A; it is
    // loaded too, and would be the one playing if the key ignored the current bank.
    QTest::newRow("F3 on bank B fires index 10") << false << "" << K{Qt::Key_F3} << playing << loaded << 0;
    QTest::newRow("a second F3 stops it") << false << "" << K{Qt::Key_F3, Qt::Key_F3} << loaded << loaded << 0;
    QTest::newRow("a third fires it again")
        << true << "" << K{Qt::Key_F3, Qt::Key_F3, Qt::Key_F3} << playing << loaded << 0;
    QTest::newRow("Shift+F3 cues") << false << "" << K{Qt::SHIFT | Qt::Key_F3} << cued << loaded << 0;
    QTest::newRow("Shift+F3 silences a playing cart")
        << false << "10" << K{Qt::SHIFT | Qt::Key_F3} << cued << loaded << 0;
    QTest::newRow("a click fires, a second stops")
        << false << "" << K{Qt::Key_unknown, Qt::Key_unknown} << loaded << loaded << 0;
    QTest::newRow("a click fires") << false << "" << K{Qt::Key_unknown} << playing << loaded << 0;
    // Both Escape rows start with the same two carts playing and differ only in where the focus
    // is. The programme's counter shows which of the two handlers took the key.
    QTest::newRow("Escape in the wall stops all, not the programme")
        << true << "2,10" << K{Qt::Key_Escape} << loaded << loaded << 0;
    QTest::newRow("Escape elsewhere stops the programme, not the carts")
        << false << "2,10" << K{Qt::Key_Escape} << playing << playing << 1;
}

void CartWallWidgetTest::keysAndPresses() {
    QFETCH(bool, focusInWall);
    QFETCH(QString, playingBefore);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, slot10);
    QFETCH(int, slot2);
    QFETCH(int, programmeStops);
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 10, tone_));
    QVERIFY(loadAndWait(*rig.wall, 2, tone_));
    rig.cart(10)->loop = true;  // keeps playing on the unpaced device
    rig.cart(2)->loop = true;
    QVERIFY(rig.showActive());
    rig.widget->bankTabs()->setCurrentIndex(1);
    // SkipEmptyParts matters for rows that fire nothing: splitting an empty string would otherwise
    // give one empty part, toInt() would turn it into 0, and slot 0 would be fired.
    for (const QString& index : playingBefore.split(',', Qt::SkipEmptyParts)) rig.wall->fire(index.toInt());
    // The cast gives both branches one type; the two widget classes are unrelated except through
    // QWidget.
    QWidget* focus = focusInWall ? static_cast<QWidget*>(rig.widget) : rig.elsewhere;
    focus->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&rig.host));
    // Keys are sent to this widget, so the row is meaningful only if it really has the focus.
    QCOMPARE(QApplication::focusWidget(), focus);

    for (const QKeyCombination key : keys) {
        if (key.key() == Qt::Key_unknown)
            QTest::mouseClick(rig.slot(10), Qt::LeftButton);
        else
            QTest::keyClick(focus, key.key(), key.keyboardModifiers());
    }
    // Read without waiting for anything: pressing a key or button must have changed the cart by
    // the time the call returns.
    QCOMPARE(int(rig.cart(10)->state()), slot10);
    QCOMPARE(int(rig.cart(2)->state()), slot2);
    QCOMPARE(rig.programmeStops, programmeStops);
    // Every change reached the button at once.
    QCOMPARE(rig.slot(10)->state, slot10);
}

void CartWallWidgetTest::emptySlotAsksForAFile() {
    Rig rig;
    ScriptedPrompts prompts;
    QVERIFY(rig.showActive());
    rig.widget->bankTabs()->setCurrentIndex(1);
    // Attached before the first load, so its count runs through the whole case: 1 after slot 10, 2
    // after slot 3.
    QSignalSpy loaded(rig.wall.get(), &CartWall::cartLoaded);
    // The answer has to be queued before the key is sent, since the prompt is opened and answered
    // while the key is handled.
    prompts.cancel();
    QTest::keyClick(rig.elsewhere, Qt::Key_F3);
    QCOMPARE(prompts.kinds(), QStringList{"openModeless"});
    // Titles count from 1, so index 10 asks for cart 11.
    QCOMPARE(prompts.calls()[0].title, "Load Cart 11");
    QCOMPARE(prompts.calls()[0].text, CartWallWidget::audioFileFilter());
    QCOMPARE(rig.cart(10)->state(), CartButton::Empty);

    // The choice loads into that slot; the next press fires it.
    prompts.answer(tone_);
    QTest::mouseClick(rig.slot(10), Qt::LeftButton);
    QCOMPARE(prompts.calls().size(), 2);
    QCOMPARE(prompts.calls()[1].title, "Load Cart 11");
    // Checked before waiting: the button has to show that it is loading as soon as a file is
    // chosen.
    QCOMPARE(rig.slot(10)->state, int(CartSlotWidget::Loading));
    QVERIFY(waitForCount(loaded, 1, 30000));
    QCOMPARE(QString::fromStdString(rig.cart(10)->filePath), tone_);
    QCOMPARE(rig.slot(10)->label, "jingle");
    QCOMPARE(rig.slot(10)->state, int(CartSlotWidget::Loaded));
    // Pressing a slot while its file is decoding asks nothing and does nothing.
    prompts.clear();
    // The long file is used and cartLoaded is not awaited, so F4, which is index 3 on bank A,
    // arrives while the load is still pending.
    QVERIFY(rig.wall->loadCart(3, longCart_.toStdString()));
    rig.widget->bankTabs()->setCurrentIndex(0);
    QTest::keyClick(rig.elsewhere, Qt::Key_F4);
    QVERIFY(prompts.calls().isEmpty());
    // Lets the pending load finish before the rig is taken down.
    QVERIFY(waitForCount(loaded, 2, 30000));
}

void CartWallWidgetTest::menuPerState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("checked");
    // Only a playing cart can be stopped and only a cart that is not playing can be fired, so one
    // of the two entries is greyed out in each row.
    QTest::newRow("loaded") << int(CartButton::Loaded) << QStringList{"Stop"} << QStringList{};
    QTest::newRow("cued, looping") << int(CartButton::Cued) << QStringList{"Stop"}
                                   << QStringList{"Loop (bed/background)"};
    QTest::newRow("playing") << int(CartButton::Playing) << QStringList{"Fire"} << QStringList{};
}

void CartWallWidgetTest::menuPerState() {
    QFETCH(int, state);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, checked);
    Rig rig;
    // An empty slot offers only the load.
    {
        ModalDriver menu(QStringList{""});
        openMenu(rig, 10);
        QVERIFY(menu.done());
        QCOMPARE(menu.offered(), QStringList{"Load Audio File..."});
    }
    QVERIFY(loadAndWait(*rig.wall, 10, tone_));
    rig.cart(10)->color = 6;
    rig.cart(10)->loop = checked.contains("Loop (bed/background)");
    if (state == CartButton::Playing) rig.cart(10)->fire();  // no stream needed to be shown playing
    if (state == CartButton::Cued) rig.wall->cue(10);
    // Confirms the setup before the menu is opened, so a cart that never reached the wanted state
    // is not reported as a menu error.
    QCOMPARE(int(rig.cart(10)->state()), state);

    ModalDriver colours(QStringList{"Cart Type / Color", ""});
    openMenu(rig, 10);
    QVERIFY(colours.done());
    const QStringList entries{"Load Audio File...",
                              "Fire",
                              "Cue",
                              "Stop",
                              "Loop (bed/background)",
                              "Rename...",
                              "Set Volume...",
                              "Cart Type / Color",
                              "🕐  Schedule This Cart...",
                              "🎵  Add to Playlist Queue",
                              "✂  Set Cue Point (seconds)...",
                              "📋  Copy to Slot...",
                              "🔄  Load Playlist Cycling...",
                              "🗑  Clear Cart"};
    QCOMPARE(colours.offered(), entries);
    // The first recorded menu is the slot's own, the second the submenu opened from it.
    QCOMPARE(colours.menus()[0].disabled, disabled);
    QCOMPARE(colours.menus()[0].checked, checked);
    QCOMPARE(colours.menus()[1].entries, CartWallWidget::cartColorNames());
    QCOMPARE(colours.menus()[1].checked, QStringList{"Yellow (Station ID)"});

    ModalDriver copy(QStringList{"📋  Copy to Slot...", ""});
    openMenu(rig, 10);
    QVERIFY(copy.done());
    const QStringList targets = copy.menus()[1].entries;
    // 32 slots less the source itself. Leaving out index 10 shifts the rest down by one:
    // targets[9] is still index 9, Bank B slot 2, but targets[10] is index 11, Bank B slot 4.
    QCOMPARE(targets.size(), 31);
    QVERIFY(!targets.contains("Bank B — Slot 3"));
    QCOMPARE(targets.first(), "Bank A — Slot 1");
    QCOMPARE(targets[9], "Bank B — Slot 2");
    QCOMPARE(targets[10], "Bank B — Slot 4");
    QCOMPARE(targets.last(), "Bank D — Slot 8");
    rig.wall->stopAll();
}

void CartWallWidgetTest::editsFromTheMenu() {
    Rig rig;
    ScriptedPrompts prompts;
    QVERIFY(loadAndWait(*rig.wall, 5, tone_));
    CartButton* cart = rig.cart(5);
    CartSlotWidget* slot = rig.slot(5);

    prompts.answer(QString("Top of the Hour"));
    chooseFromMenu(rig, 5, {"Rename..."});
    QCOMPARE(prompts.calls().last().title, "Rename Cart");
    QCOMPARE(prompts.calls().last().text, "Display label:");
    QCOMPARE(cart->label, std::string("Top of the Hour"));
    QCOMPARE(slot->label, "Top of the Hour");
    // A cancelled prompt must leave the value alone, which is different from confirming an empty
    // one as tried next.
    prompts.cancel();
    chooseFromMenu(rig, 5, {"Rename..."});
    QCOMPARE(slot->label, "Top of the Hour");
    prompts.answer(QString());  // an empty name is allowed: the slot shows none
    chooseFromMenu(rig, 5, {"Rename..."});
    QVERIFY(cart->label.empty());
    QVERIFY(slot->label.isEmpty());
    QCOMPARE(slot->state, int(CartSlotWidget::Loaded));

    prompts.answer(40);
    chooseFromMenu(rig, 5, {"Set Volume..."});
    QCOMPARE(prompts.calls().last().title, "Cart Volume");
    QCOMPARE(prompts.calls().last().text, "Volume (0–100%):");
    // The prompt works in whole percent and the cart in a fraction: 40 becomes 0.4.
    QCOMPARE(cart->volume.load(), 0.4f);
    prompts.cancel();
    chooseFromMenu(rig, 5, {"Set Volume..."});
    QCOMPARE(cart->volume.load(), 0.4f);

    chooseFromMenu(rig, 5, {"Cart Type / Color", "Red (PSA/News)"});
    QCOMPARE(cart->color, 4);
    QCOMPARE(slot->color, QColor(0xC6, 0x28, 0x28));
    cart->color = 12;  // out of the palette: taken modulo 8
    // Writing to the cart directly tells the widget nothing, so it is notified by hand. 12 % 8 =
    // 4, which is red again.
    rig.widget->onCartStateChanged(5);
    QCOMPARE(slot->color, CartWallWidget::cartPalette()[4]);

    chooseFromMenu(rig, 5, {"Loop (bed/background)"});
    QVERIFY(cart->loop.load());
    QVERIFY(slot->loop);
    chooseFromMenu(rig, 5, {"Loop (bed/background)"});
    QVERIFY(!cart->loop.load());

    prompts.answer(0.25);
    chooseFromMenu(rig, 5, {"✂  Set Cue Point (seconds)..."});
    QCOMPARE(prompts.calls().last().title, "Set Cue Point");
    QCOMPARE(prompts.calls().last().text, "Cue point (seconds from start):");
    // The cue point is kept in frames at the wall's rate: 0.25 * 44100 = 11025.
    QCOMPARE(cart->cuePoint(), uint64_t(11025));
    prompts.answer(99.0);  // past the end: kept within the cart
    chooseFromMenu(rig, 5, {"✂  Set Cue Point (seconds)..."});
    // The cart is only 0.3 s long, so 99 s is pulled back to its length, and the negative value
    // below to 0.
    QCOMPARE(cart->cuePoint(), cart->lengthFrames());
    prompts.answer(-1.0);
    chooseFromMenu(rig, 5, {"✂  Set Cue Point (seconds)..."});
    QCOMPARE(cart->cuePoint(), uint64_t(0));

    // Fire, cue and stop from the menu.
    cart->loop = true;
    // Looping was switched on first because the unpaced device could play 0.3 s to its end before
    // the state is compared.
    chooseFromMenu(rig, 5, {"Fire"});
    QCOMPARE(cart->state(), CartButton::Playing);
    chooseFromMenu(rig, 5, {"Stop"});
    QCOMPARE(cart->state(), CartButton::Loaded);
    chooseFromMenu(rig, 5, {"Cue"});
    QCOMPARE(cart->state(), CartButton::Cued);
    QCOMPARE(slot->state, int(CartSlotWidget::Cued));

    // The menu's load is modal and replaces the slot's file.
    prompts.answer(intro_);
    QSignalSpy loaded(rig.wall.get(), &CartWall::cartLoaded);
    chooseFromMenu(rig, 5, {"Load Audio File..."});
    // This prompt is of kind open, while pressing an empty slot uses openModeless.
    QCOMPARE(prompts.calls().last().kind, "open");
    QCOMPARE(prompts.calls().last().title, "Load Cart 6");
    QVERIFY(waitForCount(loaded, 1, 30000));
    QCOMPARE(slot->label, "01. Intro");
}

// Opens the volume prompt and confirms it unchanged for each whole percent. Many hundredths have
// no exact float: 0.29f is stored slightly below 0.29, so cutting 100 times that value in double
// precision would show 28. The real QInputDialog is used here, since the number it displays is
// part of what is checked.
void CartWallWidgetTest::volumeSurvivesOpenAndOk() {
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 0, tone_));
    CartButton* cart = rig.cart(0);
    QList<int> changed;
    for (int percent = 0; percent <= 100; ++percent) {
        cart->volume = float(percent) / 100.0f;
        const float before = cart->volume.load();
        // Stays at -1 if the dialog is not a QInputDialog, so that percentage is reported as
        // changed. The dialog is accepted in either case, which keeps the loop from hanging.
        int shown = -1;
        ModalDriver menu(QString("Set Volume..."));
        ModalDriver ok([&](QDialog* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            if (input) shown = input->intValue();
            dialog->accept();
        });
        openMenu(rig, 0);
        QVERIFY(menu.done() && ok.done());
        // The volumes are compared exactly, because QCOMPARE treats nearly equal floats as equal
        // and would hide a small drift. Collecting the percentages lets one failure list them all.
        if (shown != percent || cart->volume.load() != before) changed << percent;
    }
    QCOMPARE(changed, QList<int>{});
}

void CartWallWidgetTest::copyToSlot() {
    Rig rig;
    const QString gone = QDir(dir_).filePath("gone.wav");
    QVERIFY(QFile::copy(tone_, gone));
    QVERIFY(loadAndWait(*rig.wall, 1, gone));
    // Slot 1 has already decoded the file and stays loaded without it. A copy reads the file again
    // through its path, so it will fail.
    QVERIFY(QFile::remove(gone));
    QVERIFY(loadAndWait(*rig.wall, 10, tone_));
    CartButton* source = rig.cart(10);
    source->label = "News In";
    source->loop = true;
    source->volume = 0.7f;
    source->color = 3;
    // Set to something other than 0 so that the copy's cue point of 0 shows it was not carried
    // over.
    source->setCuePoint(2000);
    // Created after the two source loads, so it counts only the loads started by copying.
    QSignalSpy loaded(rig.wall.get(), &CartWall::cartLoaded);
    chooseFromMenu(rig, 10, {"📋  Copy to Slot...", "Bank D — Slot 8"});
    QVERIFY(waitForCount(loaded, 1, 30000));
    // Bank D slot 8 is 3 * 8 + 7 = 31.
    const CartButton* copy = rig.cart(31);
    QCOMPARE(copy->state(), CartButton::Loaded);
    QCOMPARE(copy->filePath, source->filePath);
    QCOMPARE(copy->label, std::string("News In"));
    QVERIFY(copy->loop.load());
    QCOMPARE(copy->volume.load(), 0.7f);
    QCOMPARE(copy->color, 3);
    QCOMPARE(copy->cuePoint(), uint64_t(0));  // decoded afresh
    QCOMPARE(rig.slot(31)->label, "News In");
    QCOMPARE(rig.slot(31)->color, CartWallWidget::cartPalette()[3]);
    QCOMPARE(rig.widget->statusText(), "Copied to Bank D Slot 8");

    // A copy whose file has gone leaves the target empty and says nothing.
    chooseFromMenu(rig, 1, {"📋  Copy to Slot...", "Bank A — Slot 3"});
    // cartLoaded is also sent when a load fails, which is what makes this wait end.
    QVERIFY(waitForCount(loaded, 2, 30000));
    QCOMPARE(rig.cart(2)->state(), CartButton::Empty);
    QCOMPARE(rig.cart(2)->label, std::string());
    QCOMPARE(rig.widget->statusText(), "Copied to Bank D Slot 8");
}

void CartWallWidgetTest::clearEmptiesTheSlot() {
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 7, tone_));
    CartButton* cart = rig.cart(7);
    // With the loop on, the cart is still playing when it is cleared; clearing has to stop it as
    // well as empty it.
    cart->loop = true;
    cart->color = 2;
    cart->volume = 0.5f;
    rig.wall->fire(7);
    QCOMPARE(cart->state(), CartButton::Playing);
    chooseFromMenu(rig, 7, {"🗑  Clear Cart"});
    QCOMPARE(cart->state(), CartButton::Empty);
    QVERIFY(cart->samples().empty() && cart->filePath.empty() && cart->label.empty() && !cart->loop.load());
    // Colour and volume belong to the slot and survive clearing, unlike the file, label and loop
    // flag.
    QCOMPARE(cart->color, 2);
    QCOMPARE(cart->volume.load(), 0.5f);
    QCOMPARE(rig.slot(7)->state, int(CartSlotWidget::Empty));
    // Nothing left to fire: a press asks for a file instead.
    ScriptedPrompts prompts;
    QTest::mouseClick(rig.slot(7), Qt::LeftButton);
    QCOMPARE(cart->state(), CartButton::Empty);
    QCOMPARE(prompts.kinds(), QStringList{"openModeless"});
    QCOMPARE(rig.widget->statusText(), QString());
}

void CartWallWidgetTest::menuSignals() {
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 12, tone_));
    // Differs from the file name, so the signal below has to carry the cart's current label.
    rig.cart(12)->label = "Weather Bed";
    QSignalSpy schedule(rig.widget, &CartWallWidget::scheduleCartRequested);
    QSignalSpy queue(rig.widget, &CartWallWidget::addCartToPlaylistRequested);
    QSignalSpy playlist(rig.widget, &CartWallWidget::loadPlaylistToSlotRequested);
    chooseFromMenu(rig, 12, {"🕐  Schedule This Cart..."});
    chooseFromMenu(rig, 12, {"🎵  Add to Playlist Queue"});
    chooseFromMenu(rig, 12, {"🔄  Load Playlist Cycling..."});
    QCOMPARE(schedule.count(), 1);
    // Scheduling passes index, path and label, queueing only the path, and playlist cycling only
    // the index. The parentheses keep the commas in the list from being read as macro arguments.
    QCOMPARE(schedule[0], (QList<QVariant>{12, tone_, "Weather Bed"}));
    QCOMPARE(queue.count(), 1);
    QCOMPARE(queue[0][0].toString(), tone_);
    QCOMPARE(playlist.count(), 1);
    QCOMPARE(playlist[0][0].toInt(), 12);
}

void CartWallWidgetTest::statusLine() {
    Rig rig;
    // Between the buttons the wall's own navy shows.
    QVERIFY(rig.showActive());
    const QImage wall = rig.widget->grab().toImage();
    // Two pixels to the left of slot 1, which falls in the gap between it and slot 0.
    const QPoint gap = rig.slot(1)->mapTo(rig.widget, QPoint(-2, 20));
    QCOMPARE(wall.pixelColor(gap).name(), QString("#0f172a"));

    QVERIFY(loadAndWait(*rig.wall, 0, tone_));
    QVERIFY(loadAndWait(*rig.wall, 9, intro_));
    QCOMPARE(rig.widget->statusText(), QString());
    // Both loop so that neither ends by itself and changes the status text between two checks.
    rig.cart(0)->loop = true;
    rig.cart(9)->loop = true;
    rig.wall->fire(0);
    QCOMPARE(rig.widget->statusText(), "Playing: jingle");
    rig.wall->fire(9);
    // With two carts playing, the one just fired is named. When cueing takes slot 9 out, nothing
    // new has started, so the line falls back to a count of what still plays.
    QCOMPARE(rig.widget->statusText(), "Playing: 01. Intro");
    rig.wall->cue(9);
    QCOMPARE(rig.widget->statusText(), "1 cart(s) playing");
    rig.wall->fire(9);
    rig.widget->stopAllControl()->click();
    QCOMPARE(rig.widget->statusText(), QString());
    QCOMPARE(rig.cart(0)->state(), CartButton::Loaded);
    QCOMPARE(rig.cart(9)->state(), CartButton::Loaded);
    // An output that cannot open is said there (the fire changed no cart).
    emit rig.wall->errorOccurred("The cart wall's audio output could not be opened: Device unavailable");
    QCOMPARE(rig.widget->statusText(), "The cart wall's audio output could not be opened: Device unavailable");
}

void CartWallWidgetTest::timesAndBarWhilePlaying() {
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 3, longCart_));
    CartSlotWidget* slot = rig.slot(3);
    // An idle cart shows its whole length, cut to whole seconds.
    QCOMPARE(slot->timeText, "2:05");
    QCOMPARE(slot->progress, 0.0f);
    QVERIFY(rig.showActive());

    // 60.5 s in: 1:05 left, 52 % of the bar, green.
    rig.cart(3)->fire();  // the callback is driven by hand
    // 2668050 frames at the wall's rate. Of 125.9 s this leaves 65.4 s, or about 52 %, just above
    // the half where the bar turns amber.
    playFrames(*rig.wall, uint64_t(60.5 * 44100));
    const bool blink = rig.widget->blinking();
    rig.widget->onRefreshTimer();
    QCOMPARE(slot->state, int(CartSlotWidget::Playing));
    QCOMPARE(slot->timeText, "1:05");
    const QImage image = slot->grab().toImage();
    // Follows the slot's own bar: it starts at x 7 and shrinks with progress. The check allows one
    // pixel because 0.52 is itself a rounded share.
    const int barWidth = int(float(slot->width() - 7) * (1.0f - slot->progress));
    QVERIFY(std::abs(barWidth - int(0.52 * (slot->width() - 7))) <= 1);
    QCOMPARE(image.pixelColor(7 + barWidth - 1, slot->height() - 3).name(), QColor(26, 160, 69).name());
    // The background of a playing slot depends on the blink phase, so the phase read before the
    // tick picks the expected shade.
    QCOMPARE(image.pixelColor(7 + barWidth + 1, slot->height() - 3).name(),
             slot->color.darker(blink ? 160 : 200).name());

    // Every third visible tick flips the blink; the button follows.
    rig.widget->onRefreshTimer();
    rig.widget->onRefreshTimer();
    // Three ticks in a row contain exactly one third tick, however many came before, so the phase
    // must have flipped once.
    QCOMPARE(rig.widget->blinking(), !blink);
    QCOMPARE(slot->blink, !blink);

    // A cart that ends by itself looks idle again after one tick.
    playFrames(*rig.wall, rig.cart(3)->lengthFrames());
    QCOMPARE(rig.cart(3)->state(), CartButton::Loaded);
    rig.widget->onRefreshTimer();
    QCOMPARE(slot->state, int(CartSlotWidget::Loaded));
    QCOMPARE(slot->timeText, "2:05");
}

void CartWallWidgetTest::drops_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("label");   // empty: nothing loads
    QTest::addColumn<QString>("status");  // empty: the status line keeps its text
    // A space in the folder and # with non-ASCII letters in the name: a path passed on as URL text
    // would be cut at the # or arrive percent-encoded.
    const QString odd = QDir(TestEnvironment::makeDir("odd names")).filePath("Morning #1 — Ünïcødé Straße.wav");
    QVERIFY(QFile::copy(tone_, odd));
    const QString second = QDir(dir_).filePath("second.wav");
    QVERIFY(QFile::copy(tone_, second));
    QByteArray noise(8192, '\0');
    // A fixed formula gives the same bytes on every run: 13 first, then 7932 % 251 = 151. The .mp3
    // name means the file cannot be turned away by its extension; decoding has to fail.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    const QString random = Fixtures::writeBytes(dir_, "noise.mp3", noise);
    const QString text = Fixtures::writeBytes(dir_, "notes.txt", "not audio\n");

    QTest::newRow("an audio file") << int(Files) << QStringList{tone_} << "jingle"
                                   << "Loaded: jingle.wav";
    QTest::newRow("spaces, # and non-ASCII letters") << int(Files) << QStringList{odd} << "Morning #1 — Ünïcødé Straße"
                                                     << "Loaded: Morning #1 — Ünïcødé Straße.wav";
    QTest::newRow("two files: the first") << int(Files) << QStringList{second, tone_} << "second"
                                          << "Loaded: second.wav";
    QTest::newRow("a dot inside the name") << int(Files) << QStringList{intro_} << "01. Intro"
                                           << "Loaded: 01. Intro.mp3";
    // A directory arrives as a local file URL like any other, so a load is started and then fails.
    QTest::newRow("a directory") << int(Files) << QStringList{dir_} << ""
                                 << "";
    QTest::newRow("a text file") << int(Files) << QStringList{text} << ""
                                 << "";
    QTest::newRow("random bytes named .mp3") << int(Files) << QStringList{random} << ""
                                             << "";
    QTest::newRow("a web URL") << int(WebUrl) << QStringList{"https://example.com/jingle.mp3"} << ""
                               << "";
    QTest::newRow("plain text") << int(PlainText) << QStringList{tone_} << ""
                                << "";
}

void CartWallWidgetTest::drops() {
    QFETCH(int, kind);
    QFETCH(QStringList, files);
    QFETCH(QString, label);
    QFETCH(QString, status);
    Rig rig;
    // Slot 4 holds a cart already; the status line shows an earlier drop.
    CartSlotWidget* seedSlot = rig.slot(20);
    QMimeData seed;
    seed.setUrls({QUrl::fromLocalFile(intro_)});
    QVERIFY(loadAndWait(*rig.wall, 4, tone_));
    QSignalSpy loaded(rig.wall.get(), &CartWall::cartLoaded);
    QVERIFY(dragOnto(seedSlot, &seed));
    QVERIFY(waitForCount(loaded, 1, 30000));
    const QString before = rig.widget->statusText();
    QCOMPARE(before, "Loaded: 01. Intro.mp3");
    // From here the count covers the tested drop alone.
    loaded.clear();

    QMimeData data;
    if (kind == PlainText) {
        data.setText(files.first());
    } else {
        QList<QUrl> urls;
        // Only fromLocalFile() gives a URL with a local path; the web address is parsed as it
        // stands.
        for (const QString& f : files) urls << (kind == WebUrl ? QUrl(f) : QUrl::fromLocalFile(f));
        data.setUrls(urls);
    }
    const bool accepted = dragOnto(rig.slot(4), &data);
    QCOMPARE(accepted, kind != PlainText);
    // A web URL is accepted by the slot but has no local path, so no load begins and there is no
    // signal to wait for.
    const bool loadStarted = kind == Files;
    if (loadStarted) QVERIFY(waitForCount(loaded, 1, 30000));
    CartButton* cart = rig.cart(4);
    if (!label.isEmpty()) {
        QCOMPARE(cart->state(), CartButton::Loaded);
        QCOMPARE(QString::fromStdString(cart->filePath), files.first());
        QCOMPARE(QString::fromStdString(cart->label), label);
        QCOMPARE(rig.slot(4)->label, label);
        QCOMPARE(rig.widget->statusText(), status);
        return;
    }
    // Failed and ignored drops alike leave the earlier message in place.
    QCOMPARE(rig.widget->statusText(), before);
    if (loadStarted) {
        // The failed load left no audio, so nothing can fire.
        QCOMPARE(cart->state(), CartButton::Empty);
        QCOMPARE(rig.slot(4)->state, int(CartSlotWidget::Empty));
        rig.wall->fire(4);
        QCOMPARE(cart->state(), CartButton::Empty);
        // Firing an empty slot must not open the audio output. Nothing else was fired in this
        // case, so an open stream could only come from there.
        QVERIFY(!rig.wall->isStreamOpen());
    } else {
        // Nothing happened to the slot.
        QCOMPARE(loaded.count(), 0);
        // An ignored drop, unlike a failed load, leaves the old cart playable.
        QCOMPARE(cart->state(), CartButton::Loaded);
        QCOMPARE(QString::fromStdString(cart->filePath), tone_);
    }
}

void CartWallWidgetTest::hiddenWallKeepsPlaylistsGoing() {
    QStringList files;
    for (int i = 1; i <= 2; ++i) {
        AudioSpec spec;
        spec.fileName = QString("track%1.wav").arg(i);
        // 0.05 s and 0.1 s, short enough to play through by hand at once.
        spec.seconds = 0.05 * i;
        files << Fixtures::generate(dir_, spec);
    }
    Rig rig;
    // Keeps the wall's timer from advancing the playlist, so the pending advance can be observed
    // before it is acted on.
    rig.wall->setTickInterval(0);
    QSignalSpy loaded(rig.wall.get(), &CartWall::cartLoaded);
    rig.wall->loadCartPlaylist(5, {files[0].toStdString(), files[1].toStdString()});
    QVERIFY(waitForCount(loaded, 1, 30000));
    CartButton* cart = rig.cart(5);
    cart->fire();  // the callback is driven by hand
    // One frame past the end makes sure the cart has finished and is waiting for its next file.
    playFrames(*rig.wall, cart->lengthFrames() + 1);
    QVERIFY(cart->advancePending());

    // Shown, the widget's refresh leaves advancing to the wall.
    QVERIFY(rig.showActive());
    for (int i = 0; i < 3; ++i) rig.widget->onRefreshTimer();
    QVERIFY(cart->advancePending());

    // Hidden, the wall's own timer moves on to the next file.
    rig.host.hide();
    // The phase is kept because three ticks would flip it if the widget were visible.
    const bool blink = rig.widget->blinking();
    rig.wall->setTickInterval(5);
    // The second cartLoaded comes from the next file in the playlist, loaded without any help from
    // the hidden widget.
    QVERIFY(waitForCount(loaded, 2, 30000));
    rig.wall->setTickInterval(0);
    QCOMPARE(QString::fromStdString(cart->filePath), files[1]);
    QCOMPARE(cart->state(), CartButton::Playing);
    for (int i = 0; i < 3; ++i) rig.widget->onRefreshTimer();
    QCOMPARE(rig.widget->blinking(), blink);  // hidden ticks do not count

    // Within one tick of being shown again, the slot shows the new file.
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    rig.widget->onRefreshTimer();
    QCOMPARE(rig.slot(5)->state, int(CartSlotWidget::Playing));
    QCOMPARE(rig.slot(5)->label, "track2");
    // The second file lasts 0.1 s, which is cut to 0:00.
    QCOMPARE(rig.slot(5)->timeText, "0:00");
    QCOMPARE(rig.widget->statusText(), "Playing: track2");
}

// Destroys the wall while a cart is playing and the widget is still on screen, then goes through
// the ways a user or timer can reach it. Nothing is compared: getting through the calls is the
// test.
void CartWallWidgetTest::wallGoingFirst() {
    Rig rig;
    QVERIFY(loadAndWait(*rig.wall, 0, tone_));
    rig.cart(0)->fire();
    QVERIFY(rig.showActive());
    rig.wall.reset();
    // The widget outlives it without touching it: ticks, presses, keys, menus.
    rig.widget->onRefreshTimer();
    QTest::mouseClick(rig.slot(0), Qt::LeftButton);
    QTest::keyClick(rig.elsewhere, Qt::Key_F1);
    // No ModalDriver is waiting here, so the slot must not open a menu; one would stay open with
    // nobody to answer it.
    openMenu(rig, 0);
    rig.widget->setFocus();
    QTest::keyClick(rig.widget, Qt::Key_Escape);
    rig.widget->stopAllControl()->click();
}

QLN_TEST_MAIN(CartWallWidgetTest)
#include "CartWallWidgetTest.moc"
