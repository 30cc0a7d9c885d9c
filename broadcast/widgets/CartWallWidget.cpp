/*
 * Shows the cart engine's slots as tabbed banks of buttons and turns clicks, F-keys, menu choices
 * and file drops into engine calls. The engine owns the cart state; refreshSlot copies it into a
 * button, prompted by the engine's signals and, for cued and playing carts, by a timer. A load
 * ends after the call that began it, so loadInto keeps a record per slot in pending of what to do
 * then, and onCartLoaded takes it out and applies it. Slots are addressed by one flat index that
 * runs through the banks in order.
 */
#include "broadcast/widgets/CartWallWidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "broadcast/CartButton.h"
#include "broadcast/widgets/CartSlotWidget.h"
#include "broadcast/CartWall.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Flat indices run from 0 to kSlots - 1, with index = bank * kSlotsPerBank + slot within the bank.
// The helpers below undo that sum.
constexpr int kSlots = CartWallWidget::kBanks * CartWallWidget::kSlotsPerBank;

// With eight slots to a bank, index 10 gives 10 / 8 = 1, bank B, and slotInBank gives 10 % 8 + 1 =
// 3.
QChar bankLetter(int index) {
    return QChar('A' + index / CartWallWidget::kSlotsPerBank);
}

int slotInBank(int index) {
    return index % CartWallWidget::kSlotsPerBank + 1;
}

// Wraps a colour number of whatever size into the palette. C++ keeps the sign of the dividend in
// %, hence the added n: with 8 colours, -1 becomes (-1 + 8) % 8 = 7, and 9 becomes 1.
QColor paletteAt(int color) {
    const int n = int(CartWallWidget::cartPalette().size());
    return CartWallWidget::cartPalette()[size_t(((color % n) + n) % n)];
}

QIcon swatch(const QColor& color) {
    QPixmap pixmap(14, 14);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// Menu entries, told apart after the menu returns.
enum MenuEntry {
    LoadFile = 1,
    Fire,
    Cue,
    Stop,
    Loop,
    Rename,
    Volume,
    Colour,
    Schedule,
    AddToQueue,
    CuePoint,
    CopyTo,
    LoadPlaylist,
    Clear
};

// Stores the entry and its argument on the action as a two-element list, which showSlotMenu
// unpacks once the menu closes. The argument carries a palette index for Colour and a target slot
// for CopyTo; for the others it stays 0.
QAction* addEntry(QMenu* menu, const QString& text, int entry, int arg = 0) {
    QAction* action = menu->addAction(text);
    action->setData(QList<QVariant>{entry, arg});
    return action;
}

}  // namespace

// A cart's color is a position in this array, so reordering it recolours existing carts.
// cartColorNames must keep the same order and length, since the colour menu reads both with one
// counter.
const std::array<QColor, 8>& CartWallWidget::cartPalette() {
    static const std::array<QColor, 8> palette{
        QColor(0x15, 0x65, 0xC0), QColor(0x2E, 0x7D, 0x32), QColor(0xE6, 0x51, 0x00), QColor(0x6A, 0x1B, 0x9A),
        QColor(0xC6, 0x28, 0x28), QColor(0x00, 0x83, 0x8F), QColor(0xF9, 0xA8, 0x25), QColor(0x4E, 0x34, 0x2E)};
    return palette;
}

const QStringList& CartWallWidget::cartColorNames() {
    static const QStringList names{"Blue (Music/Bed)",      "Green (Jingle/Sweeper)", "Orange (Liner/Promo)",
                                   "Purple (Stinger/Drop)", "Red (PSA/News)",         "Cyan (SFX)",
                                   "Yellow (Station ID)",   "Brown (Spot/Misc)"};
    return names;
}

const QString& CartWallWidget::audioFileFilter() {
    static const QString filter("Audio Files (*.mp3 *.flac *.ogg *.opus *.wav *.aac *.m4a *.aiff);;All Files (*)");
    return filter;
}

