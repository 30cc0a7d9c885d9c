/*
 * Filters the application's native events for the destruction of watched windows. watch() adds an
 * id to a set; the filter takes it out when its destroy event arrives and queues
 * windowDestroyed().
 */
#include "platform/NativeWindowWatch.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <xcb/xcb.h>

namespace qln {

NativeWindowWatch::NativeWindowWatch(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

NativeWindowWatch::~NativeWindowWatch() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void NativeWindowWatch::watch(quintptr windowId) {
    if (windowId != 0) watched_.insert(windowId);
}

bool NativeWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The type of message depends on eventType, so this test must precede the cast.
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client; a destroy is a
    // destroy either way.
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    const quintptr id = destroyed->window;
    // Removing the id makes one report per watch(), even if the event is delivered twice.
    if (!watched_.remove(id)) return false;
    QMetaObject::invokeMethod(
        this, [this, id] { emit windowDestroyed(id); }, Qt::QueuedConnection);
    // False lets Qt handle the event as well.
    return false;
}

}  // namespace qln
