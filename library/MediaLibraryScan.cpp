// MediaLibrary: the folder scanner and the re-tagger, run on one worker thread.
#include <QString>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "library/FolderWalk.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"
#include "library/TagIO.h"
#include "library/TagReadAhead.h"
#include "platform/QueuedCall.h"

namespace qln {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reports are throttled so that a large tree does not flood the event loop.
constexpr auto kReportInterval = std::chrono::milliseconds(80);
// Rows written per transaction, and the progress report interval.
constexpr int kBatchFiles = 100;
// The discovery reports keep at most this many of the files found since the
// last report: the scan window shows no more than the last 200.
constexpr size_t kMaxFilesPerReport = 200;

struct FoundFile {
    QString path;
    QString category;
    int audio;
    int video;
    int image;
};

const char* const kCloudMarkers[] = {"GoogleDrive", "google-drive", "googledrive", "Dropbox", "OneDrive",
                                     "iCloud",      "CloudStorage", "Box Sync",    "pCloud",  "Nextcloud",
                                     "ownCloud",    "/Volumes/",    "/net/",       "smb://",  "nfs://"};

const char* const kSkippedDirectories[] = {"node_modules", "__pycache__", ".gradle",     ".cargo", ".npm",   ".yarn",
                                           ".git",         ".Trash",      "DerivedData", "Pods",   ".stack", ".m2",
                                           ".venv",        "venv",        ".tox",        ".cache", ".local", ".rustup"};

struct WorkItem {
    std::string path;
    std::string category;
};

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The extension with its dot, lower-case; empty for none or a name whose
// only dot is its first character.
std::string extensionOf(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string();
    return asciiLower(std::string(fileName.substr(dot)));
}

bool isValidUtf8(const std::string& bytes) {
    // Plain ASCII, the usual case, needs no decoding.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// Whether the file still has the size and time its row was made from.
bool unchangedSince(const std::string& path, int64_t size, int64_t mtime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return static_cast<int64_t>(st.st_size) == size && static_cast<int64_t>(st.st_mtime) == mtime;
}

bool reportDue(Clock::time_point& last) {
    const Clock::time_point now = Clock::now();
    if (now - last < kReportInterval) return false;
    last = now;
    return true;
}

}  // namespace

const std::vector<std::string> MediaLibrary::videoExtensions = {".mp4",  ".mkv", ".avi", ".mov",  ".wmv", ".flv",
                                                                ".webm", ".m4v", ".mpg", ".mpeg", ".ts",  ".mts",
                                                                ".m2ts", ".vob", ".3gp", ".ogv",  ".divx"};

const std::vector<std::string> MediaLibrary::imageExtensions = {".jpg", ".jpeg", ".png",  ".gif",  ".bmp", ".tiff",
                                                                ".tif", ".webp", ".heic", ".heif", ".svg", ".ico"};

std::string MediaLibrary::classifyMediaFile(const std::string& extension,
                                            const std::vector<std::string>& audioExtensions) {
    const auto holds = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), extension) != list.end();
    };
    if (holds(audioExtensions)) return "audio";
    if (holds(videoExtensions)) return "video";
    if (holds(imageExtensions)) return "image";
    return std::string();
}

bool MediaLibrary::isCloudSyncedPath(const std::string& path) {
    for (const char* marker : kCloudMarkers)
        if (path.find(marker) != std::string::npos) return true;
    return false;
}

bool MediaLibrary::shouldSkipDirectory(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (const char* skipped : kSkippedDirectories)
        if (name == skipped) return true;
    return path.find("/go/pkg/mod") != std::string::npos || path.find("/go/pkg/sumdb") != std::string::npos;
}

MediaLibrary::RowStamp MediaLibrary::rowStamp(const std::string& filePath) {
    RowStamp row;
    const auto lock = acquire();
    SqlStatement s(
        prepare("SELECT id, file_size, file_mtime, COALESCE(title, '') = '' FROM tracks WHERE file_path = ?"));
    if (!s.valid()) return row;
    s.bindText(1, filePath);
    if (s.step() != SQLITE_ROW) return row;
    row.id = s.int64(0);
    row.fileSize = s.int64(1);
    row.fileMtime = s.int64(2);
    row.titleEmpty = s.int32(3) != 0;
    return row;
}

std::unordered_map<std::string, MediaLibrary::RowStamp> MediaLibrary::allRowStamps() {
    std::unordered_map<std::string, RowStamp> rows;
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT file_path, id, file_size, file_mtime, COALESCE(title, '') = '' FROM tracks"));
    while (s.valid() && s.step() == SQLITE_ROW) {
        RowStamp& row = rows[s.text(0)];
        row.id = s.int64(1);
        row.fileSize = s.int64(2);
        row.fileMtime = s.int64(3);
        row.titleEmpty = s.int32(4) != 0;
    }
    return rows;
}