QString CartWallWidget::formatTime(float seconds) {
    // The negated test also catches NaN, for which each comparison is false. Infinity has to be
    // turned away too, because converting it to an integer is undefined.
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) return QStringLiteral("0:00");
    // Fractions are cut off and minutes are not split into hours: 125.9 gives 2:05 and 3725 gives
    // 62:05.
    const long long t = static_cast<long long>(seconds);
    return QStringLiteral("%1:%2").arg(t / 60).arg(t % 60, 2, 10, QChar('0'));
}

CartWallWidget::CartWallWidget(CartWall* wall, QWidget* parent) : QWidget(parent), wall(wall) {
    // Has to come before the connections, as the error signal is wired straight to statusLabel,
    // which buildUi creates.
    buildUi();
    if (wall) {
        connect(wall, &CartWall::cartStateChanged, this, &CartWallWidget::onCartStateChanged);
        connect(wall, &CartWall::cartLoaded, this, &CartWallWidget::onCartLoaded);
        // A fire the output refused changes no cart; say why nothing plays.
        connect(wall, &CartWall::errorOccurred, statusLabel, &QLabel::setText);
    }
    connect(&refreshTimer, &QTimer::timeout, this, &CartWallWidget::onRefreshTimer);
    refreshTimer.start(kRefreshMs);
}

CartWallWidget::~CartWallWidget() = default;

// Returns null for an index outside the wall, so callers can pass on an index from an engine
// signal unchecked and test the result.
CartSlotWidget* CartWallWidget::slotButton(int index) const {
    return index >= 0 && index < int(slotButtons.size()) ? slotButtons[size_t(index)] : nullptr;
}

QString CartWallWidget::statusText() const {
    return statusLabel->text();
}

