/*
 * Recognises track drags by their MIME format alone, the same test on enter, move and drop, and on
 * drop passes the raw bytes on without parsing them or adding items itself.
 */
#include "ui/QueueListWidget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include "library/TrackIdsMime.h"

namespace qln {

namespace {
// Takes the base event type, from which Qt derives the enter and move events, so one check serves
// all three handlers.
bool carriesTrackIds(const QDropEvent* event) {
    return event->mimeData() && event->mimeData()->hasFormat(TrackIdsMime::type());
}
}  // namespace

QueueListWidget::QueueListWidget(QWidget* parent) : QListWidget(parent) {}

void QueueListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesTrackIds(event)) return QListWidget::dragEnterEvent(event);
    event->setDropAction(event->proposedAction());
    event->accept();
}

void QueueListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!carriesTrackIds(event)) return QListWidget::dragMoveEvent(event);
    event->setDropAction(event->proposedAction());
    event->accept();
}

void QueueListWidget::dropEvent(QDropEvent* event) {
    if (!carriesTrackIds(event)) return QListWidget::dropEvent(event);
    event->acceptProposedAction();
    // Copied first: the handler may refill this very list.
    const QByteArray payload = event->mimeData()->data(TrackIdsMime::type());
    // Calling an empty std::function would throw; without a handler the drop is still accepted but
    // does nothing.
    if (dropHandler) dropHandler(payload);
}

}  // namespace qln
