/*
 * Fetches a station list through a parser and mirrors it into a database under a source key. A
 * refresh merely starts the download; the result arrives later through the parser's finished
 * signal, which replaces the list, queues a save and then announces the list. Loading from the
 * database fills the same list without a download. Queued saves hold a bare database pointer, so
 * the database must stay alive until waitForSaves has returned true.
 */
#include "browser/RadioDirectoryPlugin.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include "browser/YpDatabase.h"
#include "browser/YpParser.h"

namespace qln {

RadioDirectoryPlugin::RadioDirectoryPlugin(const QString& id, const QString& name, const QString& description,
                                           const QString& directoryUrl, const QIcon& icon, YpDatabase* database,
                                           const QString& sourceKey, QObject* parent)
    : MediaBrowserPlugin(parent),
      parser(new YpParser(this)),
      database(database),
      id(id),
      name_(name),
      description_(description),
      directoryUrl(directoryUrl),
      sourceKey(sourceKey.toLatin1()),
      icon_(icon),
      clock_([] { return QDateTime::currentSecsSinceEpoch(); }) {
    connect(parser, &YpParser::finished, this, &RadioDirectoryPlugin::onStationsParsed);
    connect(parser, &YpParser::error, this, &MediaBrowserPlugin::error);
    connect(parser, &YpParser::downloadProgress, this, &MediaBrowserPlugin::progress);
}

RadioDirectoryPlugin::~RadioDirectoryPlugin() {
    parser->abort();
}

QString RadioDirectoryPlugin::version() const {
    return QStringLiteral("1.0");
}

void RadioDirectoryPlugin::refresh() {
    parser->fetch(directoryUrl);
}

void RadioDirectoryPlugin::cancel() {
    parser->abort();
}

bool RadioDirectoryPlugin::isBusy() const {
    return parser->isBusy();
}

void RadioDirectoryPlugin::onStationsParsed(const QList<YpStation>& list) {
    stations_ = list;
    if (database && !sourceKey.isEmpty()) {
        // Finished saves are dropped here so that the handles do not pile up over many refreshes.
        saveJobs_.removeIf([](const PoolJob& job) { return job.isFinished(); });
        // The general lane runs one task at a time in order, so saves never
        // overlap and the newest list is written last.
        saveJobs_.append(PoolJob::post(
            WorkerLane::General, [db = database, copy = list, key = sourceKey] { db->replaceStations(copy, key); }));
    }
    // The save may still be queued now, so a slot that reads the database can find the previous
    // list there.
    emit stationsReady(stations_);
}

bool RadioDirectoryPlugin::waitForSaves(int timeoutMs) {
    // One deadline covers all jobs together: with 1000 ms and a first job that takes 700, the
    // second gets about 300.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (const PoolJob& job : std::as_const(saveJobs_)) {
        const qint64 left = deadline.remainingTime();
        if (!job.wait(left < 0 ? -1 : int(left))) return false;
    }
    saveJobs_.clear();
    return true;
}

bool RadioDirectoryPlugin::loadCachedStations() {
    if (!database || !database->isOpen() || sourceKey.isEmpty()) return false;
    // An age of 14400 seconds still loads, while 14401 up to 999999999 is refused.
    const qint64 age = clock_() - database->lastUpdated(sourceKey);
    // A source without an update record reads as updated at 0 and loads
    // whatever its age; a clock set back counts as fresh.
    if (age > kFreshSeconds && age <= 999999999) return false;
    if (database->stationCount(sourceKey) == 0) return false;
    // Read into a local first, so a failed load leaves the current list untouched.
    QList<YpStation> cached = database->loadStations(sourceKey);
    if (cached.isEmpty()) return false;
    stations_ = std::move(cached);
    return true;
}

}  // namespace qln
