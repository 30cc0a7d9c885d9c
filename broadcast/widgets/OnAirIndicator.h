#pragma once

#include <QWidget>

#include "broadcast/OnAirStatus.h"

class QTimer;

namespace qln {

// The station's on-air lamp in the window's menu-bar corner: a small painted
// pill with a coloured dot and a word for the on-air status. While on air the
// lamp blinks between a bright and a dark red every 500 ms; in every other
// status it is steady, and its timer is stopped. A value outside the four
// statuses shows as off air.
//
// GUI thread only.
class OnAirIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlinkMs = 500;

    explicit OnAirIndicator(QWidget* parent = nullptr);

    // Shows `status`. OnAir (re)starts the blink in its bright phase.
    void setStatus(OnAirStatus status);
    OnAirStatus currentStatus() const { return status; }
    // The blink phase: true for the bright look (and in every steady status).
    bool isBright() const { return blinkOn; }
    bool isBlinking() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onBlink();

    OnAirStatus status = OnAirStatus::Off;
    QTimer* blinkTimer = nullptr;
    bool blinkOn = true;
};

}  // namespace qln
