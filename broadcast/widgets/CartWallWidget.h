#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QPushButton;
class QShortcut;
class QTabWidget;

namespace qln {

class CartSlotWidget;
class CartWall;

// The operator's face of the cart wall: a header with STOP ALL, a hint and a
// status line; four bank tabs "A" to "D" of eight slot buttons each; F1–F8
// (fire or stop, in the current bank) and Shift+F1–F8 (cue) while the window
// is active, Escape (stop all) while the focus is inside the wall (a click
// anywhere in it takes the focus); a menu per
// slot with every cart operation; file drops onto slots; and a 200 ms refresh
// that keeps remaining times, bars and blinking moving. The status line says
// what plays, what a drop or copy loaded, and why the wall's output refused.
//
// The wall is not owned (and may go first). It decodes in the background and advances playlist
// carts by itself; this widget only asks it to act and shows what it holds,
// so a hidden wall keeps working and is shown as it is once visible.
//
// GUI thread only.
class CartWallWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBanks = 4;
    static constexpr int kSlotsPerBank = 8;
    static constexpr int kRefreshMs = 200;

    // The cart palette; a cart's `color` indexes it (modulo 8).
    static const std::array<QColor, 8>& cartPalette();
    static const QStringList& cartColorNames();
    static const QString& audioFileFilter();
    // "m:ss" of whole seconds; 0, negative and non-numbers give "0:00".
    static QString formatTime(float seconds);

    CartWallWidget(CartWall* wall, QWidget* parent = nullptr);
    ~CartWallWidget() override;

    CartSlotWidget* slotButton(int index) const;
    QTabWidget* bankTabs() const { return tabs; }
    QPushButton* stopAllControl() const { return stopAllButton; }
    QString statusText() const;
    bool blinking() const { return blinkPhase; }

signals:
    void scheduleCartRequested(int index, QString filePath, QString label);
    void addCartToPlaylistRequested(QString filePath);
    void loadPlaylistToSlotRequested(int slot_index);

public slots:
    void onCartStateChanged(int index);
    void onRefreshTimer();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What to do when a load this widget started ends well.
    struct PendingLoad {
        enum Kind { Plain, Drop, Copy } kind = Plain;
        QString fileName;   // Drop: the dropped file's name
        std::string label;  // Copy: the source's settings
        bool loop = false;
        float volume = 1.0f;
        int color = 0;
    };

    void buildUi();
    void buildBankPage(int bank);
    void refreshSlot(int index);
    void onSlotClicked(int index);
    void showSlotMenu(int index, const QPoint& globalPos);
    void onSlotDropped(int index, const QString& path);
    void onCartLoaded(int index, bool ok);
    void loadInto(int index, const QString& path, const PendingLoad& then);
    void showPlayingStatus(int index);

    void setCuePointFromDialog(int index);
    void renameFromDialog(int index);
    void setVolumeFromDialog(int index);
    void copyToSlot(int from, int to);
    void clearSlot(int index);

    QPointer<CartWall> wall;  // null once the wall is gone, whichever of the two the window deletes first
    QTabWidget* tabs = nullptr;
    QPushButton* stopAllButton = nullptr;
    QLabel* statusLabel = nullptr;
    std::vector<CartSlotWidget*> slotButtons;
    std::vector<QShortcut*> shortcuts;
    QTimer refreshTimer;
    bool blinkPhase = false;
    int tickCount = 0;
    QHash<int, PendingLoad> pending;  // by slot, the newest load this widget started
    bool startingLoad = false;
};

}  // namespace qln
