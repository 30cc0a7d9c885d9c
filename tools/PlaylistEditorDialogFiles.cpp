// PlaylistEditorDialog: bringing tracks in (files, playlist files) and
// sending the show out (a playlist file, the library).
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

#include <unordered_map>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistExporter.h"
#include "library/PlaylistReader.h"
#include "platform/widgets/Prompts.h"
#include "tools/PlaylistEditorDialog.h"
#include "tools/PlaylistLibraryWidget.h"
#include "tools/PlaylistTrackTable.h"

namespace qln {

namespace {

// Qt splits this string at each ";;" into separate choices. The patterns only narrow what the
// chooser lists, and "All Files" lets a user pick anything, so the slots below can't assume a
// chosen path is audio.
const char* const kAudioFilter =
    "Audio Files (*.mp3 *.flac *.ogg *.opus *.aac *.m4a *.wav *.aiff *.wv *.ape);;All Files (*)";
const char* const kPlaylistFilter = "Playlist Files (*.m3u *.m3u8 *.pls *.xspf);;All Files (*)";

// With a start position of 0, rfind can match only at the very beginning, so this is a prefix
// test: a scheme name further along a path does not make the entry a stream.
bool isStream(const std::string& location) {
    for (const char* prefix : {"http://", "https://", "rtmp://", "rtsp://"})
        if (location.rfind(prefix, 0) == 0) return true;
    return false;
}

// The library's records for the paths, by path; one batched read.
std::unordered_map<std::string, TrackRecord> knownTracks(MediaLibrary* library, const std::vector<std::string>& paths) {
    std::unordered_map<std::string, TrackRecord> known;
    // Without a library the map is empty, and callers then treat each path as a file outside it.
    if (!library || paths.empty()) return known;
    for (TrackRecord& track : library->tracksByPaths(paths)) {
        // The key is copied out before the record is moved, so it never depends on which of the
        // two the map builds first. If two records share a path, emplace keeps the earlier one.
        const std::string path = track.file_path;
        known.emplace(path, std::move(track));
    }
    return known;
}

// The match is by id alone, so a playlist renamed elsewhere still counts as stored.
bool isStored(MediaLibrary& library, int64_t playlistId) {
    for (const PlaylistInfo& playlist : library.playlists())
        if (playlist.id == playlistId) return true;
    return false;
}

// A file outside the library: its path, and its file name without the last
// suffix as title ("01. Intro.mp3" is "01. Intro").
TrackRecord outsideTrack(const std::string& path) {
    TrackRecord track;
    track.file_path = path;
    track.title = QFileInfo(QString::fromStdString(path)).completeBaseName().toStdString();
    return track;
}

}  // namespace

// totalMs_ doubles as the start time of the next row. With a total of 180000 and new tracks of
// 200000 and 100000 ms, the rows start at 180000 and 380000 and the total ends at 480000.
void PlaylistEditorDialog::appendRecords(std::vector<TrackRecord> records) {
    const int first = table_->rowCount();
    table_->setRowCount(first + int(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        fillRow(first + int(i), records[i], totalMs_);
        totalMs_ = addSaturated(totalMs_, records[i].duration_ms);
        // The move comes last because fillRow and the sum still read the record. Pushing here in
        // loop order keeps trackList_ parallel to the rows.
        trackList_.push_back(std::move(records[i]));
    }
    renumberRows();
    updateStats();
}

void PlaylistEditorDialog::onAddTracks() {
    const QStringList chosen = Prompts::current().openFileNames(this, QStringLiteral("Add Tracks to Playlist"),
                                                                QString(), QString::fromUtf8(kAudioFilter));
    if (chosen.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    const auto known = knownTracks(library_, paths);
    std::vector<TrackRecord> records;
    records.reserve(paths.size());
    for (const std::string& path : paths) {
        const auto found = known.find(path);
        // Each row gets its own copy of the library's record, so a path chosen twice would give
        // two full rows. Rows follow the order in which the chooser returned the paths.
        records.push_back(found != known.end() ? found->second : outsideTrack(path));
    }
    appendRecords(std::move(records));
}

void PlaylistEditorDialog::onImportPlaylist() {
    const QString path = Prompts::current().openFileName(this, QStringLiteral("Import Playlist"), QString(),
                                                         QString::fromUtf8(kPlaylistFilter));
    if (path.isEmpty()) return;
    const std::vector<PlaylistEntry> entries = PlaylistReader::read(path.toStdString());
    if (entries.empty()) {
        Prompts::current().warning(this, QStringLiteral("Import"), QString("No tracks found in: %1").arg(path));
        return;
    }
    // These pointers lead into entries, which has to stay alive and unchanged until the loop below
    // has built the records.
    std::vector<const PlaylistEntry*> local;
    std::vector<std::string> locations;
    for (const PlaylistEntry& entry : entries) {
        // Streams are dropped before the lookup, so the count reported at the end covers only the
        // entries that became rows.
        if (isStream(entry.location)) continue;
        local.push_back(&entry);
        locations.push_back(entry.location);
    }
    const auto known = knownTracks(library_, locations);
    std::vector<TrackRecord> records;
    records.reserve(local.size());
    for (const PlaylistEntry* entry : local) {
        const auto found = known.find(entry->location);
        // For a file the library knows, its record wins, and the title and duration written in the
        // playlist file are ignored.
        if (found != known.end()) {
            records.push_back(found->second);
            continue;
        }
        TrackRecord track = outsideTrack(entry->location);
        if (!entry->title.empty()) track.title = entry->title;
        // A negative length counts as 0, so the row does not pull later start times backwards. The
        // widening comes before the multiplication, which keeps long durations from overflowing an
        // int: 245 seconds becomes 245000.
        track.duration_ms = entry->duration_secs < 0 ? 0 : int64_t(entry->duration_secs) * 1000;
        records.push_back(std::move(track));
    }
    // Taken now because the next line moves the records away.
    const int count = int(records.size());
    appendRecords(std::move(records));
    Prompts::current().information(this, QStringLiteral("Import"),
                                   QString("Imported %1 track(s) from:\n%2").arg(QString::number(count), path));
}

void PlaylistEditorDialog::onExportPlaylist() {
    if (trackList_.empty()) {
        Prompts::current().warning(this, QStringLiteral("Export"),
                                   QStringLiteral("Add at least one track before exporting."));
        return;
    }
    QString name = nameEdit_->text().trimmed();
    if (name.isEmpty()) name = QStringLiteral("playlist");
    const int index = formatCombo_->currentIndex();
    // The combo's entries must stand in the enum's order, as the index is cast straight to a
    // format. An index outside M3U to ASX, such as Qt's -1 for no selection, falls back to M3U8.
    const auto format = index >= M3U && index <= ASX ? static_cast<PlaylistFormat>(index) : M3U8;
    const QString ext = PlaylistExporter::formatExtension(format);
    const QString label = PlaylistExporter::formatName(format);
    const QString path = Prompts::current().saveFileName(this, QStringLiteral("Export Playlist As"),
                                                         PlaylistLibraryWidget::suggestedFileName(name, ext),
                                                         QString("%1 (*.%2)").arg(label, ext));
    if (path.isEmpty()) return;
    // Rows may have been reordered in the table, so the list is rebuilt before writing and the
    // file follows what the user sees.
    syncTracksFromTable();
    if (PlaylistExporter::write(trackList_, path, format, name))
        Prompts::current().information(this, QStringLiteral("Export"), QString("Exported to:\n%1").arg(path));
    else
        Prompts::current().warning(this, QStringLiteral("Export Failed"), QString("Could not write:\n%1").arg(path));
}

// A blank name, a missing library or a failed store each return before accept(), which leaves the
// dialog open with its rows.
void PlaylistEditorDialog::onSaveToLibrary() {
    const QString name = nameEdit_->text().trimmed();
    if (name.isEmpty()) {
        Prompts::current().warning(this, QStringLiteral("Save"), QStringLiteral("Please enter a playlist name."));
        nameEdit_->setFocus();
        return;
    }
    if (!library_) return;
    syncTracksFromTable();
    // storePlaylist has already told the user why it failed, so no second message is needed here.
    if (!storePlaylist(name)) return;
    Prompts::current().information(
        this, QStringLiteral("Saved"),
        QString("Playlist \"%1\" saved — %2 track(s).").arg(name, QString::number(trackList_.size())));
    accept();
}

bool PlaylistEditorDialog::storePlaylist(const QString& name) {
    if (!library_->isOpen()) {
        Prompts::current().warning(this, QStringLiteral("Save"),
                                   QString("The library is not open: \"%1\" was not saved.").arg(name));
        return false;
    }
    // Rows outside the library are stored when the library holds their file
    // by now; looked up before the batch, which should hold the library only
    // for the writes.
    std::vector<std::string> unknown;
    // Records with an id of their own need no lookup, and one with neither id nor path can't be
    // looked up at all.
    for (const TrackRecord& track : trackList_)
        if (track.id <= 0 && !track.file_path.empty()) unknown.push_back(track.file_path);
    const auto known = knownTracks(library_, unknown);

    // One batch: a failure or a crash part way leaves the old entries whole.
    LibraryTransaction batch(*library_);
    // A playlist deleted since the editor opened (in the panel, by another
    // window) is stored afresh under the name: the edit is not lost while
    // the dialog says it was saved.
    if (playlistId_ <= 0 || !isStored(*library_, playlistId_)) {
        const int64_t id = library_->createPlaylist(name.toStdString(), std::string());
        if (id <= 0) {
            batch.commit();
            Prompts::current().warning(this, QStringLiteral("Save"),
                                       QString("Could not create the playlist \"%1\" in the library.").arg(name));
            return false;
        }
        // Remembering the new id makes playlistId() report the stored playlist, and the clear and
        // add calls below write to it.
        playlistId_ = id;
        setWindowTitle(QString("Playlist Editor Pro — %1").arg(name));
    } else {
        library_->renamePlaylist(playlistId_, name.toStdString());
    }
    // Every stored entry goes, whatever gaps its positions have.
    library_->clearPlaylist(playlistId_);
    for (size_t i = 0; i < trackList_.size(); ++i) {
        const TrackRecord& track = trackList_[i];
        int64_t id = track.id;
        // The id found by path is used for this write only; the record in trackList_ keeps its
        // own. Rows stored, unknown, stored are written at positions 0 and 2.
        if (id <= 0 && !track.file_path.empty()) {
            const auto found = known.find(track.file_path);
            id = found != known.end() ? found->second.id : 0;
        }
        // A skipped record keeps its position number empty.
        if (id > 0) library_->addTrackToPlaylist(playlistId_, id, int(i));
    }
    return true;
}

}  // namespace qln
