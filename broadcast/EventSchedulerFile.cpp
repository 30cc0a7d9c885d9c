// The schedule file: reading, writing and the checks on what is read.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cstdio>
#include <set>

#include "broadcast/EventScheduler.h"
#include "broadcast/JsonNumber.h"
#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

int readInt(const QJsonObject& object, const char* key, int fallback) {
    return jsonWholeNumber(object.value(QLatin1String(key)), fallback);
}

QJsonObject eventObject(const ScheduledEvent& event) {
    QJsonObject object;
    object.insert("id", event.id);
    object.insert("name", event.name);
    object.insert("playlist", event.playlist);
    object.insert("hour", event.hour);
    object.insert("minute", event.minute);
    object.insert("duration_min", event.duration_min);
    object.insert("recurrence", event.recurrence);
    object.insert("day_of_week", event.day_of_week);
    object.insert("priority", event.priority);
    object.insert("enabled", event.enabled);
    object.insert("clock_wheel", event.clock_wheel);
    return object;
}

// Missing keys take the reading defaults, which differ from a new event's for
// recurrence (Once) and priority (Low).
ScheduledEvent eventFromObject(const QJsonObject& object) {
    ScheduledEvent event;
    event.id = readInt(object, "id", 0);
    event.name = object.value("name").toString();
    event.playlist = object.value("playlist").toString();
    event.hour = readInt(object, "hour", 0);
    event.minute = readInt(object, "minute", 0);
    event.duration_min = readInt(object, "duration_min", 60);
    event.recurrence = readInt(object, "recurrence", ScheduledEvent::Once);
    event.day_of_week = readInt(object, "day_of_week", -1);
    event.priority = readInt(object, "priority", ScheduledEvent::Low);
    const QJsonValue enabled = object.value("enabled");
    event.enabled = enabled.isBool() ? enabled.toBool() : true;
    event.clock_wheel = object.value("clock_wheel").toString();
    return event;
}

// Gives every event a unique positive id: the first of twins and every unique
// positive id stay as stored (nothing else refers to ids, but the user may
// know them); the others are numbered above the highest. Returns how many
// were renumbered and sets `nextId`.
int renumberIds(std::vector<ScheduledEvent>& events, qint64* nextId) {
    std::set<int> used;
    qint64 highest = 0;
    for (const ScheduledEvent& e : events) highest = std::max<qint64>(highest, e.id);
    std::vector<ScheduledEvent*> clashing;
    for (ScheduledEvent& e : events) {
        if (e.id > 0 && used.insert(e.id).second) continue;
        clashing.push_back(&e);
    }
    qint64 next = highest + 1;
    int lowestFree = 1;
    for (ScheduledEvent* e : clashing) {
        if (next <= INT_MAX) {
            e->id = static_cast<int>(next++);
        } else {
            // Ids up to the int limit are in use: fill the gaps from below.
            while (used.count(lowestFree)) ++lowestFree;
            e->id = lowestFree;
        }
        used.insert(e->id);
    }
    *nextId = next;
    return static_cast<int>(clashing.size());
}

void logLine(const QString& text) {
    std::fprintf(stderr, "[EventScheduler] %s\n", text.toLocal8Bit().constData());
}

}  // namespace

QString EventScheduler::toJson() const {
    QJsonArray events;
    for (const ScheduledEvent& event : events_) events.append(eventObject(event));
    QJsonArray wheels;
    for (const ClockWheel& wheel : clockWheels_) wheels.append(QString::fromStdString(wheel.toJson()));
    QJsonObject root;
    root.insert("events", events);
    root.insert("clock_wheels", wheels);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

bool EventScheduler::saveToFile(const QString& path) const {
    const QByteArray bytes = toJson().toUtf8();
    QString error;
    if (!writeWholeFile(path, bytes, &error)) {
        logLine(QString("Cannot save the schedule to %1: %2; the old file is kept").arg(path, error));
        return false;
    }
    return true;
}

bool EventScheduler::loadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QString("Cannot open the schedule %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Read one byte past the limit, so that a file whose size is not known in
    // advance is refused as well.
    const QByteArray data = file.size() > kMaxFileBytes ? QByteArray() : file.read(kMaxFileBytes + 1);
    if (file.size() > kMaxFileBytes || data.size() > kMaxFileBytes) {
        logLine(QString("The schedule %1 is larger than 16 MiB; not loaded").arg(path));
        return false;
    }
    QString error;
    if (!loadFromJson(data, &error)) {
        logLine(QString("Cannot load the schedule %1: %2").arg(path, error));
        return false;
    }
    return true;
}

bool EventScheduler::loadFromJson(const QByteArray& json, QString* error) {
    if (json.size() > kMaxFileBytes) {
        if (error) *error = "larger than 16 MiB";
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QString("not valid JSON (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        if (error) *error = "not a JSON object";
        return false;
    }
    const QJsonObject root = document.object();
    // Every wheel holds 60 slots, however short its text: without a limit a
    // file of empty strings would ask for gigabytes.
    const QJsonArray eventArray = root.value("events").toArray();
    const QJsonArray wheelArray = root.value("clock_wheels").toArray();
    if (eventArray.size() > kMaxEvents || wheelArray.size() > kMaxClockWheels) {
        if (error) {
            *error = QString("holds %1 events and %2 clock wheels; at most %3 and %4 are read")
                         .arg(eventArray.size())
                         .arg(wheelArray.size())
                         .arg(kMaxEvents)
                         .arg(kMaxClockWheels);
        }
        return false;
    }

    std::vector<ScheduledEvent> events;
    events.reserve(static_cast<size_t>(eventArray.size()));
    for (const QJsonValue value : eventArray) events.push_back(eventFromObject(value.toObject()));
    qint64 nextId = 1;
    const int renumbered = renumberIds(events, &nextId);
    if (renumbered > 0) {
        logLine(QString("%1 event(s) with a duplicate or invalid id were given new ids").arg(renumbered));
    }

    std::vector<ClockWheel> wheels;
    wheels.reserve(static_cast<size_t>(wheelArray.size()));
    for (const QJsonValue value : wheelArray) {
        wheels.push_back(ClockWheel::fromJson(value.toString().toStdString()));
    }

    events_ = std::move(events);
    clockWheels_ = std::move(wheels);
    nextId_ = nextId;
    airedOnce_.clear();
    return true;
}

}  // namespace qln