void CartWallWidget::buildUi() {
    setStyleSheet(
        "CartWallWidget { background: #0f172a; }"
        "QTabWidget::pane { border: none; background: #0f172a; }"
        "QTabBar::tab { background: #1e293b; color: #64748b; min-width: 48px;  padding: 5px 16px; font-size: 12px; "
        "font-weight: bold;  border: 1px solid #1e3a5f; border-bottom: none; border-radius: 1px 1px 0 0; }"
        "QTabBar::tab:selected { background: #111827; color: #e2e8f0; border-color: #14b8a6; }"
        "QTabBar::tab:hover:!selected { background: #162032; color: #94a3b8; }"
        // Style sheets name a class in a namespace with "--".
        "qln--CartWallWidget { background: #0f172a; }");
    // A QWidget subclass paints a style-sheet background only when asked.
    setAttribute(Qt::WA_StyledBackground, true);
    // A click anywhere in the wall takes the focus, so Escape reaches it.
    setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(38);
    header->setStyleSheet("QWidget { background: #0a0e1a; border-bottom: 1px solid #1e3a5f; }");
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 4, 8, 4);
    headerLayout->setSpacing(8);

    stopAllButton = new QPushButton(QStringLiteral("■  STOP ALL"), header);
    stopAllButton->setFixedHeight(28);
    stopAllButton->setMinimumWidth(110);
    stopAllButton->setToolTip(tr("Stop all playing carts (Escape)"));
    stopAllButton->setStyleSheet(
        "QPushButton { background: #8B0000; color: #FFC0C0; font-size: 12px;  font-weight: bold; border: 1px solid "
        "#CC0000; border-radius: 1px; }"
        "QPushButton:hover { background: #AA0000; color: #FFFFFF; border-color: #FF4444; }"
        "QPushButton:pressed { background: #600000; }");
    connect(stopAllButton, &QPushButton::clicked, this, [this] {
        if (this->wall) this->wall->stopAll();
    });
    headerLayout->addWidget(stopAllButton);
    headerLayout->addSpacing(8);

    auto* hint = new QLabel(tr("F1–F8: fire current bank  |  Shift+F1–F8: cue  |  Drag files onto slots"), header);
    hint->setStyleSheet("color: #94a3b8; font-size: 10px; background: transparent;");
    headerLayout->addWidget(hint, 1);

    statusLabel = new QLabel(header);
    statusLabel->setStyleSheet("color: #94a3b8; font-size: 11px; background: transparent;");
    headerLayout->addWidget(statusLabel);
    layout->addWidget(header);

    tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    layout->addWidget(tabs, 1);
    // Sized before the loop because buildBankPage stores its buttons by flat index rather than
    // appending them.
    slotButtons.assign(size_t(kSlots), nullptr);
    for (int b = 0; b < kBanks; ++b) {
        const QString name(QChar('A' + b));
        // The page must be in the tab widget before buildBankPage runs, which fetches it back by
        // bank number.
        tabs->addTab(new QWidget(tabs), name);
        tabs->setTabToolTip(b, tr("Bank %1 — Carts %2-%3 (F1–F8)")
                                   .arg(name)
                                   .arg(b * kSlotsPerBank + 1)
                                   .arg(b * kSlotsPerBank + kSlotsPerBank));
        buildBankPage(b);
    }

    // The F-keys work wherever the focus is in the window; Escape only while
    // the focus is inside the wall (event(), keyPressEvent()).
    for (int i = 0; i < kSlotsPerBank; ++i) {
        const auto key = Qt::Key(Qt::Key_F1 + i);
        auto* fire = new QShortcut(QKeySequence(key), this);
        fire->setContext(Qt::WindowShortcut);
        // The bank is read when the key is pressed, not when the shortcut is made, so the same
        // eight keys follow the visible tab. With eight slots to a bank, F3 on the second tab
        // gives 2 + 8 * 1 = slot index 10. The key goes through onSlotClicked and so behaves just
        // like a click, down to stopping a playing cart.
        connect(fire, &QShortcut::activated, this,
                [this, i] { onSlotClicked(i + kSlotsPerBank * tabs->currentIndex()); });
        auto* cue = new QShortcut(QKeySequence(Qt::SHIFT | key), this);
        cue->setContext(Qt::WindowShortcut);
        connect(cue, &QShortcut::activated, this, [this, i] {
            if (this->wall) this->wall->cue(i + kSlotsPerBank * tabs->currentIndex());
        });
        // A held key must not fire, stop and fire again.
        fire->setAutoRepeat(false);
        cue->setAutoRepeat(false);
        shortcuts.push_back(fire);
        shortcuts.push_back(cue);
    }

    // The engine may already hold carts when the wall is built, and no signal will report those,
    // so their state is fetched once here.
    for (int i = 0; i < kSlots; ++i) refreshSlot(i);
}

namespace {

// Shared by event() and keyPressEvent() so that the key claimed is the key handled. The keypad
// flag is masked out, while Escape with Shift, Ctrl or another modifier does not count.
bool isStopAllKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

// Escape stops the carts only while the focus is inside the wall. The window
// stops the programme on Escape too; a shortcut of the wall's own would make
// the key ambiguous there (so neither would act). Claiming the key before the
// shortcut map sees it settles it: inside the wall the carts stop, elsewhere
// the window's action runs.
bool CartWallWidget::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isStopAllKey(static_cast<QKeyEvent*>(event))) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press, which
        // then reaches keyPressEvent below. Nothing is stopped at this point.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CartWallWidget::keyPressEvent(QKeyEvent* event) {
    if (!isStopAllKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (wall) wall->stopAll();
    event->accept();
}

void CartWallWidget::buildBankPage(int bank) {
    QWidget* page = tabs->widget(bank);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    for (int s = 0; s < kSlotsPerBank; ++s) {
        const int index = bank * kSlotsPerBank + s;
        auto* button = new CartSlotWidget(index, page);
        // The callbacks capture the flat index by value, so they stay right after the loop has
        // moved on and whichever tab is showing.
        button->onClick = [this, index] { onSlotClicked(index); };
        button->onContextMenu = [this, index](const QPoint& pos) { showSlotMenu(index, pos); };
        button->onDrop = [this, index](const QString& path) { onSlotDropped(index, path); };
        row->addWidget(button);
        slotButtons[size_t(index)] = button;
    }
}

