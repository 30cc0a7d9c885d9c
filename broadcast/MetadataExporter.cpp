/*
 * Renders the current track and a bounded history into text formats and puts them in one
 * directory. A track passes through exportTrack, which checks the directory, extends the history,
 * builds the bytes of every enabled format and then writes them directly or queues them as one
 * job. The history is read and changed without a lock, so the builders run on the calling thread
 * and the worker gets only finished paths and bytes. configure has to supply a directory first,
 * because without one a track is not even recorded.
 */
#include "broadcast/MetadataExporter.h"
#include "platform/WholeFileWrite.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace qln {

namespace {

// An empty artist gives an empty prefix, so the title then stands alone without a leading dash.
std::string artistPrefix(const std::string& artist) {
    return artist.empty() ? std::string() : artist + " - ";
}

QString pathOf(const QString& dir, const char* name) {
    return dir + QLatin1Char('/') + QLatin1String(name);
}

void reportCannotWrite(const QString& path) {
    std::fprintf(stderr, "[MetadataExporter] Cannot write %s\n", path.toLocal8Bit().constData());
}

}  // namespace

MetadataExporter::MetadataExporter() {
    // One thread, kept: the tracks' files are written in the order they came.
    writer_.setMaxThreadCount(1);
    writer_.setExpiryTimeout(-1);
}

// Blocks until the queued jobs are done, so destruction can take as long as a slow disk needs.
MetadataExporter::~MetadataExporter() {
    waitForWrites();
}

void MetadataExporter::waitForWrites() {
    writer_.waitForDone();
}

// Takes effect with the next exportTrack; jobs already queued keep the paths and bytes they were
// built with.
void MetadataExporter::configure(const BroadcasterConfig& config) {
    exportTxt_ = config.export_txt;
    exportLog_ = config.export_log;
    exportM3u_ = config.export_m3u;
    exportPls_ = config.export_pls;
    exportXspf_ = config.export_xspf;
    exportM3u8_ = config.export_m3u8;
    exportDir_ = config.export_dir;
}

void MetadataExporter::exportTrack(const NowPlayingInfo& track) {
    if (exportDir_.empty()) return;
    // A directory that still climbs out after normalisation is refused, also
    // a name that merely holds two dots: the files land only where the user
    // pointed without any doubt.
    const QString dir = QDir::cleanPath(QString::fromStdString(exportDir_));
    if (dir.contains(QLatin1String(".."))) {
        std::fprintf(stderr, "[MetadataExporter] Rejected export dir containing '..': %s\n", exportDir_.c_str());
        return;
    }

    // The track joins the history before the playlists are built, so it is their last entry. At
    // the limit the oldest goes: the 101st track pushes out the first.
    history_.push_back({track.artist, track.title, track.album, track.duration_sec});
    while (history_.size() > size_t(kHistoryLimit)) history_.pop_front();

    // The files go to the directory that was checked: written through the
    // text as given, a symbolic link before a ".." could lead elsewhere.
    std::vector<FileWrite> files;
    // Captures the finished bytes now, because the history may have moved on by the time a
    // background job runs.
    const auto add = [&](const char* name, const std::string& bytes, bool append = false) {
        files.push_back({pathOf(dir, name), QByteArray::fromStdString(bytes), append});
    };
    if (exportTxt_) add("now_playing.txt", textFile(track));
    // The clock is read here and not in the job, so the log shows when the track was exported even
    // if the disk lags behind.
    if (exportLog_) add("playback.log", logLine(track, clock_()), true);
    if (exportM3u_) add("now_playing.m3u", m3uFile(false));
    if (exportPls_) add("now_playing.pls", plsFile());
    if (exportXspf_) add("now_playing.xspf", xspfFile());
    if (exportM3u8_) add("now_playing.m3u8", m3uFile(true));
    if (!background_) {
        for (const FileWrite& f : files) writeFile(f);
        return;
    }
    // The job owns its list and calls a static function, so it touches no member that the calling
    // thread might be changing.
    writer_.start([files = std::move(files)] {
        for (const FileWrite& f : files) writeFile(f);
    });
}

