#pragma once

#include <QByteArray>
#include <QListWidget>

#include <functional>

namespace qln {

// The list of the "Queue" dock. Library tracks dragged onto it (the track-ids
// payload) go to dropHandler, which the window sets to its add-to-queue
// handler; every other drag keeps the list widget's own behaviour.
// GUI thread only.
class QueueListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit QueueListWidget(QWidget* parent = nullptr);

    // Called with the dropped track-ids bytes; empty until the window sets it.
    std::function<void(const QByteArray&)> dropHandler;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace qln