// Copies one cart's present state into its button and repaints it. Nothing is kept from the last
// refresh, so it may be called at any time and as often as needed. Without an engine, cart or
// button it does nothing.
void CartWallWidget::refreshSlot(int index) {
    CartSlotWidget* button = slotButton(index);
    CartButton* cart = wall ? wall->cartAt(index) : nullptr;
    if (!button || !cart) return;
    const CartButton::State state = cart->state();
    // Cleared first because the branches below fill these in for loaded, cued and playing carts
    // alone; otherwise an emptied or reloading slot would keep its old text.
    button->label.clear();
    button->timeText.clear();
    button->progress = 0.0f;
    if (state == CartButton::Loaded || state == CartButton::Cued) {
        button->label = QString::fromStdString(cart->label);
        button->timeText = formatTime(cart->durationSeconds());
    } else if (state == CartButton::Playing) {
        const float duration = cart->durationSeconds(), position = cart->positionSeconds();
        button->label = QString::fromStdString(cart->label);
        // At position 12 of a 30-second cart this shows 0:18 and the progress becomes 0.4. The
        // lower bound keeps a position past the end from giving a negative time, and the next line
        // avoids dividing by a zero duration.
        button->timeText = formatTime(std::max(duration - position, 0.0f));
        button->progress = duration > 0.0f ? position / duration : 0.0f;
    }
    // A plain number cast: it relies on CartSlotWidget::ShownState and CartButton::State using the
    // same values, so a state added to one needs its match in the other.
    button->state = int(state);
    button->loop = cart->loop.load();
    button->blink = blinkPhase;
    button->color = paletteAt(cart->color);
    button->update();
}

// One press does what the slot's state calls for: an empty slot asks for a file, a playing one
// stops, a loaded or cued one fires.
void CartWallWidget::onSlotClicked(int index) {
    CartButton* cart = wall ? wall->cartAt(index) : nullptr;
    if (!cart) return;
    switch (cart->state()) {
        case CartButton::Empty:
            // The dialog is modeless, so this returns at once and the rest of the wall stays
            // usable. The callback runs later and therefore captures the index, not the cart
            // pointer. A cancelled dialog shows up as an empty path.
            Prompts::current().openFileNameModeless(this, tr("Load Cart %1").arg(index + 1), QString(),
                                                    audioFileFilter(), [this, index](const QString& path) {
                                                        if (!path.isEmpty()) loadInto(index, path, {});
                                                    });
            break;
        case CartButton::Playing:
            wall->stop(index);
            break;
        case CartButton::Loaded:
        case CartButton::Cued:
            wall->fire(index);
            break;
        case CartButton::Loading:
            break;  // its file is still being decoded
    }
}

