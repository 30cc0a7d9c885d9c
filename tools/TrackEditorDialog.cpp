/*
 * Edits the tags of one track, or the shared tags of several, and saves them without blocking the
 * window. The constructor builds the form, fills it from the library and then remembers what the
 * widgets show. Saving compares the widgets with that memory, turns the differences into a mask of
 * changed fields and hands the mask with the values to a worker task. The task reads the track
 * rows, lets TagWriteTask write files and library, and posts the outcome back to the application
 * object, where the dialog, if it still exists, reports failures and closes.
 */
#include "tools/TrackEditorDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <unordered_map>

#include "browser/widgets/FormRow.h"
#include "library/AlbumArtCache.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "library/widgets/AlbumArtWidget.h"
#include "platform/ArtImage.h"
#include "platform/QueuedCall.h"
#include "platform/WorkerPool.h"
#include "platform/widgets/Prompts.h"
#include "tools/TagWriteItem.h"
#include "tools/TagWriteTask.h"

namespace qln {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

// The order matters: the loaders need the widgets, and the shown values must be remembered after
// loading, or every loaded field would count as a user's edit. With no ids the dialog is in single
// mode and the form stays blank.
TrackEditorDialog::TrackEditorDialog(MediaLibrary* library, const std::vector<int64_t>& trackIds, QWidget* parent)
    : QDialog(parent), library(library), trackIds(trackIds), multiMode(trackIds.size() > 1) {
    buildUi();
    if (multiMode)
        loadCommonValues();
    else if (!trackIds.empty())
        loadTrack(trackIds.front());
    rememberShownValues();
}

// Kilobytes are cut to whole numbers and megabytes keep one decimal: 1536 gives "1 KB", 1572864
// gives "1.5 MB". There is no larger unit, so 2 GiB reads "2048.0 MB".
QString TrackEditorDialog::formatFileSize(int64_t bytes) {
    if (bytes < 1024) return QString("%1 B").arg(bytes);
    if (bytes < 1048576) return QString("%1 KB").arg(bytes / 1024);
    return QString("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

// Cuts to whole seconds and pads them to two digits: 245999 ms is 245 s, shown as "4:05". Minutes
// are not folded into hours, so one hour reads "60:00".
QString TrackEditorDialog::formatDuration(int64_t milliseconds) {
    const int64_t seconds = milliseconds / 1000;
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

// The art widget and the info labels are created in single mode only, so code that touches them,
// such as loadTrack(), must not run in multi-track mode.
void TrackEditorDialog::buildUi() {
    setWindowTitle(multiMode ? QString("Edit Tags (%1 tracks)").arg(trackIds.size()) : QString("Edit Tags"));
    setMinimumWidth(520);
    auto* mainLayout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;

    if (!multiMode) {
        artWidget = new AlbumArtWidget(this);
        artWidget->setFixedSize(180, 180);
        top->addWidget(artWidget, 0);
    }

    auto* tagsBox = new QGroupBox("Tags", this);
    auto* grid = new QGridLayout(tagsBox);
    int row = 0;
    auto addFormRow = bindFormRow(grid, tagsBox, row);
    titleEdit = new QLineEdit(tagsBox);
    artistEdit = new QLineEdit(tagsBox);
    albumEdit = new QLineEdit(tagsBox);
    genreEdit = new QLineEdit(tagsBox);
    yearSpin = new QSpinBox(tagsBox);
    // The spin box clamps what it is given: a stored year of 2150 shows as 2099. That alone does
    // not change the file, because edits are measured against the shown value.
    yearSpin->setRange(0, 2099);
    // Shown in place of the minimum, so 0, meaning no year, looks blank. It has to be a space: Qt
    // takes an empty string as no special text and would show "0".
    yearSpin->setSpecialValueText(" ");
    trackSpin = new QSpinBox(tagsBox);
    trackSpin->setRange(0, 9999);
    trackSpin->setSpecialValueText(" ");
    bpmSpin = new QDoubleSpinBox(tagsBox);
    bpmSpin->setDecimals(1);
    bpmSpin->setRange(0.0, 999.9);
    bpmSpin->setSpecialValueText(" ");
    keyEdit = new QLineEdit(tagsBox);
    keyEdit->setPlaceholderText("e.g. Am, C#, Gb");
    addFormRow("Title:", titleEdit);
    addFormRow("Artist:", artistEdit);
    addFormRow("Album:", albumEdit);
    addFormRow("Genre:", genreEdit);
    addFormRow("Year:", yearSpin);
    addFormRow("Track #:", trackSpin);
    addFormRow("BPM:", bpmSpin);
    addFormRow("Key:", keyEdit);
    // These fields belong to a single track. onSave() leaves them out of the mask in this mode as
    // well, so enabling one here would not make it save.
    if (multiMode) {
        titleEdit->setEnabled(false);
        titleEdit->setPlaceholderText("(multiple tracks)");
        trackSpin->setEnabled(false);
        bpmSpin->setEnabled(false);
        keyEdit->setEnabled(false);
    }
    top->addWidget(tagsBox, 1);
    mainLayout->addLayout(top);

    if (!multiMode) {
        auto* infoBox = new QGroupBox("File Info", this);
        auto* infoGrid = new QGridLayout(infoBox);
        int infoRow = 0;
        addInfoRow(infoGrid, infoRow, "Format:", formatLabel);
        addInfoRow(infoGrid, infoRow, "Duration:", durationLabel);
        addInfoRow(infoGrid, infoRow, "Bitrate:", bitrateLabel);
        addInfoRow(infoGrid, infoRow, "Sample Rate:", sampleRateLabel);
        addInfoRow(infoGrid, infoRow, "Channels:", channelsLabel);
        addInfoRow(infoGrid, infoRow, "File Size:", fileSizeLabel);
        addInfoRow(infoGrid, infoRow, "File Path:", filePathLabel);
        filePathLabel->setWordWrap(true);
        mainLayout->addWidget(infoBox);
    }

    auto* buttons = new QDialogButtonBox(this);
    saveButton = buttons->addButton("Save", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Save does not close the dialog by itself; it closes through accept() once the task has
    // reported back.
    connect(buttons, &QDialogButtonBox::accepted, this, &TrackEditorDialog::onSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    mainLayout->addWidget(buttons);
}

// `value` is a reference to the caller's label pointer, which is set here, and `row` moves on for
// the next call. The "-" stays when no track could be loaded.
void TrackEditorDialog::addInfoRow(QGridLayout* grid, int& row, const QString& caption, QLabel*& value) {
    QWidget* parent = grid->parentWidget();
    grid->addWidget(new QLabel(caption, parent), row, 0);
    value = new QLabel("-", parent);
    // File names and tags come from outside: never read as markup.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 1);
    ++row;
}

void TrackEditorDialog::loadTrack(int64_t id) {
    if (!library) return;
    const TrackRecord record = library->trackById(id);
    // An id that is not positive marks a track that was not found; the form then stays blank.
    if (record.id <= 0) return;
    titleEdit->setText(text(record.title));
    artistEdit->setText(text(record.artist));
    albumEdit->setText(text(record.album));
    genreEdit->setText(text(record.genre));
    keyEdit->setText(text(record.key_sig));
    yearSpin->setValue(record.year);
    trackSpin->setValue(record.track_number);
    bpmSpin->setValue(record.bpm);

    formatLabel->setText(text(record.format).toUpper());
    durationLabel->setText(formatDuration(record.duration_ms));
    bitrateLabel->setText(QString("%1 kbps").arg(record.bitrate_kbps));
    sampleRateLabel->setText(QString("%1 Hz").arg(record.sample_rate));
    channelsLabel->setText(record.channels == 1 ? "Mono" : "Stereo");
    fileSizeLabel->setText(formatFileSize(record.file_size));
    filePathLabel->setText(text(record.file_path));

    // The note stands until the picture comes, read and decoded on the
    // dialog's own thread.
    artWidget->clear();
    pictureLoading = true;
    // The job gets its own copy of the path, as `record` ends with this function. It produces only
    // a QImage; the QPixmap and the widget are left to the delivered callback, because they belong
    // to the GUI thread.
    pictures.post([this, path = record.file_path](const std::atomic<bool>& stop,
                                                  const PictureWorkers::Deliver& deliver) {
        std::vector<uint8_t> bytes;
        std::string mime;
        QImage picture;
        // Decoded no larger than the cover cache keeps: enough for the
        // header's picture, and cheap for a large one.
        if (!stop && TagIO().readEmbeddedArt(path, bytes, mime) && !bytes.empty())
            picture =
                ArtImage::decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                 QSize(AlbumArtCache::kKeptSide, AlbumArtCache::kKeptSide), text(path), false, &stop);
        // Delivered without a picture too, so that `pictureLoading` is cleared when the file has
        // no cover or it could not be decoded.
        deliver([this, picture] {
            pictureLoading = false;
            if (!picture.isNull()) artWidget->setPixmap(QPixmap::fromImage(picture));
        });
    });

    setWindowTitle(QString("Edit Tags — %1").arg(record.title.empty() ? text(record.file_path) : text(record.title)));
}

// Fills in a field only where all the tracks agree. Needs at least one id, which multi-track mode
// guarantees.
void TrackEditorDialog::loadCommonValues() {
    if (!library) return;
    std::unordered_map<int64_t, TrackRecord> byId;
    for (TrackRecord& record : library->tracksByIds(trackIds)) byId.emplace(record.id, std::move(record));
    // An id the library does not know compares as an empty record.
    const auto recordOf = [&byId](int64_t id) {
        const auto it = byId.find(id);
        return it == byId.end() ? TrackRecord() : it->second;
    };
    // Comparing every track with the first is enough: artists "A", "A", "B" turn `sameArtist`
    // false at the third, and it stays false.
    const TrackRecord first = recordOf(trackIds.front());
    bool sameArtist = true, sameAlbum = true, sameGenre = true, sameYear = true;
    for (size_t i = 1; i < trackIds.size(); ++i) {
        const TrackRecord other = recordOf(trackIds[i]);
        sameArtist = sameArtist && other.artist == first.artist;
        sameAlbum = sameAlbum && other.album == first.album;
        sameGenre = sameGenre && other.genre == first.genre;
        sameYear = sameYear && other.year == first.year;
    }
    // "(mixed)" is a placeholder, not text: the field itself stays empty, so an untouched mixed
    // field equals its remembered value and is not saved.
    const auto fill = [](QLineEdit* edit, bool same, const std::string& value) {
        if (same)
            edit->setText(text(value));
        else
            edit->setPlaceholderText("(mixed)");
    };
    fill(artistEdit, sameArtist, first.artist);
    fill(albumEdit, sameAlbum, first.album);
    fill(genreEdit, sameGenre, first.genre);
    if (sameYear && first.year > 0) yearSpin->setValue(first.year);
}

// Read back from the widgets, not from the record, so clamping and rounding cancel out: a BPM of
// 127.96 shows as 128.0, is remembered as 128.0 and stays unedited until the user changes it.
void TrackEditorDialog::rememberShownValues() {
    shown.title = titleEdit->text();
    shown.artist = artistEdit->text();
    shown.album = albumEdit->text();
    shown.genre = genreEdit->text();
    shown.key = keyEdit->text();
    shown.year = yearSpin->value();
    shown.track = trackSpin->value();
    shown.bpm = bpmSpin->value();
}

void TrackEditorDialog::onSave() {
    // Only what the user changed goes to the files; in multi-track mode a
    // field also has to hold a value, so a group value cannot be emptied.
    unsigned changed = 0;
    const auto mark = [&changed](bool edited, unsigned field) {
        if (edited) changed |= field;
    };
    // Holds every field of the form, edited or not; only those whose bit is in `changed` are laid
    // over a file's tags.
    TrackTags values;
    values.title = titleEdit->text().toStdString();
    values.artist = artistEdit->text().toStdString();
    values.album = albumEdit->text().toStdString();
    values.genre = genreEdit->text().toStdString();
    values.key_sig = keyEdit->text().toStdString();
    values.year = yearSpin->value();
    values.track_number = trackSpin->value();
    values.bpm = static_cast<float>(bpmSpin->value());
    // Typing an artist and setting the year sets bits 2 and 16, so `changed` is 18 and all other
    // tags of each file stay as they are.
    if (multiMode) {
        mark(artistEdit->text() != shown.artist && !artistEdit->text().isEmpty(), TagWriteItem::Artist);
        mark(albumEdit->text() != shown.album && !albumEdit->text().isEmpty(), TagWriteItem::Album);
        mark(genreEdit->text() != shown.genre && !genreEdit->text().isEmpty(), TagWriteItem::Genre);
        mark(yearSpin->value() != shown.year && yearSpin->value() > 0, TagWriteItem::Year);
    } else {
        // For a single track an emptied field is an edit too: clearing the genre marks Genre with
        // an empty value, which removes it from the file.
        mark(titleEdit->text() != shown.title, TagWriteItem::Title);
        mark(artistEdit->text() != shown.artist, TagWriteItem::Artist);
        mark(albumEdit->text() != shown.album, TagWriteItem::Album);
        mark(genreEdit->text() != shown.genre, TagWriteItem::Genre);
        mark(keyEdit->text() != shown.key, TagWriteItem::Key);
        mark(yearSpin->value() != shown.year, TagWriteItem::Year);
        mark(trackSpin->value() != shown.track, TagWriteItem::TrackNumber);
        mark(bpmSpin->value() != shown.bpm, TagWriteItem::Bpm);
    }

    // The rows are read on the lane too, so the window stays free while
    // hundreds of tracks are saved.
    QPointer<TrackEditorDialog> guard(this);
    // Copied so that the task never reads a member of the dialog, which may be gone when the lane
    // gets to it.
    MediaLibrary* lib = library;
    // Taken now: a window closing while the save waits for its lane stops it too.
    const uint64_t ticket = TagWriteTask::stopTicket();
    WorkerPool::instance().post(WorkerLane::General, [guard, lib, ticket, ids = trackIds, values, changed]() {
        // Called by TagWriteTask::run() only while the ticket is still current, so a stopped save
        // does not touch the library. The references are good because the call happens inside the
        // task that owns `ids` and `values`. Without a library the list is empty and nothing is
        // written.
        auto makeItems = [lib, &ids, &values, changed] {
            std::vector<TagWriteItem> items;
            for (TrackRecord& record : lib ? lib->tracksByIds(ids) : std::vector<TrackRecord>()) {
                if (record.id <= 0) continue;
                TagWriteItem item;
                item.trackId = record.id;
                item.path = std::move(record.file_path);
                item.tags = values;
                item.changed = changed;
                items.push_back(std::move(item));
            }
            return items;
        };
        // One per failed file, in the order of the ids.
        QStringList reasons;
        // The returned paths are not needed, as each reason already names its file. With an empty
        // `changed` mask the files are read but not written.
        TagWriteTask::run(lib, makeItems, ticket, &reasons);
        // Posted to the application object, which does not depend on this dialog's life; `guard`
        // is then checked where the dialog is used.
        QueuedCall::post(qApp, [guard, reasons = std::move(reasons)]() {
            if (!guard) return;
            // Each failed file with why ("<file>: <reason>"), so the user
            // can mend it: a file left with part of the new tag, a refused
            // attribute or access list, a full disk.
            if (!reasons.isEmpty())
                Prompts::current().warning(guard, "Tag Write Error",
                                           QString("Could not write tags to:\n%1").arg(reasons.join("\n")));
            // Checked again after the warning, as the dialog can be destroyed while a prompt is
            // open, and once more after the signal, whose receivers may delete it.
            if (!guard) return;
            // Emitted after failures too, since other files of the same save may have been
            // written; the dialog closes in both cases.
            emit guard->tagsUpdated();
            if (guard) guard->accept();
        });
    });
}

}  // namespace qln