// Album and genre take a line only when they are set, so without an album the genre moves up to
// the second line.
std::string MetadataExporter::textFile(const NowPlayingInfo& track) {
    std::string out = artistPrefix(track.artist) + track.title + "\n";
    if (!track.album.empty()) out += track.album + "\n";
    if (!track.genre.empty()) out += track.genre + "\n";
    return out;
}

std::string MetadataExporter::logLine(const NowPlayingInfo& track, const QTime& time) {
    // The stamp, such as "[09:05:07] ", takes 11 characters and a terminator, which fits the 16
    // bytes.
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", time.hour(), time.minute(), time.second());
    std::string line = stamp + artistPrefix(track.artist) + track.title;
    if (!track.album.empty()) line += " (" + track.album + ")";
    return line + "\n";
}

// A lone "#" line stands where an entry would name its media, so no file path gets out. Artist A,
// title B and 200 seconds give "#EXTINF:200,A - B" and then "#".
std::string MetadataExporter::m3uFile(bool extended) const {
    std::string out = "#EXTM3U\n";
    if (extended) out += "#EXT-X-PLAYLIST-TYPE:EVENT\n";
    for (const HistoryEntry& e : history_) {
        out += "#EXTINF:" + std::to_string(e.duration_sec) + "," + artistPrefix(e.artist) + e.title + "\n#\n";
    }
    return out;
}

std::string MetadataExporter::plsFile() const {
    std::string out = "[playlist]\nNumberOfEntries=" + std::to_string(history_.size()) + "\n\n";
    // Entries count from 1, and the header's total comes from the same history, so the last number
    // equals NumberOfEntries.
    int n = 0;
    for (const HistoryEntry& e : history_) {
        const std::string num = std::to_string(++n);
        out += "File" + num + "=#\n";
        out += "Title" + num + "=" + artistPrefix(e.artist) + e.title + "\n";
        out += "Length" + num + "=" + std::to_string(e.duration_sec) + "\n\n";
    }
    return out + "Version=2\n";
}

std::string MetadataExporter::xspfFile() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
        "  <title>Quillon Now Playing</title>\n"
        "  <trackList>\n";
    for (const HistoryEntry& e : history_) {
        out += "    <track>\n";
        out += "      <title>" + xmlEscape(e.title) + "</title>\n";
        if (!e.artist.empty()) out += "      <creator>" + xmlEscape(e.artist) + "</creator>\n";
        if (!e.album.empty()) out += "      <album>" + xmlEscape(e.album) + "</album>\n";
        // XSPF durations are in milliseconds. Widening before the multiplication matters, as
        // 2147484 seconds times 1000 no longer fits an int. An unknown length of 0 leaves the
        // element out.
        if (e.duration_sec > 0)
            out += "      <duration>" + std::to_string(int64_t(e.duration_sec) * 1000) + "</duration>\n";
        out += "    </track>\n";
    }
    return out + "  </trackList>\n</playlist>\n";
}

std::string MetadataExporter::xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Bytes of multi-byte UTF-8 characters are 0x80 and above. Where char is signed they would
        // be negative, fail the 0x20 test below and be lost without this cast.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control bytes are not allowed in XML 1.0; tab and line ends are.
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += ch;
        }
    }
    return out;
}

void MetadataExporter::writeFile(const FileWrite& f) {
    if (!f.append) {
        if (!writeWholeFile(f.path, f.bytes)) reportCannotWrite(f.path);
        return;
    }
    QFile file(f.path);
    // A short write counts as a failure, and the flush hands Qt's buffer to the system here, so an
    // error at that point is still reported rather than lost when the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(f.bytes) != f.bytes.size() ||
        !file.flush()) {
        reportCannotWrite(f.path);
    }
}

}  // namespace qln