void CartWallWidget::showSlotMenu(int index, const QPoint& globalPos) {
    CartButton* cart = wall ? wall->cartAt(index) : nullptr;
    if (!cart) return;
    // The entries offered follow the state at opening. exec() below runs an event loop, so carts
    // go on changing while the menu is up.
    const CartButton::State state = cart->state();
    QMenu menu(this);
    menu.setToolTipsVisible(true);
    addEntry(&menu, tr("Load Audio File..."), LoadFile);
    // An empty or loading slot offers nothing but loading a file; the other entries need a cart
    // with audio.
    if (state != CartButton::Empty && state != CartButton::Loading) {
        menu.addSeparator();
        addEntry(&menu, tr("Fire"), Fire)->setEnabled(state != CartButton::Playing);
        addEntry(&menu, tr("Cue"), Cue);
        addEntry(&menu, tr("Stop"), Stop)->setEnabled(state == CartButton::Playing);
        menu.addSeparator();
        QAction* loop = addEntry(&menu, tr("Loop (bed/background)"), Loop);
        loop->setCheckable(true);
        loop->setChecked(cart->loop.load());
        addEntry(&menu, tr("Rename..."), Rename);
        addEntry(&menu, tr("Set Volume..."), Volume);
        menu.addSeparator();
        QMenu* colours = menu.addMenu(tr("Cart Type / Color"));
        for (int c = 0; c < int(cartPalette().size()); ++c) {
            QAction* entry = addEntry(colours, cartColorNames()[c], Colour, c);
            entry->setIcon(swatch(cartPalette()[size_t(c)]));
            entry->setCheckable(true);
            entry->setChecked(c == cart->color);
        }
        menu.addSeparator();
        menu.addSeparator();
        addEntry(&menu, tr("🕐  Schedule This Cart..."), Schedule)
            ->setToolTip(tr("Create a timed event in the Scheduler to fire this cart automatically"));
        addEntry(&menu, tr("🎵  Add to Playlist Queue"), AddToQueue)
            ->setToolTip(tr("Add this cart's audio file to the current playlist queue"));
        menu.addSeparator();
        addEntry(&menu, tr("✂  Set Cue Point (seconds)..."), CuePoint)
            ->setToolTip(tr("Set the start position for Fire/Loop"));
        QMenu* copy = menu.addMenu(tr("📋  Copy to Slot..."));
        // Leaves out the slot itself and indices for which the engine has no cart. The flat index
        // travels as the entry's argument.
        for (int j = 0; j < kSlots; ++j)
            if (j != index && wall->cartAt(j))
                addEntry(copy, tr("Bank %1 — Slot %2").arg(bankLetter(j)).arg(slotInBank(j)), CopyTo, j);
        addEntry(&menu, tr("🔄  Load Playlist Cycling..."), LoadPlaylist);
        menu.addSeparator();
        addEntry(&menu, tr("🗑  Clear Cart"), Clear);
    }

    // Returns null when the menu is dismissed, and returns entries of the submenus as well, so one
    // switch serves the whole tree.
    QAction* chosen = menu.exec(globalPos);
    if (!chosen) return;
    const QList<QVariant> data = chosen->data().toList();
    if (data.size() != 2) return;
    const int entry = data[0].toInt(), arg = data[1].toInt();
    switch (entry) {
        case LoadFile: {
            const QString path =
                Prompts::current().openFileName(this, tr("Load Cart %1").arg(index + 1), QString(), audioFileFilter());
            if (!path.isEmpty()) loadInto(index, path, {});
            break;
        }
        case Fire:
            wall->fire(index);
            break;
        case Cue:
            wall->cue(index);
            break;
        case Stop:
            wall->stop(index);
            break;
        case Loop:
            // Qt has already toggled the checkable entry by the time exec() returns, so
            // isChecked() is the new setting, not the old one.
            cart->loop = chosen->isChecked();
            refreshSlot(index);
            break;
        case Rename:
            renameFromDialog(index);
            break;
        case Volume:
            setVolumeFromDialog(index);
            break;
        case Colour:
            cart->color = arg;
            refreshSlot(index);
            break;
        case Schedule:
            emit scheduleCartRequested(index, QString::fromStdString(cart->filePath),
                                       QString::fromStdString(cart->label));
            break;
        case AddToQueue:
            if (!cart->filePath.empty()) emit addCartToPlaylistRequested(QString::fromStdString(cart->filePath));
            break;
        case CuePoint:
            setCuePointFromDialog(index);
            break;
        case CopyTo:
            copyToSlot(index, arg);
            break;
        case LoadPlaylist:
            emit loadPlaylistToSlotRequested(index);
            break;
        case Clear:
            clearSlot(index);
            break;
    }
}