void MediaLibrary::startScan(const std::vector<std::string>& folders, const std::vector<std::string>& audioExtensions) {
    startWorker([this, folders, audioExtensions] { scanWorker(folders, audioExtensions); });
}

void MediaLibrary::startRetagAll() {
    startWorker([this] { retagWorker(); });
}

void MediaLibrary::cancelScan() {
    cancel_ = true;
}

void MediaLibrary::startWorker(std::function<void()> work) {
    if (busy_.load()) return;
    busy_ = true;
    cancel_ = false;
    emit scanStarted();
    if (worker_.joinable()) worker_.join();
    try {
        worker_ = std::thread(std::move(work));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "[Scanner] cannot start the worker thread: %s\n", e.what());
        // The listeners were told a scan started: tell them it ended.
        QueuedCall::post(this, [this] {
            busy_ = false;
            emit scanFinished(0, 0, 0);
            emit libraryChanged();
        });
    }
}

void MediaLibrary::stopWorker() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void MediaLibrary::scanWorker(std::vector<std::string> folders, std::vector<std::string> extensions) {
    for (std::string& extension : extensions) {
        if (extension.empty() || extension[0] != '.') extension.insert(extension.begin(), '.');
        extension = asciiLower(extension);
    }

    for (const std::string& folder : folders) {
        if (!isCloudSyncedPath(folder)) continue;
        const QString dir = QString::fromStdString(folder);
        QueuedCall::post(this, [this, dir] { emit scanCloudDetected(dir); });
    }

    // Discovery: walk every root, count media files by kind and list the
    // audio ones.
    std::vector<WorkItem> work;
    int audio = 0;
    int video = 0;
    int image = 0;
    Clock::time_point lastReport = Clock::now();
    std::deque<FoundFile> found;
    const auto reportFound = [this, &found] {
        if (found.empty()) return;
        QueuedCall::post(this, [this, files = std::move(found)] {
            for (const FoundFile& f : files) emit scanFileFound(f.path, f.category, f.audio, f.video, f.image);
        });
        found.clear();
    };
    for (const std::string& folder : folders) {
        if (cancel_) break;
        FolderWalk walk(folder);
        if (walk.error() != 0) {
            std::fprintf(stderr, "[Scanner] cannot open dir '%s': %s\n", folder.c_str(),
                         std::system_category().message(walk.error()).c_str());
            continue;
        }
        while (!cancel_ && walk.next()) {
            const std::string& path = walk.path();
            if (walk.kind() == FolderWalk::Kind::Directory) {
                if (shouldSkipDirectory(path)) walk.skipDirectory();
                continue;
            }
            if (walk.kind() != FolderWalk::Kind::File) continue;
            const std::string category = classifyMediaFile(extensionOf(walk.name()), extensions);
            if (category.empty()) continue;
            if (category == "audio" && !isValidUtf8(path)) {
                // Such a name cannot be stored, shown or opened again from
                // the library's text.
                const std::string shown = QString::fromUtf8(QByteArray::fromStdString(path)).toStdString();
                std::fprintf(stderr, "[Scanner] skipping file whose name is not valid UTF-8: %s\n", shown.c_str());
                continue;
            }
            if (category == "audio") {
                work.push_back({path, category});
                ++audio;
            } else if (category == "video") {
                ++video;
            } else {
                ++image;
            }
            // Every file is reported, but in one queued call per 80 ms, so
            // a small folder lists all its files and a large tree does not
            // flood the event loop.
            found.push_back({QString::fromStdString(path), QString::fromStdString(category), audio, video, image});
            if (found.size() > kMaxFilesPerReport) found.pop_front();
            if (reportDue(lastReport)) reportFound();
        }
        if (walk.error() != 0) {
            std::fprintf(stderr, "[Scanner] skipping inaccessible path: %s\n",
                         std::system_category().message(walk.error()).c_str());
        }
    }
    reportFound();
    QueuedCall::post(this, [this, audio, video, image] {
        emit scanFileFound(QString(), QStringLiteral("summary"), audio, video, image);
    });

    // Tagging: tags are read on a few threads without the library mutex;
    // the rows of each batch are then written in one short transaction.
    const int total = static_cast<int>(work.size());
    int processed = 0;
    int added = 0;
    int updated = 0;
    std::vector<TrackTags> pending;
    std::vector<std::string> paths;
    paths.reserve(work.size());
    for (const WorkItem& item : work) paths.push_back(item.path);
    // A file whose row was made from this very size and time needs no tag
    // read: a rescan of an unchanged tree costs a look-up and a stat per
    // file, checked up front on a few threads. The rows are taken in one
    // query so that the checks and the readers never wait for the library
    // while a batch is being written; the write itself looks again.
    const std::unordered_map<std::string, RowStamp> known =
        work.empty() ? std::unordered_map<std::string, RowStamp>() : allRowStamps();
    const auto isCurrent = [&known](const std::string& path) {
        const auto it = known.find(path);
        return it != known.end() && !it->second.titleEmpty &&
               unchangedSince(path, it->second.fileSize, it->second.fileMtime);
    };
    // Paths written by this scan: a file met twice (one root inside
    // another) finds its first visit's row.
    std::unordered_set<std::string> written;
    const auto flush = [&] {
        if (pending.empty()) return;
        LibraryTransaction batch(*this);
        for (TrackTags& tags : pending) {
            // A file neither in the library before the scan nor written by
            // it is new; the rest are looked up again, under the batch.
            const bool seen = known.count(tags.file_path) != 0 || written.count(tags.file_path) != 0;
            const RowStamp existing = seen ? rowStamp(tags.file_path) : RowStamp();
            if (existing.id != 0) {
                if (tags.file_size != existing.fileSize || existing.titleEmpty ||
                    tags.file_mtime != existing.fileMtime) {
                    updateTrackTags(existing.id, tags);
                    ++updated;
                }
            } else if (addTrack(tags) > 0) {
                ++added;
            }
            written.insert(std::move(tags.file_path));
        }
        pending.clear();
    };
    const int threads = TagReadAhead::defaultThreads();
    // An empty library holds none of them: nothing to check.
    const std::vector<char> current = known.empty() ? std::vector<char>(paths.size(), 0)
                                                    : TagReadAhead::markCurrent(paths, isCurrent, cancel_, threads);
    std::vector<std::string> toRead;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!current[i]) toRead.push_back(std::move(paths[i]));
    }
    TagReadAhead reader(toRead, cancel_, threads);
    lastReport = Clock::now();
    for (size_t i = 0; i < work.size(); ++i) {
        const WorkItem& item = work[i];
        if (cancel_) break;
        TagReadAhead::Result result;
        if (!current[i]) {
            result = reader.next();
            if (result.cancelled) break;  // also a file left unread by the cancel
        }
        ++processed;
        if (!current[i]) {
            if (!result.readable) {
                std::fprintf(stderr, "[Scanner] cannot read tags, skipped: %s\n", item.path.c_str());
                continue;
            }
            // Kept (the file may be fixed later, and a rescan then fills
            // the row), but said, since it will not play as it is.
            if (result.tags.duration_ms == 0 && result.tags.sample_rate == 0)
                std::fprintf(stderr, "[Scanner] no audio found, added by its file name: %s\n", item.path.c_str());
            pending.push_back(std::move(result.tags));
        }
        if (processed % kBatchFiles == 0) {
            flush();
            QueuedCall::post(this, [this, processed, total] { emit scanProgress(processed, total); });
        } else if (pending.size() >= static_cast<size_t>(kBatchFiles)) {
            flush();
        }
        if (reportDue(lastReport)) {
            const QString file = QString::fromStdString(item.path);
            const QString kind = QString::fromStdString(item.category);
            QueuedCall::post(this,
                             [this, processed, total, file, kind] { emit scanTagging(processed, total, file, kind); });
        }
    }
    flush();
    // The library stays busy until its listeners hear the end: a start
    // accepted before scanFinished is delivered would have its scanStarted
    // arrive ahead of the old scan's scanFinished.
    QueuedCall::post(this, [this, processed, total, added, updated] {
        busy_ = false;
        emit scanProgress(processed, total);
        emit scanFinished(added, updated, 0);
        emit libraryChanged();
    });
}

