// The scheduler's costs on a large schedule: 1,000 events and 100 clock
// wheels.
//   build/bench/broadcast/bench_event_scheduler
// The ticks are read against their 1,000 ms interval (time per tick / 1 s);
// loading and saving against Qt's JSON classes parsing and writing the same
// bytes alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include <vector>

#include "broadcast/EventScheduler.h"

namespace {

// Everything is computed from the loop counters, with no random values, so each benchmark that
// calls this works on the same schedule and their times can be compared.
void fillLargeSchedule(qln::EventScheduler& scheduler) {
    for (int w = 0; w < 100; ++w) {
        qln::ClockWheel wheel("Wheel " + std::to_string(w));
        for (int m = 0; m < qln::ClockWheel::kSlotCount; ++m) {
            qln::ClockWheelSlot& slot = wheel.slotForMinute(m);
            // Categories run from 1 to 7 and shift by one from wheel to wheel: wheel 3, minute 5
            // gives 1 + 8 % 7 = 2. Minute 15 also gets a playlist and a label, minute 5 a playlist
            // alone, minute 3 neither.
            slot.category = 1 + (m + w) % 7;
            if (m % 5 == 0)
                slot.playlist = "/srv/radio/wheels/" + std::to_string(w) + "/minute-" + std::to_string(m) + ".m3u";
            if (m % 15 == 0) slot.label = "Top of the quarter " + std::to_string(m);
        }
        scheduler.setClockWheel(wheel);
    }
    for (int i = 0; i < 1000; ++i) {
        qln::ScheduledEvent event;
        event.name = QString("Programme %1").arg(i);
        event.playlist = QString("/srv/radio/shows/show-%1.m3u").arg(i);
        // Hour and minute together repeat every 120 events, so 1,000 events share 120 start times,
        // eight or nine on each. Event 100 starts at 04:40 (100 % 24, 700 % 60) and lasts 30
        // minutes; durations go from 30 to 120.
        event.hour = i % 24;
        event.minute = (i * 7) % 60;
        event.duration_min = 30 + (i % 4) * 30;
        event.recurrence = i % 5;
        event.day_of_week = i % 7;
        event.priority = i % 4;
        // The name must match one given to a wheel above. Only even events name a wheel, so only
        // the 50 even-numbered wheels are referred to.
        if (i % 2 == 0) event.clock_wheel = QString("Wheel %1").arg(i % 100);
        scheduler.addEvent(event);
    }
}

// One week of minutes, read in turn by the fake clock.
std::vector<QDateTime> weekOfMinutes() {
    std::vector<QDateTime> minutes;
    // UTC has no daylight-saving jumps, so adding 60 s always gives the next minute of the day and
    // the week has exactly 10,080 entries.
    QDateTime t(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < 7 * 1440; ++i, t = t.addSecs(60)) minutes.push_back(t);
    return minutes;
}

void BM_MinuteChangeTick(benchmark::State& state) {
    qln::EventScheduler scheduler;
    fillLargeSchedule(scheduler);
    const std::vector<QDateTime> minutes = weekOfMinutes();
    size_t next = 0;
    // The lambda holds references, so moving next on moves the scheduler's time without setting
    // the clock again.
    scheduler.setClock([&] { return minutes[next]; });
    scheduler.start();
    for (auto _ : state) {
        // Moving on before the tick means that no two ticks in a row see the same minute. After
        // the last entry the clock goes back to the start of the week.
        next = (next + 1) % minutes.size();
        scheduler.onTick();
    }
}
BENCHMARK(BM_MinuteChangeTick);

// The per-second poll in a minute already acted on, with the system clock.
void BM_SameMinuteTick(benchmark::State& state) {
    qln::EventScheduler scheduler;
    fillLargeSchedule(scheduler);
    scheduler.start();
    // This untimed tick deals with the current minute, so the timed ones find it done, except
    // where the real minute turns during the run.
    scheduler.onTick();
    for (auto _ : state) scheduler.onTick();
}
BENCHMARK(BM_SameMinuteTick);

// Keeps one saved schedule both as a file, for the loader, and as its bytes in memory, for the
// references. The directory is deleted with the object, so it has to outlive every use of path.
struct ScheduleFile {
    ScheduleFile() {
        qln::EventScheduler scheduler;
        fillLargeSchedule(scheduler);
        path = dir.filePath("schedule.json");
        scheduler.saveToFile(path);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
    }
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

ScheduleFile& scheduleFile() {
    static ScheduleFile file;
    return file;
}

void BM_LoadFromFile(benchmark::State& state) {
    qln::EventScheduler scheduler;
    // One scheduler is reused, so each load after the first meets what the previous one left.
    for (auto _ : state) benchmark::DoNotOptimize(scheduler.loadFromFile(scheduleFile().path));
    state.SetBytesProcessed(state.iterations() * scheduleFile().bytes.size());
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

void BM_ReferenceJsonParse(benchmark::State& state) {
    // Parses from memory: neither reading the file nor building events and wheels is in this time.
    for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(scheduleFile().bytes));
    state.SetBytesProcessed(state.iterations() * scheduleFile().bytes.size());
}
BENCHMARK(BM_ReferenceJsonParse)->Unit(benchmark::kMillisecond);

void BM_ToJson(benchmark::State& state) {
    qln::EventScheduler scheduler;
    fillLargeSchedule(scheduler);
    for (auto _ : state) benchmark::DoNotOptimize(scheduler.toJson());
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

void BM_ReferenceJsonWrite(benchmark::State& state) {
    // Parsed once ahead of the loop, so only the writing is timed.
    const QJsonDocument document = QJsonDocument::fromJson(scheduleFile().bytes);
    for (auto _ : state) benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_ReferenceJsonWrite)->Unit(benchmark::kMillisecond);

// Through a temporary file renamed into place (flushed to disk).
void BM_SaveToFile(benchmark::State& state) {
    qln::EventScheduler scheduler;
    fillLargeSchedule(scheduler);
    // A name other than schedule.json keeps the file that BM_LoadFromFile reads unchanged.
    const QString path = scheduleFile().dir.filePath("saved.json");
    for (auto _ : state) benchmark::DoNotOptimize(scheduler.saveToFile(path));
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

// The same bytes written by Qt's JSON classes into a file in place.
void BM_ReferenceJsonWriteToFile(benchmark::State& state) {
    const QJsonDocument document = QJsonDocument::fromJson(scheduleFile().bytes);
    const QString path = scheduleFile().dir.filePath("plain.json");
    for (auto _ : state) {
        QFile file(path);
        // WriteOnly alone truncates, so the file does not grow from pass to pass. The QFile closes
        // at the end of each pass, inside the timed part, but nothing here forces the data to
        // disk.
        file.open(QIODevice::WriteOnly);
        benchmark::DoNotOptimize(file.write(document.toJson(QJsonDocument::Compact)));
    }
}
BENCHMARK(BM_ReferenceJsonWriteToFile)->Unit(benchmark::kMillisecond);

void BM_DetectConflicts(benchmark::State& state) {
    qln::EventScheduler scheduler;
    fillLargeSchedule(scheduler);
    for (auto _ : state) benchmark::DoNotOptimize(scheduler.detectConflicts());
}
BENCHMARK(BM_DetectConflicts)->Unit(benchmark::kMillisecond);

}  // namespace

// The scheduler's timer needs an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