void CartWallWidget::setCuePointFromDialog(int index) {
    CartButton* cart = wall->cartAt(index);
    // The engine counts the cue point in frames and the dialog shows seconds: 88200 frames at
    // 44100 Hz read as 2.00. The minimum of 1 guards the division when the sample rate is 0.
    const int rate = std::max(cart->sampleRate, 1);
    bool ok = false;
    const double seconds =
        Prompts::current().real(this, tr("Set Cue Point"), tr("Cue point (seconds from start):"),
                                double(cart->cuePoint()) / rate, 0.0, double(cart->durationSeconds()), 2, 1.0, &ok);
    if (!ok) return;
    // The engine keeps the point within the cart's length.
    const double frames = seconds * cart->sampleRate;
    // Converting a negative or non-finite double to an unsigned integer is undefined, so those
    // values become 0, the start of the cart. An entry of 1.5 at 44100 Hz gives frame 66150.
    cart->setCuePoint(frames > 0.0 && std::isfinite(frames) ? uint64_t(frames) : 0);
    refreshSlot(index);
}

void CartWallWidget::renameFromDialog(int index) {
    CartButton* cart = wall->cartAt(index);
    bool ok = false;
    const QString text = Prompts::current().text(this, tr("Rename Cart"), tr("Display label:"),
                                                 QString::fromStdString(cart->label), &ok);
    if (!ok) return;
    // Changes the label held by the cart and leaves its file alone. Cancel is told from an empty
    // answer by ok, so confirming an empty text clears the label.
    cart->label = text.toStdString();
    refreshSlot(index);
}

void CartWallWidget::setVolumeFromDialog(int index) {
    CartButton* cart = wall->cartAt(index);
    bool ok = false;
    // Rounded, not truncated: 0.53f × 100 is 52.99…, and OK alone must not
    // turn 53 % into 52 %.
    const int shown = std::clamp(int(std::lround(cart->volume.load() * 100.0f)), 0, 100);
    const int value =
        Prompts::current().integer(this, tr("Cart Volume"), tr("Volume (0–100%):"), shown, 0, 100, 5, &ok);
    if (!ok) return;
    // The engine holds a factor, so 40 is stored as 0.4. No refresh follows because the button
    // does not show the volume.
    cart->volume = float(std::clamp(value, 0, 100)) / 100.0f;
}

// Copies by loading the source's file again into the target. The settings are read now and held in
// the record, so changes to the source during the load do not reach the copy. A source without a
// file path, or a target the engine lacks, is ignored.
void CartWallWidget::copyToSlot(int from, int to) {
    CartButton* source = wall->cartAt(from);
    if (!source || !wall->cartAt(to) || source->filePath.empty()) return;
    PendingLoad then;
    then.kind = PendingLoad::Copy;
    then.label = source->label;
    then.loop = source->loop.load();
    then.volume = source->volume.load();
    then.color = source->color;
    loadInto(to, QString::fromStdString(source->filePath), then);
}

// The pending record has to go as well, or the label and settings of an unfinished copy could be
// applied to a load that comes later.
void CartWallWidget::clearSlot(int index) {
    // Back to Empty through the engine: a cleared slot must not fire its old
    // audio under an empty name.
    pending.remove(index);
    wall->clearCart(index);
}

void CartWallWidget::onSlotDropped(int index, const QString& path) {
    if (path.isEmpty() || !wall || !wall->cartAt(index)) return;  // not a local file
    PendingLoad then;
    then.kind = PendingLoad::Drop;
    // Qt's local paths use forward slashes on Windows too, so the part after the last one is the
    // file name: /music/ids/top.wav gives top.wav.
    then.fileName = path.section('/', -1);
    loadInto(index, path, then);
}

// Common route for loads begun in this widget; callers have checked that there is an engine.
// startingLoad is up during the call so that onCartStateChanged, if the engine signals from inside
// it, does not take our own load for someone else's. A refused load also drops an older record,
// which must not be applied to a later load.
void CartWallWidget::loadInto(int index, const QString& path, const PendingLoad& then) {
    startingLoad = true;
    const bool started = wall->loadCart(index, path.toStdString());
    startingLoad = false;
    if (started)
        pending.insert(index, then);
    else
        pending.remove(index);
}

