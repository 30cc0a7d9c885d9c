#pragma once

#include <QAbstractButton>

namespace qln {

// The metallic push button of the transport bar: a custom-painted, fixed-size
// QAbstractButton whose look follows four public flags. Clicks keep the
// standard QAbstractButton behaviour; the flags only change how it paints.
// GUI thread only.
class ChromeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChromeButton(QWidget* parent = nullptr);

    // The pointer is over the button.
    bool hovered = false;
    // The left mouse button went down on the button and has not come up.
    bool pressed = false;
    // Gold "on" look (the play button while the engine plays).
    bool active = false;
    // 52-pixel circular button (the play button).
    bool large = false;

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qln
