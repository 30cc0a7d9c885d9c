#pragma once

#include <QString>
#include <QThreadPool>
#include <QTime>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "broadcast/BroadcasterConfig.h"
#include "broadcast/NowPlayingInfo.h"

namespace qln {

// Writes the station's now-playing files into one export directory on every
// track change, for encoders, web pages and on-screen graphics to pick up:
// now_playing.txt with the current track, playback.log with one line per
// track, and four playlists (M3U, PLS, XSPF, M3U8) of the last 100 tracks.
//
// Every file but the log is written to a temporary file and renamed into
// place, so a reader never finds one empty or half written; the log is
// appended. A file that cannot be written gets a "Cannot write" line on
// stderr and the other formats are still written.
//
// Threads: a plain class for the GUI thread. The files are written on the
// caller's thread, or with background writes on, on a thread of the
// exporter's own, one track after the other in order, so that a slow disk
// (every replaced file reaches it before the rename) never holds up the
// caller; what each file holds is decided on the caller's thread either way.
class MetadataExporter {
public:
    static constexpr int kHistoryLimit = 100;

    MetadataExporter();
    ~MetadataExporter();
    MetadataExporter(const MetadataExporter&) = delete;
    MetadataExporter& operator=(const MetadataExporter&) = delete;

    struct HistoryEntry {
        std::string artist;
        std::string title;
        std::string album;
        int duration_sec = 0;
    };

    // Takes the six format flags and the export directory; the history stays.
    void configure(const BroadcasterConfig& config);
    void exportTrack(const NowPlayingInfo& track);
    void setBackgroundWrites(bool on) { background_ = on; }
    // Returns once every track exported so far is on disk.
    void waitForWrites();

    // The local time written into playback.log; tests pin it.
    void setClock(std::function<QTime()> clock) { clock_ = std::move(clock); }

    const std::deque<HistoryEntry>& history() const { return history_; }

    // The file contents, from the history (the text file from the track).
    static std::string textFile(const NowPlayingInfo& track);
    static std::string logLine(const NowPlayingInfo& track, const QTime& time);
    std::string m3uFile(bool extended) const;
    std::string plsFile() const;
    std::string xspfFile() const;
    static std::string xmlEscape(const std::string& text);

private:
    struct FileWrite {
        QString path;
        QByteArray bytes;
        bool append = false;
    };
    static void writeFile(const FileWrite& file);

    bool background_ = false;
    QThreadPool writer_;

    bool exportTxt_ = false;
    bool exportLog_ = false;
    bool exportM3u_ = false;
    bool exportPls_ = false;
    bool exportXspf_ = false;
    bool exportM3u8_ = false;
    std::string exportDir_;
    std::deque<HistoryEntry> history_;
    std::function<QTime()> clock_ = [] { return QTime::currentTime(); };
};

}  // namespace qln
