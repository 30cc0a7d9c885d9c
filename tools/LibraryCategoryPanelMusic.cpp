// How music gets into the library and into categories: the library and
// category actions, the audio-file walk, the assignment with its batches that
// wait for scans, and drag and drop onto the tree.
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "library/FolderWalk.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"
#include "tools/LibraryCategoryPanel.h"

namespace qln {

namespace {

// The suffixes here repeat those of audioExtensions(), and hasAudioSuffix() spells them out once
// more, so a new format has to go into all three lists. The second entry lets the user pick files
// of other kinds; the choice is not tested by suffix afterwards.
const char* const kFileFilter =
    "Audio Files (*.mp3 *.flac *.ogg *.aac *.m4a *.wav *.opus *.wv *.ape *.aiff *.alac *.wma);;All Files (*)";

// The library's scanner writes a file's path as the scanned folder's text
// joined with the names below it, and looks paths up byte for byte: both
// sides use the clean absolute form.
QString cleanAbsolute(const QString& path) {
    // cleanPath() folds the dots of the absolute path: "/m/rock/../pop" becomes "/m/pop". Links
    // are not resolved, as the text has to stay that of the folder handed to the scan.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Expects what cleanAbsolute() returns. "/m/a.mp3" gives "/m"; for "/a.mp3" the last slash is at
// 0, and the root is returned in place of an empty text.
QString folderOf(const QString& cleanPath) {
    const int slash = cleanPath.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? cleanPath.left(slash) : QStringLiteral("/");
}

// The suffix test on the raw bytes of a name, for the folder walk.
bool hasAudioSuffix(std::string_view name) {
    const size_t dot = name.rfind('.');
    // The length limit keeps the copy inside suffix[5] with its closing zero in place, so a format
    // with a longer suffix needs a bigger array as well. "Song.FLAC" has four letters after the
    // dot and becomes "flac"; "a." gives an empty suffix that matches nothing.
    if (dot == std::string_view::npos || name.size() - dot - 1 > 4) return false;
    char suffix[5] = {};
    for (size_t i = dot + 1, j = 0; i < name.size(); ++i, ++j) {
        const char c = name[i];
        suffix[j] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    for (const char* audio : {"mp3", "flac", "ogg", "aac", "m4a", "wav", "opus", "wv", "ape", "aiff", "alac", "wma"})
        if (std::string_view(suffix) == audio) return true;
    return false;
}

bool isValidUtf8(const std::string& bytes) {
    // Pure ASCII is valid UTF-8 already and skips the two conversions below.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    // fromUtf8() puts U+FFFD in place of bytes it cannot decode, so a damaged name comes back as
    // different bytes and the comparison fails.
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// The folders to scan: each once, and none below another (the scan walks
// every sub-folder).
QStringList outermost(const QStringList& folders) {
    // The keys end in a slash so that startsWith() compares whole folder names: "/m/" is a prefix
    // of "/m/rock/" but not of "/m2/". Sorting puts a folder directly before what lies below it,
    // which is why comparing with the last kept key is enough. "/m2", "/m/rock", "/m" and a second
    // "/m" come out as "/m" and "/m2".
    QStringList keys;
    keys.reserve(folders.size());
    for (const QString& folder : folders) keys << (folder.endsWith(QLatin1Char('/')) ? folder : folder + '/');
    keys.sort();
    QStringList out;
    QString kept;
    for (const QString& key : keys) {
        if (!kept.isEmpty() && key.startsWith(kept)) continue;
        kept = key;
        // Takes the added slash off again, except for the root, which is nothing but the slash.
        out << (key.size() > 1 ? key.chopped(1) : key);
    }
    return out;
}

// The scan is given its suffixes with the dot, unlike audioExtensions(): "mp3" becomes ".mp3".
std::vector<std::string> scanExtensions() {
    std::vector<std::string> out;
    for (const QString& suffix : LibraryCategoryPanel::audioExtensions())
        out.push_back(QStringLiteral(".%1").arg(suffix).toStdString());
    return out;
}

// Keeps the order and length of the list: assignFilesToCategory() uses one index for the texts and
// their UTF-8 keys.
std::vector<std::string> utf8(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

// Track ids of the files the library holds, by path.
std::unordered_map<std::string, int64_t> trackIds(MediaLibrary& library, const std::vector<std::string>& paths) {
    // A path without a track has no entry, which the callers read as "still to be scanned". As the
    // map is searched by path, the order and number of the returned records do not matter.
    std::unordered_map<std::string, int64_t> ids;
    for (const TrackRecord& track : library.tracksByPaths(paths))
        if (track.id > 0) ids.emplace(track.file_path, track.id);
    return ids;
}

}  // namespace

const QStringList& LibraryCategoryPanel::audioExtensions() {
    // Built on the first call and alive until the program ends, so the reference may be kept. The
    // entries must stay lower case, since isAudioFile() compares a lower-cased suffix with them.
    static const QStringList suffixes{"mp3",  "flac", "ogg", "aac",  "m4a",  "wav",
                                      "opus", "wv",   "ape", "aiff", "alac", "wma"};
    return suffixes;
}

bool LibraryCategoryPanel::isAudioFile(const QString& fileName) {
    // Judges the text alone and does not touch the disk. Without a slash lastIndexOf() gives -1,
    // and mid(0) keeps the whole name; "/m/Song.MP3" is cut to "Song.MP3", then to "mp3", and
    // accepted.
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && audioExtensions().contains(name.mid(dot + 1).toLower());
}

QStringList LibraryCategoryPanel::collectAudioFiles(const QString& folder) {
    QStringList files;
    if (folder.isEmpty()) return files;
    FolderWalk walk(QFile::encodeName(cleanAbsolute(folder)).toStdString());
    while (walk.next()) {
        const std::string_view name = walk.name();
        if (walk.kind() == FolderWalk::Kind::Directory) {
            // Skipping stops the walk from entering the folder. The library's own rule is asked,
            // so that files are not collected from folders it leaves out.
            if (name.front() == '.' || MediaLibrary::shouldSkipDirectory(walk.path())) walk.skipDirectory();
            continue;
        }
        if (walk.kind() != FolderWalk::Kind::File || name.front() == '.' || !hasAudioSuffix(name)) continue;
        const std::string& path = walk.path();
        // A name that is not UTF-8 cannot be written as text; the scanner
        // passes such files over too.
        if (!isValidUtf8(path)) continue;
        files << QString::fromStdString(path);
    }
    return files;
}

// A file that waits in two batches, say for two categories, counts twice.
int LibraryCategoryPanel::pendingFileCount() const {
    int count = 0;
    for (const PendingBatch& batch : batches_) count += int(batch.files.size());
    return count;
}

// Library actions.

QString LibraryCategoryPanel::askFolder(const QString& title) {
    return Prompts::current().existingDirectory(this, title, QDir::homePath(),
                                                QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void LibraryCategoryPanel::onAddFolderToLibrary() {
    if (!library_) return;
    const QString folder = askFolder(QStringLiteral("Add Folder to Library"));
    // The folder is cleaned here so that the paths the scan stores match those a category action
    // looks up later.
    if (!folder.isEmpty()) requestScan({cleanAbsolute(folder)}, true);
}

void LibraryCategoryPanel::onScanFolderForFiles() {
    if (!library_) return;
    const QString folder = askFolder(QStringLiteral("Scan Folder for Audio Files"));
    if (!folder.isEmpty()) requestScan({cleanAbsolute(folder)}, true);
}

void LibraryCategoryPanel::onAddFilesToLibrary() {
    if (!library_) return;
    const QStringList files = Prompts::current().openFileNames(this, QStringLiteral("Add Files to Library"),
                                                               QDir::homePath(), QString::fromLatin1(kFileFilter));
    if (files.isEmpty()) return;
    QStringList folders;
    // Scans work on folders, so a chosen file stands for its whole folder: picking "/m/a.mp3" and
    // "/m/b.mp3" asks for one scan of "/m", which takes in the other audio files there as well.
    for (const QString& file : files) folders << folderOf(cleanAbsolute(file));
    folders.removeDuplicates();
    requestScan(folders, true);
}

// Category actions.

void LibraryCategoryPanel::onAddFilesToCategory() {
    // Read before the dialog opens, so the files go to the category that was current at that
    // moment.
    const int64_t id = currentCategoryId();
    if (id <= 0 || !library_) return;
    const QStringList files =
        Prompts::current().openFileNames(this, QStringLiteral("Add Files to Category \"%1\"").arg(currentName()),
                                         QDir::homePath(), QString::fromLatin1(kFileFilter));
    if (!files.isEmpty()) assignFilesToCategory(id, files);
}

void LibraryCategoryPanel::onAddFolderToCategory() {
    const int64_t id = currentCategoryId();
    if (id <= 0 || !library_) return;
    const QString folder = askFolder(QStringLiteral("Add Folder to Category \"%1\"").arg(currentName()));
    if (folder.isEmpty()) return;
    // The folder is walked at once, on the GUI thread, to know its files by path: those the
    // library holds already are linked without waiting for a scan.
    const QStringList files = collectAudioFiles(folder);
    if (files.isEmpty()) {
        Prompts::current().information(this, QStringLiteral("No Audio Files"),
                                       QStringLiteral("No supported audio files found in:\n%1").arg(folder));
        return;
    }
    assignFilesToCategory(id, files);
}

// The assignment and its batches.

void LibraryCategoryPanel::assignFilesToCategory(int64_t categoryId, const QStringList& paths) {
    if (!library_ || categoryId <= 0 || paths.isEmpty()) return;

    // clean[i] and keys[i] both stand for paths[i]: the text goes into the batch and its folders,
    // the UTF-8 form is looked up in ids.
    QStringList clean;
    clean.reserve(paths.size());
    for (const QString& path : paths) clean << cleanAbsolute(path);
    const std::vector<std::string> keys = utf8(clean);
    const std::unordered_map<std::string, int64_t> ids = trackIds(*library_, keys);

    // Say five paths come in, three known and two new in one folder: assigned ends at 3, newFiles
    // holds two entries and folders one.
    int assigned = 0;
    QStringList newFiles;
    QStringList folders;
    QSet<QString> seenFolders;
    {
        // One batch for all links: a drop of thousands of files is one commit.
        LibraryTransaction batch(*library_);
        // One track can be named twice, for instance by a dropped folder and a file inside it. Its
        // link is made once, while assigned counts both paths.
        std::unordered_set<int64_t> linked;
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto found = ids.find(keys[i]);
            if (found != ids.end()) {
                ++assigned;
                if (linked.insert(found->second).second) library_->assignTrackCategory(found->second, categoryId);
                continue;
            }
            newFiles << clean[int(i)];
            const QString folder = folderOf(clean[int(i)]);
            if (!seenFolders.contains(folder)) {
                seenFolders.insert(folder);
                folders << folder;
            }
        }
    }
    if (!newFiles.isEmpty()) {
        // Scan number 0 marks the batch as waiting. It must be stored before startWaitingScans(),
        // which gathers the folders of such batches; if the library is busy, the number stays 0
        // until onScanFinished() tries again.
        batches_.push_back({categoryId, newFiles, folders, 0});
        startWaitingScans();
    }
    changed();

    // Found by id, since the current item may be another one by now; the current name is the
    // fallback when the category has no item.
    const QTreeWidgetItem* target = itemForId(categoryId);
    const QString name = target ? target->data(0, NameRole).toString() : currentName();
    if (!newFiles.isEmpty()) {
        // The arg() with several arguments fills the places in one pass, so a category name that
        // contains "%1" is left as it is. The box is modal and comes last: a scan that ends while
        // it is open finds the batch already stored.
        Prompts::current().information(
            this, QStringLiteral("Scanning…"),
            QStringLiteral("%1 track(s) assigned immediately.\n%2 new file(s) are being scanned into the library and "
                           "will be assigned to \"%3\" automatically when done.")
                .arg(QString::number(assigned), QString::number(newFiles.size()), name));
    } else if (assigned > 0) {
        Prompts::current().information(
            this, QStringLiteral("Files Added"),
            QStringLiteral("%1 track(s) assigned to \"%2\".").arg(QString::number(assigned), name));
    }
}

void LibraryCategoryPanel::requestScan(const QStringList& folders, bool announce) {
    // Folders asked for twice do no harm, as outermost() drops repeats. Once a request wants the
    // announcement, it stays due until a scan is taken.
    waitingFolders_ << folders;
    announceWaiting_ = announceWaiting_ || announce;
    startWaitingScans();
}

void LibraryCategoryPanel::startWaitingScans() {
    if (!library_ || library_->isScanning()) return;
    // Works on a copy, because waitingFolders_ must keep its entries until the library has taken
    // the scan.
    QStringList folders = waitingFolders_;
    for (const PendingBatch& batch : batches_)
        if (batch.scan == 0) folders << batch.folders;
    if (folders.isEmpty()) return;

    // A scan counts as taken if the number rises during startScan(). With 2 scans started before,
    // a taken one makes it 3; the waiting batches get number 3 and are over when scansFinished_
    // reaches 3.
    const int before = scansStarted_;
    library_->startScan(utf8(outermost(folders)), scanExtensions());
    if (scansStarted_ == before) return;  // not taken after all; tried again at the next end
    for (PendingBatch& batch : batches_)
        if (batch.scan == 0) batch.scan = scansStarted_;
    waitingFolders_.clear();
    if (announceWaiting_) {
        // Cleared before the signal, so that a slot asking for another scan can set it anew
        // without having it wiped afterwards.
        announceWaiting_ = false;
        emit libraryScanRequested();
    }
}

int LibraryCategoryPanel::settleBatches() {
    if (batches_.empty() || !library_) return 0;
    // The files of all batches are looked up in one call, whichever scan added them.
    std::vector<std::string> keys;
    for (const PendingBatch& batch : batches_)
        for (const QString& file : batch.files) keys.push_back(file.toStdString());
    const std::unordered_map<std::string, int64_t> ids = trackIds(*library_, keys);

    int linked = 0;
    if (!ids.empty()) {
        LibraryTransaction transaction(*library_);
        // Take a batch of files a, b and c with scan number 3. When scan 2 ends and the library
        // holds a, that file is linked and leaves the list. When scan 3 ends with b added, b is
        // linked and c goes with the batch.
        for (PendingBatch& batch : batches_) {
            QStringList waiting;
            for (const QString& file : batch.files) {
                const auto found = ids.find(file.toStdString());
                if (found == ids.end()) {
                    waiting << file;
                    continue;
                }
                library_->assignTrackCategory(found->second, batch.categoryId);
                ++linked;
            }
            batch.files = waiting;
        }
    }
    // A batch whose own scan has ended is done: what that scan did not add
    // (unreadable files, refused formats) will not come.
    batches_.erase(std::remove_if(batches_.begin(), batches_.end(),
                                  [this](const PendingBatch& batch) {
                                      // A batch numbered 0 has no scan yet, so the first
                                      // comparison must keep it although 0 is below any count of
                                      // ended scans.
                                      return batch.files.isEmpty() || (batch.scan > 0 && batch.scan <= scansFinished_);
                                  }),
                   batches_.end());
    return linked;
}

void LibraryCategoryPanel::onScanFinished(int, int, int) {
    // Counted first, because settleBatches() compares the batch numbers with it. Settling comes
    // before the next scan, so a waiting batch whose files have all arrived is dropped and its
    // folders are not asked for again.
    ++scansFinished_;
    if (settleBatches() > 0) changed();
    startWaitingScans();
}

// Drag and drop onto the tree's viewport.

bool LibraryCategoryPanel::eventFilter(QObject* watched, QEvent* event) {
    // Drag events for an item view arrive at its viewport. The three handlers return true in every
    // case, which keeps the tree's own drag handling out.
    if (watched == tree_->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
                return handleDragEnter(event);
            case QEvent::DragMove:
                return handleDragMove(event);
            case QEvent::Drop:
                return handleDrop(event);
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool LibraryCategoryPanel::handleDragEnter(QEvent* event) {
    auto* drag = static_cast<QDragEnterEvent*>(event);
    const QMimeData* data = drag->mimeData();
    if (data && data->hasUrls()) {
        // One usable entry is enough to accept; the position is judged later, in handleDragMove().
        // toLocalFile() is empty for a URL that is not a local file.
        for (const QUrl& url : data->urls()) {
            const QString path = url.toLocalFile();
            if (path.isEmpty()) continue;
            if (isAudioFile(path) || QFileInfo(path).isDir()) {
                drag->acceptProposedAction();
                return true;
            }
        }
    }
    drag->ignore();
    return true;
}

bool LibraryCategoryPanel::handleDragMove(QEvent* event) {
    auto* drag = static_cast<QDragMoveEvent*>(event);
    const QPoint pos = drag->position().toPoint();
    if (categoryIdAt(pos) > 0) {
        // Making the item current shows the user where the drop would land.
        tree_->setCurrentItem(tree_->itemAt(pos));
        drag->acceptProposedAction();
    } else {
        drag->ignore();
    }
    return true;
}

bool LibraryCategoryPanel::handleDrop(QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QPoint pos = drop->position().toPoint();
    const int64_t categoryId = categoryIdAt(pos);
    if (categoryId <= 0) {
        drop->ignore();
        return true;
    }
    QStringList paths;
    const QMimeData* data = drop->mimeData();
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        // The folder test comes first, so a folder named "live.mp3" is walked and not taken for a
        // file.
        if (info.isDir())
            paths << collectAudioFiles(path);
        else if (isAudioFile(path) && info.exists())
            paths << path;
    }
    drop->acceptProposedAction();
    if (paths.isEmpty()) return true;
    tree_->setCurrentItem(tree_->itemAt(pos));
    // The drop is answered first: the program that sent it is not held while
    // the report box is open.
    QTimer::singleShot(0, this, [this, categoryId, paths] { assignFilesToCategory(categoryId, paths); });
    return true;
}

}  // namespace qln
