#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSet>

namespace qln {

// Tells when the display server destroys a native window the program shows.
// On X11 any client may destroy any window: Qt then keeps the widget, its
// event loop and whatever plays, with nothing left on screen. The owner
// decides what that means (for the main window: the ordinary close path).
// Looks only at X11 (xcb) events; elsewhere it never reports.
//
// Threads: construct, watch and receive on the GUI thread. The report is
// queued, so the close path never runs inside the platform's event handling.
class NativeWindowWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Installs itself on the running application (which must exist).
    explicit NativeWindowWatch(QObject* parent = nullptr);
    ~NativeWindowWatch() override;
    NativeWindowWatch(const NativeWindowWatch&) = delete;
    NativeWindowWatch& operator=(const NativeWindowWatch&) = delete;

    // A native window id (QWidget::winId()).
    void watch(quintptr windowId);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void windowDestroyed(quintptr windowId);

private:
    QSet<quintptr> watched_;
};

}  // namespace qln
