#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

namespace qln {

// The painted button of one cart slot. It holds no cart data of its own: the
// cart wall widget copies into the public fields what to show and calls
// update(); presses, context-menu requests and file drops go back through the
// three callbacks.
//
// GUI thread only.
class CartSlotWidget : public QWidget {
public:
    // The wall's states as this button shows them (the engine's numbers).
    enum ShownState : int { Empty = 0, Loaded = 1, Cued = 2, Playing = 3, Loading = 4 };

    CartSlotWidget(int index, QWidget* parent = nullptr);

    std::function<void()> onClick;                     // left-button press
    std::function<void(const QPoint&)> onContextMenu;  // global position
    std::function<void(const QString&)> onDrop;        // local path; empty for a non-local URL

    int index;  // flat slot index; the number shown is index + 1
    int state = Empty;
    QString label;
    QString timeText;       // duration, or the time remaining while playing
    float progress = 0.0f;  // played fraction, 0..1
    QColor color{30, 58, 95};
    bool loop = false;
    bool blink = false;  // the wall's blink phase

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace qln
