// Fuzzes the schedule reader and the clock-wheel text reader with the same
// bytes. Besides the sanitizers' checks it stops on a broken promise: ids of
// a loaded schedule are unique and positive, a schedule's own output loads
// back to the same events, a wheel's own text reads back to the same wheel,
// and the minute tick, next-event search and conflict check run over
// whatever was loaded.
//   seeds: tests/broadcast/data/*
#include <QCoreApplication>
#include <QTimeZone>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "broadcast/ClockWheel.h"
#include "broadcast/EventScheduler.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Values a wheel text keeps exactly: valid UTF-8 without control characters.
bool keepsExactly(const std::string& value) {
    for (const unsigned char c : value) {
        if (c < 0x20) return false;
    }
    return QString::fromStdString(value).toStdString() == value;
}

void fuzzWheel(const std::string& text) {
    const qln::ClockWheel wheel = qln::ClockWheel::fromJson(text);
    bool exact = keepsExactly(wheel.name);
    for (const qln::ClockWheelSlot& slot : wheel.minuteSlots) {
        exact = exact && keepsExactly(slot.playlist) && keepsExactly(slot.label);
    }
    if (exact) check(qln::ClockWheel::fromJson(wheel.toJson()) == wheel);
}

void fuzzSchedule(const QByteArray& bytes) {
    qln::EventScheduler scheduler;
    if (!scheduler.loadFromJson(bytes)) {
        check(scheduler.events().empty() && scheduler.clockWheels().empty());
        return;
    }
    std::set<int> ids;
    for (const qln::ScheduledEvent& event : scheduler.events()) check(event.id > 0 && ids.insert(event.id).second);
    const int added = scheduler.addEvent(qln::ScheduledEvent());
    check(added > 0 && !ids.count(added));
    scheduler.removeEvent(added);

    qln::EventScheduler copy;
    check(copy.loadFromJson(scheduler.toJson().toUtf8()));
    check(copy.events() == scheduler.events());

    QDateTime now(QDate(2026, 10, 24), QTime(23, 0), QTimeZone::utc());
    const QTimeZone london("Europe/London");
    scheduler.setClock([&] { return london.isValid() ? now.toTimeZone(london) : now; });
    scheduler.start();
    for (int i = 0; i < 64; ++i) {
        scheduler.onTick();
        now = now.addSecs(23 * 60);
    }
    scheduler.nextEvent();
    if (scheduler.events().size() <= 64) scheduler.detectConflicts();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzzWheel(bytes.toStdString());
    fuzzSchedule(bytes);
    return 0;
}