void MediaLibrary::retagWorker() {
    std::vector<std::pair<int64_t, std::string>> rows;
    {
        const auto lock = acquire();
        SqlStatement s(prepare("SELECT id, file_path FROM tracks"));
        while (s.valid() && s.step() == SQLITE_ROW) rows.emplace_back(s.int64(0), s.text(1));
    }

    const int total = static_cast<int>(rows.size());
    int updated = 0;
    std::vector<std::pair<int64_t, TrackTags>> pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        LibraryTransaction batch(*this);
        for (const auto& row : pending) updateTrackTags(row.first, row.second);
        pending.clear();
    };
    TagIO tagIO;
    for (int i = 0; i < total && !cancel_; ++i) {
        TrackTags tags;
        if (tagIO.readTags(rows[i].second, tags, false)) {
            pending.emplace_back(rows[i].first, std::move(tags));
            ++updated;
        } else {
            std::fprintf(stderr, "[Scanner] cannot read tags, row kept as it is: %s\n", rows[i].second.c_str());
        }
        const int done = i + 1;
        if (done % kBatchFiles == 0) {
            flush();
            QueuedCall::post(this, [this, done, total] { emit scanProgress(done, total); });
        }
    }
    flush();
    QueuedCall::post(this, [this, updated] {
        busy_ = false;  // as at the end of a scan
        emit scanFinished(0, updated, 0);
        emit libraryChanged();
    });
}

}  // namespace qln