void CartWallWidget::onCartStateChanged(int index) {
    const CartSlotWidget* button = slotButton(index);
    // Read before refreshSlot overwrites it: the button still holds the state shown last, which
    // makes this the way to tell that a load has just finished.
    const bool loadEnded = button && button->state == CartSlotWidget::Loading;
    refreshSlot(index);
    CartButton* cart = wall ? wall->cartAt(index) : nullptr;
    if (!cart) return;
    if (cart->state() == CartButton::Loading) {
        // A load that someone else started replaces ours.
        if (!startingLoad) pending.remove(index);
        return;
    }
    // The end of a load is reported by cartLoaded: a failed one leaves the
    // status line as it was.
    if (loadEnded) return;
    // Reached for changes other than loads, such as fire, cue, stop or clear, so the status line
    // follows what is on air.
    showPlayingStatus(index);
}

void CartWallWidget::onCartLoaded(int index, bool ok) {
    // Taken out even when the load failed, so that no record outlives its load. A slot without one
    // yields a default record, the same as the {} passed by plain loads.
    const PendingLoad then = pending.take(index);
    if (!ok) return;
    CartButton* cart = wall->cartAt(index);
    if (!cart) return;
    switch (then.kind) {
        case PendingLoad::Plain:
            showPlayingStatus(index);
            break;
        case PendingLoad::Drop:
            statusLabel->setText(tr("Loaded: %1").arg(then.fileName));
            break;
        case PendingLoad::Copy:
            // The copied settings are written after the load has succeeded, so a failed copy
            // applies none of them. The refresh is needed because assigning these fields does not
            // update the button.
            cart->label = then.label;
            cart->loop = then.loop;
            cart->volume = then.volume;
            cart->color = then.color;
            refreshSlot(index);
            statusLabel->setText(tr("Copied to Bank %1 Slot %2").arg(bankLetter(index)).arg(slotInBank(index)));
            break;
    }
}

// Names the given cart if it is playing. Otherwise it counts the playing carts across the engine's
// slots, and at zero clears the line, which also removes an older message.
void CartWallWidget::showPlayingStatus(int index) {
    CartButton* cart = wall->cartAt(index);
    if (cart && cart->state() == CartButton::Playing) {
        statusLabel->setText(tr("Playing: %1").arg(QString::fromStdString(cart->label)));
        return;
    }
    int playing = 0;
    for (int i = 0; i < wall->slotCount(); ++i)
        if (wall->cartAt(i)->state() == CartButton::Playing) ++playing;
    statusLabel->setText(playing == 0 ? QString() : tr("%1 cart(s) playing").arg(playing));
}

void CartWallWidget::onRefreshTimer() {
    // A hidden wall paints nothing; the engine plays and advances its
    // playlist carts without us.
    if (!isVisible() || !wall) return;
    // The blink phase flips on every third tick, so a full on-and-off cycle takes six. One phase
    // serves the whole wall, which keeps its playing buttons blinking together.
    if (++tickCount >= 3) {
        tickCount = 0;
        blinkPhase = !blinkPhase;
    }
    for (int i = 0; i < kSlots; ++i) {
        const CartButton* cart = wall->cartAt(i);
        const CartSlotWidget* button = slotButton(i);
        if (!cart || !button) continue;
        const CartButton::State state = cart->state();
        const bool active = state == CartButton::Cued || state == CartButton::Playing;
        const bool shownActive = button->state == CartSlotWidget::Cued || button->state == CartSlotWidget::Playing;
        // Idle slots are skipped, as they have nothing that moves. The shown state is tested too,
        // so a cart that has just stopped gets one more refresh, which takes its bar and badge off
        // the button.
        if (active || shownActive) refreshSlot(i);
    }
}

}  // namespace qln
