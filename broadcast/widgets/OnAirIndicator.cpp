/*
 * Shows the broadcast status as a small badge with a dot and a word, blinking while on air.
 * setStatus() stores the status and starts or stops the timer; each tick flips the phase and asks
 * for a repaint. Painting looks up text and colours from status and phase alone, so it changes no
 * state.
 */
#include "broadcast/widgets/OnAirIndicator.h"

#include <QPainter>
#include <QTimer>

namespace qln {

namespace {

struct Look {
    const char* text;
    QColor background;
    QColor textColour;
    QColor dot;
};

// Only OnAir has two looks; the other statuses ignore `bright`.
Look lookFor(OnAirStatus status, bool bright) {
    switch (status) {
        case OnAirStatus::Connecting:
            return {"LINKING", QColor(128, 128, 0), Qt::white, QColor(255, 255, 0)};
        case OnAirStatus::OnAir:
            return bright ? Look{"ON AIR", QColor(204, 0, 0), Qt::white, QColor(255, 51, 51)}
                          : Look{"ON AIR", QColor(96, 0, 0), Qt::white, QColor(128, 0, 0)};
        case OnAirStatus::ConnectionLost:
            return {"ERROR", QColor(128, 64, 0), Qt::white, QColor(255, 128, 0)};
        case OnAirStatus::Off:
            break;
    }
    // Off, and any value that is not a status at all.
    return {"OFF AIR", QColor(64, 64, 64), QColor(144, 144, 144), QColor(96, 96, 96)};
}

}  // namespace

OnAirIndicator::OnAirIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(100, 24);
    setToolTip(QStringLiteral("Broadcaster Status"));
    // Owned by the widget and left stopped; it runs only once setStatus() is given OnAir.
    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(kBlinkMs);
    connect(blinkTimer, &QTimer::timeout, this, &OnAirIndicator::onBlink);
}

void OnAirIndicator::setStatus(OnAirStatus newStatus) {
    status = newStatus;
    // Set for every status, so going on air shows bright at once instead of in a phase left from
    // an earlier blink.
    blinkOn = true;
    if (status == OnAirStatus::OnAir) {
        blinkTimer->start(kBlinkMs);  // restarts a running blink in its bright phase
    } else {
        blinkTimer->stop();
    }
    update();
}

bool OnAirIndicator::isBlinking() const {
    return blinkTimer->isActive();
}

void OnAirIndicator::onBlink() {
    blinkOn = !blinkOn;
    update();
}

QSize OnAirIndicator::sizeHint() const {
    return {100, 24};
}

void OnAirIndicator::paintEvent(QPaintEvent*) {
    const Look look = lookFor(status, blinkOn);
    const int w = width();
    const int h = height();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.background);
    painter.drawRoundedRect(QRectF(0, 0, w, h), 4, 4);
    painter.setBrush(look.dot);
    // The dot spans x 9 to 19; the text starts at 26 and, at a width of 100, ends at 96.
    painter.drawEllipse(QPointF(14, h / 2.0), 5, 5);

    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    // Sized in pixels because the badge's height is fixed in pixels too; a point size would vary
    // with the screen's resolution.
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(look.textColour);
    painter.drawText(QRect(26, 0, w - 30, h), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(look.text));
}

}  // namespace qln
