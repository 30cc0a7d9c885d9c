// The track editor on real tagged files and a real library file: the forms,
// what a save writes (only the edited field, into the file and the row), the
// failures it reports and a dialog destroyed before its save completes.
#include <QBuffer>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "library/widgets/AlbumArtWidget.h"
#include "platform/WorkerPool.h"
#include "support/CraftedPictures.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"
#include "tools/TagValues.h"
#include "tools/TagWriteTask.h"
#include "tools/TrackEditorDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

// The field laid out beside the caption in the dialog's form grids.
template <typename T>
T* field(QWidget* dialog, const QString& caption) {
    // The caption must match the label's text exactly, colon included, as in "Artist:". The first
    // grid with such a label and an item in column 1 of its row decides the answer.
    for (QGridLayout* grid : dialog->findChildren<QGridLayout*>()) {
        for (int i = 0; i < grid->count(); ++i) {
            // An item that holds a spacer or a nested layout has no widget. The cast of that null
            // gives null, and the item is skipped with the labels of other captions.
            auto* label = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
            if (!label || label->text() != caption) continue;
            int row, col, rowSpan, colSpan;
            grid->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
            // A field of another type than T gives null here instead of continuing the search, so
            // a caller can ask for one caption with several types and act on the one that fits.
            if (QLayoutItem* item = grid->itemAtPosition(row, 1)) return qobject_cast<T*>(item->widget());
        }
    }
    // Null also tells that the form has no such row, which multiTrackRules uses to check that a
    // group form leaves out "Format:".
    return nullptr;
}

// Every field a save could touch, as text, so two reads compare in one go.
QStringList fieldsOf(const TrackTags& t) {
    // The order is a contract: the index column of savesOnlyTheEditedField_data counts from here,
    // title 0 to key 7. Inserting a field before the key shifts those numbers, while adding one at
    // the end does not.
    return {QString::fromStdString(t.title),
            QString::fromStdString(t.artist),
            QString::fromStdString(t.album),
            QString::fromStdString(t.genre),
            QString::number(t.year),
            QString::number(t.track_number),
            QString::number(double(t.bpm)),
            QString::fromStdString(t.key_sig),
            QString::fromStdString(t.comment),
            QString::fromStdString(t.album_artist),
            QString::fromStdString(t.composer),
            QString::number(t.disc_number),
            QString::number(t.has_art)};
}
// A row goes through TrackTags so that its first 13 entries sit at the same indexes as a file's.
// The four audio and library facts follow at 13 to 16, so a row's list is longer and is compared
// only with another row's list.
QStringList fieldsOf(const TrackRecord& r) {
    TrackTags t;
    t.title = r.title, t.artist = r.artist, t.album = r.album, t.genre = r.genre, t.year = r.year;
    t.track_number = r.track_number, t.bpm = r.bpm, t.key_sig = r.key_sig, t.comment = r.comment;
    t.album_artist = r.album_artist, t.composer = r.composer, t.disc_number = r.disc_number, t.has_art = r.has_art;
    return fieldsOf(t) << QString::number(r.duration_ms) << QString::number(r.sample_rate)
                       << QString::fromStdString(r.format) << QString::number(r.compilation);
}

// The result of the read is dropped: after a failed read the caller gets whatever the struct then
// holds, and notices only by comparing values.
TrackTags readFile(const QString& path) {
    TrackTags tags;
    TagIO().readTags(path.toStdString(), tags, false);
    return tags;
}

}  // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test function and each of its
// data rows. The tests therefore share the masters and the counter but not the library, and they
// edit copies so that the masters keep their first values.
class TrackEditorDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    QMap<QString, QString> masters_;  // format -> a tagged fixture to copy from
    QString files_;
    // Shared by the copied files and the databases and never reset, so no name repeats in a run.
    // In a full run the first init makes editor1.db and the first copy is t2.mp3.
    int counter_ = 0;

    // Returns an empty path when the copy fails. QFile::copy refuses to overwrite an existing
    // file, so the new number in each name is needed, and a format without a master fails too
    // because its source path is empty.
    QString copyOf(const QString& format) {
        const QString path = QString("%1/t%2.%3").arg(files_).arg(++counter_).arg(format);
        return QFile::copy(masters_.value(format), path) ? path : QString();
    }
    // The file's own tags are read first so that the write carries them along with the picture.
    // The type stays image/jpeg whatever the bytes are, so a crafted PNG is stored under that
    // label too.
    static bool withCover(const QString& path, const QByteArray& cover) {
        TrackTags tags = readFile(path);
        tags.art.assign(cover.begin(), cover.end());
        tags.art_mime = "image/jpeg";
        return TagIO().writeTagsAndPicture(path.toStdString(), tags);
    }
    // The row is made from what the file reads back, not from the values the test wrote, so file
    // and row agree before the dialog opens.
    int64_t addFile(const QString& path) {
        TrackTags tags;
        TagIO().readTags(path.toStdString(), tags, false);
        return library_->addTrack(tags);
    }
    // Presses Save and waits for the dialog to close.
    static bool saveAndWait(TrackEditorDialog& dialog) {
        // The spy exists before the click, so a dialog that finishes within the click itself is
        // counted as well.
        QSignalSpy finished(&dialog, &QDialog::finished);
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Save") b->click();
        // The result is looked at only after the finished signal, and a dialog that closed by
        // rejection counts as a failure, as does one that never closed.
        return waitForCount(finished, 1, 20000) && dialog.result() == QDialog::Accepted;
    }

private slots:
    // A skip here skips every test of the class, since all the tagged files come from ffmpeg.
    void initTestCase() {
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
        const QString dir = TestEnvironment::makeDir("masters");
        files_ = TestEnvironment::makeDir("files");
        const QList<QPair<QString, QStringList>> formats = {
            {"mp3", {"-id3v2_version", "3"}}, {"flac", {}}, {"ogg", {"-c:a", "libvorbis"}}, {"m4a", {"-c:a", "aac"}}};
        for (const auto& [format, args] : formats) {
            AudioSpec spec;
            spec.fileName = "master." + format;
            // At 0.3 seconds the files are quick to make and shorter than a second, which is why
            // singleTrackForm expects "0:00" as the duration.
            spec.seconds = 0.3;
            spec.codecArgs = args;
            spec.tags = {{"title", "Song"},      {"artist", "Artist"}, {"album", "Album"},  {"genre", "Jazz"},
                         {"date", "2001"},       {"track", "7"},       {"comment", "Note"}, {"album_artist", "Band"},
                         {"composer", "Writer"}, {"disc", "2"}};
            const QString path = Fixtures::generate(dir, spec);
            QVERIFY(!path.isEmpty());
            // Tempo and key are added through TagIO, while the other tags come from ffmpeg.
            // Reading first fills the struct with those, so that the write carries them along.
            TrackTags tags = readFile(path);
            tags.bpm = 120.5f;
            tags.key_sig = "Am";
            QVERIFY(TagIO().writeTags(path.toStdString(), tags));
            masters_[format] = path;
        }
    }
    // A new database for each test and data row, so the rows of one cannot show up in the next. If
    // opening it fails, Qt Test does not run the test body.
    void init() {
        library_ = std::make_unique<MediaLibrary>(
            QString("%1/editor%2.db").arg(TestEnvironment::appDir()).arg(++counter_).toStdString());
        QVERIFY(library_->open());
    }
    // The dialogs hold a plain pointer to the library. Those that are locals of a test are gone by
    // the time this runs, so the library outlives them.
    void cleanup() { library_.reset(); }

    // A save asked for before a stop (a window closing while the save waits
    // for its lane) touches no file and no row; one asked for after it runs.
    void saveAskedBeforeAStopTouchesNothing() {
        const QString path = copyOf("mp3");
        const int64_t id = addFile(path);
        TagWriteItem item;
        item.trackId = id;
        item.path = path.toStdString();
        item.tags.artist = "Changed";
        // The mask names the edited field. The item's other tags are left unset, and their bits
        // stay clear.
        item.changed = TagWriteItem::Artist;
        // The ticket must be taken before stopAll: it stands for the moment the save was asked
        // for, and run compares it with the stops made since.
        const uint64_t before = TagWriteTask::stopTicket();
        TagWriteTask::stopAll();
        // The skipped item is not reported as a failure, so an empty list alone does not prove
        // that anything was written. The file and the row are read for that reason.
        QVERIFY(TagWriteTask::run(library_.get(), {item}, before).isEmpty());
        QCOMPARE(readFile(path).artist, std::string("Artist"));
        QCOMPARE(library_->trackById(id).artist, std::string("Artist"));
        // Without a ticket argument the same item counts as asked for now, after the stop, so it
        // is written. This shows that a stop does not block later saves.
        QVERIFY(TagWriteTask::run(library_.get(), {item}).isEmpty());
        QCOMPARE(readFile(path).artist, std::string("Changed"));
        QCOMPARE(library_->trackById(id).artist, std::string("Changed"));
    }

    void sizeAndDurationTexts_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("isSize");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023 B") << qint64(1023) << true << "1023 B";
        QTest::newRow("1 KB") << qint64(1024) << true << "1 KB";
        // One byte short of a megabyte is 1023.999 KB and must read "1023 KB": the kilobytes are
        // cut, not rounded up to 1024.
        QTest::newRow("1023 KB") << qint64(1048575) << true << "1023 KB";
        QTest::newRow("1.0 MB") << qint64(1048576) << true << "1.0 MB";
        // 5400000 / 1048576 is 5.1498, shown with one decimal.
        QTest::newRow("5.1 MB") << qint64(5400000) << true << "5.1 MB";
        // 3725000 ms are 3725 s, or 62 * 60 + 5. Minutes run on past 60 and there is no hour part.
        QTest::newRow("62:05") << qint64(3725000) << false << "62:05";
        // The last 999 ms are dropped, so a track one millisecond short of a minute does not read
        // "1:00".
        QTest::newRow("0:59") << qint64(59999) << false << "0:59";
    }
    void sizeAndDurationTexts() {
        QFETCH(qint64, value);
        QFETCH(bool, isSize);
        QFETCH(QString, text);
        QCOMPARE(isSize ? TrackEditorDialog::formatFileSize(value) : TrackEditorDialog::formatDuration(value), text);
    }

    void singleTrackForm() {
        const QString path = copyOf("mp3");
        const int64_t id = addFile(path);
        TrackEditorDialog dialog(library_.get(), {id});
        QCOMPARE(dialog.windowTitle(), QString("Edit Tags — Song"));
        QCOMPARE(field<QLineEdit>(&dialog, "Artist:")->text(), QString("Artist"));
        QCOMPARE(field<QSpinBox>(&dialog, "Year:")->value(), 2001);
        QCOMPARE(field<QDoubleSpinBox>(&dialog, "BPM:")->value(), 120.5);
        QCOMPARE(field<QLineEdit>(&dialog, "Key:")->text(), QString("Am"));
        QCOMPARE(field<QLabel>(&dialog, "Format:")->text(), QString("MP3"));
        QCOMPARE(field<QLabel>(&dialog, "Duration:")->text(), QString("0:00"));
        QCOMPARE(field<QLabel>(&dialog, "Channels:")->text(), QString("Stereo"));
        QCOMPARE(field<QLabel>(&dialog, "Sample Rate:")->text(), QString("44100 Hz"));
        QCOMPARE(field<QLabel>(&dialog, "File Path:")->text(), path);
        // A path may hold characters that look like markup. As plain text the label shows them as
        // they are, where automatic detection could render them.
        QCOMPARE(field<QLabel>(&dialog, "File Path:")->textFormat(), Qt::PlainText);
        QVERIFY(dialog.findChild<AlbumArtWidget*>());

        // A row without a title names its file; an unknown id gives an empty form.
        const int64_t untitled = library_->addTrack(makeTags("/music/<b>x</b>.mp3", ""));
        // The title falls back to the whole path, with its angle brackets unchanged.
        TrackEditorDialog bare(library_.get(), {untitled});
        QCOMPARE(bare.windowTitle(), QString("Edit Tags — /music/<b>x</b>.mp3"));
        // The library of this test holds only the two rows added above, so the id finds nothing.
        // The dialog must still open, with a dash for the format.
        TrackEditorDialog unknown(library_.get(), {9999});
        QCOMPARE(unknown.windowTitle(), QString("Edit Tags"));
        QCOMPARE(field<QLabel>(&unknown, "Format:")->text(), QString("-"));
    }

    // A cover whose header declares far more than its bytes hold shows no
    // picture, in the editor's header and in the tag manager's art panel,
    // as a file without one; a real cover shows in both.
    void craftedCoverShowsNoPicture_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : CraftedPictures::kinds()) QTest::newRow(qPrintable(kind)) << kind;
        // The empty kind marks the one row with a genuine picture. Without it the test would also
        // pass if no cover were ever shown.
        QTest::newRow("a real cover") << QString();
    }
    void craftedCoverShowsNoPicture() {
        QFETCH(QString, kind);
        QByteArray cover;
        if (kind.isEmpty()) {
            QImage red(600, 600, QImage::Format_RGB32);
            red.fill(Qt::red);
            QBuffer buffer(&cover);
            buffer.open(QIODevice::WriteOnly);
            red.save(&buffer, "JPEG");
        } else {
            cover = CraftedPictures::bytes(kind);
        }
        const QString path = copyOf("flac");
        QVERIFY(withCover(path, cover));
        const int64_t id = addFile(path);

        TagValues values;
        // The preview is asked for directly from TagValues, with no tag manager window, so this
        // path is checked apart from the dialog below.
        values.fileArt = true;
        {
            // Qt loads its image plug-ins on the first picture: not timed here.
            QImage dot(1, 1, QImage::Format_RGB32);
            dot.fill(Qt::white);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            dot.save(&buffer, "PNG");
            // Decoding is what matters here, not the dot: it makes Qt load its plug-ins before the
            // timer starts.
            QVERIFY(!QImage::fromData(png).isNull());
        }
        QElapsedTimer timer;
        timer.start();
        const QImage preview = values.artPreview(QSize(200, 200), path);
        // Refusing a crafted cover must also be quick. A decoder that first allocated or walked
        // through the declared size could end with a null image and still be wrong.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString("%1 ms").arg(timer.elapsed())));
        TrackEditorDialog dialog(library_.get(), {id});
        // The header gets its picture after the dialog opens. A grab before that would show no red
        // in any row, and the crafted rows would pass without having been tested.
        QVERIFY(waitUntil([&] { return !dialog.isLoadingPicture(); }));
        auto* art = dialog.findChild<AlbumArtWidget*>();
        QVERIFY(art);
        const QImage shown = art->grab().toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        // JPEG does not keep pure red exactly, so the channels are compared with limits instead of
        // with 255, 0, 0.
        const bool red = centre.red() > 200 && centre.green() < 60 && centre.blue() < 60;
        QCOMPARE(red, kind.isEmpty());
        QCOMPARE(preview.isNull(), !kind.isEmpty());
        // The 600 x 600 cover is square, so fitted into 200 x 200 it fills the box completely.
        // Another shape would leave one side shorter.
        if (kind.isEmpty()) QCOMPARE(preview.size(), QSize(200, 200));
    }

    // The header's picture is read and decoded off the window's thread: the
    // dialog opens at once on a slow cover (a genuine 3000-pixel progressive
    // CMYK JPEG, about 0.7 s of a processor) as on a crafted one, and shows
    // what comes of it when it is decoded; before, the dialog decoded it as
    // it opened. A dialog gone before its picture comes is given nothing.
    void pictureComesOffTheWindowsThread_data() {
        QTest::addColumn<QByteArray>("cover");
        QTest::addColumn<bool>("shown");
        QTest::newRow("genuine 3000 progressive CMYK JPEG")
            << CraftedPictures::genuine(QSize(3000, 3000), "CMYK JPEG", true) << true;
        const QString crafted = "1x1 PNG followed by a GiB of image data";
        QTest::newRow(qPrintable(crafted)) << CraftedPictures::bytes(crafted) << false;
    }
    void pictureComesOffTheWindowsThread() {
        QFETCH(QByteArray, cover);
        QFETCH(bool, shown);
        const QString path = copyOf("flac");
        QVERIFY(withCover(path, cover));
        const int64_t id = addFile(path);

        std::unique_ptr<TrackEditorDialog> dialog;
        TickWatch ticks;
        // The dialog is built from a timer so that its constructor and show run inside the event
        // loop, between two ticks of the watch. Built directly here, a slow constructor would hold
        // the thread before the loop runs.
        QTimer::singleShot(0, [&] {
            dialog = std::make_unique<TrackEditorDialog>(library_.get(), std::vector<int64_t>{id});
            dialog->show();
        });
        // The first check can come before the timer has fired, hence the test of the pointer ahead
        // of the call.
        QVERIFY(waitUntil([&] { return dialog && !dialog->isLoadingPicture(); }, scaledMs(10000)));
        // The limit lies far below the 0.7 s of the decode, so a decode on this thread cannot pass
        // unseen. It is scaled for slow builds or machines.
        QVERIFY2(ticks.worstBusy() <= scaledMs(50),
                 qPrintable(QString("the window worked %1 ms between two ticks").arg(ticks.worstBusy())));
        const QImage header = dialog->findChild<AlbumArtWidget*>()->grab().toImage();
        // The sample is taken a quarter of the way in from the top left corner, not at the centre
        // as in craftedCoverShowsNoPicture.
        const QColor topLeft = header.pixelColor(header.width() / 4, header.height() / 4);
        QCOMPARE(topLeft.red() > 200 && topLeft.green() < 80 && topLeft.blue() < 80, shown);

        auto gone = std::make_unique<TrackEditorDialog>(library_.get(), std::vector<int64_t>{id});
        // Makes sure the picture is still pending, otherwise the reset below would only test the
        // closing of an idle dialog.
        QVERIFY(gone->isLoadingPicture());
        const qint64 blocked = TickWatch::blockedDuring([&] { gone.reset(); });
        // The close never waits for the decode (a progressive JPEG's last
        // pass reads nothing, so it runs on past the stop flag).
        QVERIFY2(blocked <= scaledMs(100), qPrintable(QString("the close waited %1 ms").arg(blocked)));
        // The wait runs the event loop, so a late result for the destroyed dialog would arrive
        // while the test is still there to fail. 1500 ms leave room for the decode of the genuine
        // cover, while the crafted one needs little.
        QTest::qWait(scaledMs(shown ? 1500 : 100));  // whatever was on its way has come by now
    }

    // One field edited, per format: a fresh read of the file and the row show
    // exactly that field changed, everything else (comment, album artist,
    // composer, disc, audio facts) as it was.
    void savesOnlyTheEditedField_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("index");  // in fieldsOf
        QTest::addColumn<QString>("expected");
        // MP4 keeps whole tempos and has no key atom: the file reads back what
        // it can hold, the row keeps what the user set.
        for (const QString format : {"mp3", "flac", "ogg", "m4a"}) {
            const bool mp4 = format == "m4a";
            // Names each data row by format and field, such as "m4a bpm", so a failure tells which
            // pair broke.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(format), name);
            };
            row("title") << format << "Title:" << QVariant("New Title") << 0 << "New Title";
            row("artist") << format << "Artist:" << QVariant("Somebody") << 1 << "Somebody";
            row("album") << format << "Album:" << QVariant("Other") << 2 << "Other";
            row("genre") << format << "Genre:" << QVariant("Rock") << 3 << "Rock";
            row("year") << format << "Year:" << QVariant(1999) << 4 << "1999";
            // Zero stands for no year, so this row checks that a set year can be removed, as "bpm
            // 0" does for the tempo.
            row("year 0") << format << "Year:" << QVariant(0) << 4 << "0";
            row("track") << format << "Track #:" << QVariant(5) << 5 << "5";
            // In an m4a the tempo 99.5 reads back as 99: the fraction is cut, not rounded to 100.
            // The row in the library still has 99.5.
            row("bpm") << format << "BPM:" << QVariant(99.5) << 6 << (mp4 ? "99" : "99.5");
            row("bpm 0") << format << "BPM:" << QVariant(0.0) << 6 << "0";
            // The m4a file reads back an empty key although the save succeeds, and only the
            // library row holds "F#m".
            row("key") << format << "Key:" << QVariant("F#m") << 7 << (mp4 ? "" : "F#m");
            row("key cleared") << format << "Key:" << QVariant("") << 7 << "";
        }
    }
    void savesOnlyTheEditedField() {
        QFETCH(QString, format);
        QFETCH(QString, caption);
        QFETCH(QVariant, value);
        QFETCH(int, index);
        QFETCH(QString, expected);
        const QString path = copyOf(format);
        const int64_t id = addFile(path);
        // Both snapshots come from reads and not from the values set in initTestCase, so whatever
        // a format dropped or cut is already part of the baseline.
        QStringList fileBefore = fieldsOf(readFile(path));
        QStringList rowBefore = fieldsOf(library_->trackById(id));

        TrackEditorDialog dialog(library_.get(), {id});
        QSignalSpy updated(&dialog, &TrackEditorDialog::tagsUpdated);
        // The three lookups try each kind of field for the caption. No widget is of two of these
        // types, so exactly one lookup succeeds and sets the value.
        if (auto* edit = field<QLineEdit>(&dialog, caption)) edit->setText(value.toString());
        if (auto* spin = field<QSpinBox>(&dialog, caption)) spin->setValue(value.toInt());
        if (auto* spin = field<QDoubleSpinBox>(&dialog, caption)) spin->setValue(value.toDouble());
        QVERIFY(saveAndWait(dialog));
        QCOMPARE(updated.count(), 1);

        // One entry is replaced in each snapshot and the whole lists are compared, so a change to
        // any other field fails the test as surely as a wrong new value.
        fileBefore[index] = expected;
        // The row expects the value the user set, not what the file could hold: for the tempo in
        // an m4a the file expects "99" and the row "99.5". A double is turned into text in the
        // same way as in fieldsOf, so both sides are formatted alike.
        rowBefore[index] = value.typeId() == QMetaType::Double ? QString::number(value.toDouble()) : value.toString();
        QCOMPARE(fieldsOf(readFile(path)), fileBefore);
        QCOMPARE(fieldsOf(library_->trackById(id)), rowBefore);
    }

    // Values the boxes cannot show (year 2150, BPM 128.25) and a file without
    // a title survive a save that did not touch them; an unchanged save
    // leaves the file byte for byte and the row as they were.
    void keepsWhatTheFormCannotShow() {
        const QString path = copyOf("flac");
        TrackTags tags = readFile(path);
        tags.title.clear();
        tags.year = 2150;
        QVERIFY(TagIO().writeTags(path.toStdString(), tags));
        {
            // The fractional tempo goes in through TagLib itself, as text. The file's whole
            // property map is read, changed and set again so that the other tags stay, and the
            // block closes the file before it is read elsewhere.
            TagLib::FileRef ref(path.toUtf8().constData());
            TagLib::PropertyMap properties = ref.file()->properties();
            properties.replace("BPM", TagLib::StringList(TagLib::String("128.25")));
            ref.file()->setProperties(properties);
            QVERIFY(ref.save());
        }
        const int64_t id = addFile(path);
        const QStringList row = fieldsOf(library_->trackById(id));
        // Taken after all the preparation and before the first dialog, so the comparison covers
        // exactly one save without edits.
        const QByteArray digest = fileDigest(path);
        {
            TrackEditorDialog dialog(library_.get(), {id});
            QVERIFY(saveAndWait(dialog));
        }
        QCOMPARE(fileDigest(path), digest);
        QCOMPARE(fieldsOf(library_->trackById(id)), row);

        TrackEditorDialog dialog(library_.get(), {id});
        // Now one field is edited, so the file really is rewritten, and the values the form could
        // not show have to survive that.
        field<QLineEdit>(&dialog, "Artist:")->setText("Changed");
        QVERIFY(saveAndWait(dialog));
        bool standIn = false;
        TrackTags after;
        QVERIFY(TagIO().readTags(path.toStdString(), after, false, &standIn));
        QVERIFY(standIn);
        QCOMPARE(after.artist, std::string("Changed"));
        QCOMPARE(after.year, 2150);
        QCOMPARE(after.bpm, 128.25f);
        // The row holds the file name without its last suffix as title, such as t2 for t2.flac,
        // and keeps it through the save.
        QCOMPARE(library_->trackById(id).title, QFileInfo(path).completeBaseName().toStdString());
        QCOMPARE(library_->trackById(id).year, 2150);
    }

    void multiTrackRules() {
        const QString a = copyOf("mp3"), b = copyOf("flac"), c = copyOf("ogg");
        // a and b share the artist, not the album; c differs in year.
        for (const auto& [path, album, year] :
             {std::tuple{a, "One", 1990}, std::tuple{b, "Two", 1990}, std::tuple{c, "Three", 1985}}) {
            TrackTags tags = readFile(path);
            tags.album = album;
            tags.year = year;
            QVERIFY(TagIO().writeTags(path.toStdString(), tags));
        }
        // The rows are added only after the files have their albums and years, because addFile
        // copies what the file holds at that moment.
        const int64_t ia = addFile(a), ib = addFile(b), ic = addFile(c);

        {
            TrackEditorDialog two(library_.get(), {ia, ib});
            QCOMPARE(two.windowTitle(), QString("Edit Tags (2 tracks)"));
            QCOMPARE(field<QLineEdit>(&two, "Artist:")->text(), QString("Artist"));
            // Albums that differ leave the field empty, with the placeholder as the only sign. The
            // empty text must not be taken for a value, which the checks after the save confirm.
            QCOMPARE(field<QLineEdit>(&two, "Album:")->text(), QString());
            QCOMPARE(field<QLineEdit>(&two, "Album:")->placeholderText(), QString("(mixed)"));
            QCOMPARE(field<QSpinBox>(&two, "Year:")->value(), 1990);
            // A title and a track number belong to one track, so a group cannot edit them even if
            // they happen to agree, as they do here.
            QVERIFY(!field<QLineEdit>(&two, "Title:")->isEnabled());
            QCOMPARE(field<QLineEdit>(&two, "Title:")->placeholderText(), QString("(multiple tracks)"));
            QVERIFY(!field<QSpinBox>(&two, "Track #:")->isEnabled());
            // Neither the picture nor the facts of a single file are in the group form, so these
            // lookups must find nothing.
            QVERIFY(!two.findChild<AlbumArtWidget*>());
            QVERIFY(!field<QLabel>(&two, "Format:"));
            field<QLineEdit>(&two, "Artist:")->setText("Common");
            QVERIFY(saveAndWait(two));
        }
        QCOMPARE(readFile(a).artist, std::string("Common"));
        QCOMPARE(readFile(b).artist, std::string("Common"));
        // The mixed album was left alone, so each track keeps its own and only the artist became
        // common.
        QCOMPARE(readFile(a).album, std::string("One"));
        QCOMPARE(library_->trackById(ib).album, std::string("Two"));
        QCOMPARE(library_->trackById(ib).artist, std::string("Common"));

        {
            TrackEditorDialog two(library_.get(), {ia, ib});
            field<QLineEdit>(&two, "Artist:")->clear();  // a group value cannot be emptied
            QVERIFY(saveAndWait(two));
        }
        QCOMPARE(readFile(a).artist, std::string("Common"));
        QCOMPARE(library_->trackById(ib).artist, std::string("Common"));
        {
            TrackEditorDialog three(library_.get(), {ia, ib, ic});
            // The years are 1990, 1990 and 1985, so the box falls back to 0. The artist is mixed
            // as well, because the first save reached a and b but not c.
            QCOMPARE(field<QSpinBox>(&three, "Year:")->value(), 0);
            QCOMPARE(field<QLineEdit>(&three, "Artist:")->placeholderText(), QString("(mixed)"));
            QVERIFY(saveAndWait(three));
        }
        // After a save without edits, neither the 0 nor the empty text of the mixed fields has
        // replaced what the files held.
        QCOMPARE(readFile(c).artist, std::string("Artist"));
        QCOMPARE(readFile(c).year, 1985);
        QCOMPARE(readFile(a).year, 1990);
        {
            TrackEditorDialog three(library_.get(), {ia, ib, ic});
            // Setting a mixed field is an edit like any other and gives all three tracks the same
            // year, whatever each had before.
            field<QSpinBox>(&three, "Year:")->setValue(1999);
            QVERIFY(saveAndWait(three));
        }
        for (const QString& path : {a, b, c}) QCOMPARE(readFile(path).year, 1999);
        for (int64_t id : {ia, ib, ic}) QCOMPARE(library_->trackById(id).year, 1999);
    }

    void emptyListClosesAfterEmptyTask() {
        ScriptedPrompts prompts;
        TrackEditorDialog dialog(library_.get(), {});
        QCOMPARE(dialog.windowTitle(), QString("Edit Tags"));
        QSignalSpy updated(&dialog, &TrackEditorDialog::tagsUpdated);
        QVERIFY(saveAndWait(dialog));
        // With nothing to write the save still ends in the usual way: the dialog is accepted and
        // the signal comes once, so a listener need not treat this case apart.
        QCOMPARE(updated.count(), 1);
        QVERIFY(prompts.calls().isEmpty());
    }

    // Garbage files stand for unwritable ones (tests may run as root).
    void failuresListedInIdOrder() {
        const QString dir = TestEnvironment::makeDir("garbage");
        // The filler byte 0x5a can never form the 0xFF that begins an MPEG frame, so no audio is
        // found in the file.
        const QString bad1 = Fixtures::writeBytes(dir, "first.mp3", QByteArray(4096, '\x5a'));
        const QString bad2 = Fixtures::writeBytes(dir, "second.flac", QByteArray("not audio"));
        const QString good = copyOf("mp3");
        // These rows are made by hand because the files have no tags to read. The artist "Old" is
        // what must remain after the failed writes.
        const int64_t i1 = library_->addTrack(makeTags(bad1.toStdString(), "x", "Old"));
        const int64_t i2 = library_->addTrack(makeTags(bad2.toStdString(), "y", "Old"));
        const int64_t ig = addFile(good);
        const QByteArray before1 = fileDigest(bad1);

        ScriptedPrompts prompts;
        // The list runs against the order in which the rows were added, with the good file in the
        // middle. This tells the order of the ids given apart from the order in the library, and
        // shows that a failure does not stop the files after it.
        TrackEditorDialog dialog(library_.get(), {i2, ig, i1});
        QSignalSpy updated(&dialog, &TrackEditorDialog::tagsUpdated);
        field<QLineEdit>(&dialog, "Artist:")->setText("New");
        // The dialog closes as accepted even though two files failed. The failures are told by the
        // warning, not by the result.
        QVERIFY(saveAndWait(dialog));
        QCOMPARE(updated.count(), 1);
        // One warning for the whole save, not one for each failed file.
        QCOMPARE(prompts.kinds(), QStringList{"warning"});
        QCOMPARE(prompts.calls().front().title, QString("Tag Write Error"));
        // Each path with why, in the order of the ids.
        const QStringList lines = prompts.calls().front().text.split("\n");
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("Could not write tags to:"));
        // The length check asks for at least one character after the path and ": ", so a missing
        // reason fails while its wording stays free.
        QVERIFY2(lines[1].startsWith(bad2 + ": ") && lines[1].size() > bad2.size() + 2, qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(bad1 + ": ") && lines[2].size() > bad1.size() + 2, qPrintable(lines[2]));
        QCOMPARE(readFile(good).artist, std::string("New"));
        QCOMPARE(library_->trackById(i1).artist, std::string("Old"));
        QCOMPARE(fileDigest(bad1), before1);
    }

    // A failed file is named with why, for the editor's warning: one whose
    // failed save could not be put back (a file system that loses flushes),
    // one whose attribute could not be copied onto the file that replaces
    // it (a title too long for its room moves the audio). Its row keeps its
    // values.
    void failedFilesAreNamedWithWhy_data() {
        // Each of the two columns is an error number to inject, and 0 leaves that fault out, so
        // each data row meets one fault.
        QTest::addColumn<int>("lostFlush");
        QTest::addColumn<int>("refusedAttribute");
        QTest::addColumn<QString>("reason");
        // The expected text takes its ending from strerror, so it follows the wording of the
        // system the test runs on.
        QTest::newRow("not restored") << EIO << 0
                                      << QString("the tags could not be written and the file could not be restored: ") +
                                             std::strerror(EIO);
        QTest::newRow("attribute refused")
            << 0 << EPERM
            << QString("the extended attribute user.xdg.comment could not be copied to the saved file: ") +
                   std::strerror(EPERM);
    }
    void failedFilesAreNamedWithWhy() {
        QFETCH(int, lostFlush);
        QFETCH(int, refusedAttribute);
        QFETCH(QString, reason);
        const QString path = copyOf("mp3");
        const int64_t id = addFile(path);
        TagWriteItem item;
        item.trackId = id;
        item.path = path.toStdString();
        item.tags.artist = "Changed";
        item.changed = TagWriteItem::Artist;
        if (refusedAttribute) {
            // The file needs an attribute before the save, or there would be none to copy and
            // nothing to refuse. File systems without user attributes skip the row.
            if (::setxattr(item.path.c_str(), "user.xdg.comment", "x", 1, 0) != 0)
                QSKIP(qPrintable(QString("no user attributes here: ") + std::strerror(errno)));
            item.tags.title.assign(64 * 1024, 't');
            // The bit is added to the mask, since a title without it would not count as edited and
            // the file would not grow. The artist stays marked.
            item.changed |= TagWriteItem::Title;
        }
        QStringList failures, reasons;
        QString why;
        // A false return means the faults could not be set up here, so the test is skipped with
        // the reason given instead of judging a save that met no fault.
        if (!runWithThreadFaults(
                {lostFlush, false, refusedAttribute},
                [&] { failures = TagWriteTask::run(library_.get(), {item}, TagWriteTask::stopTicket(), &reasons); },
                &why))
            QSKIP(qPrintable(why));
        // The two lists differ in form: the failures hold the bare path, while the reasons hold
        // the path, ": " and the cause.
        QCOMPARE(failures, QStringList{path});
        QCOMPARE(reasons, QStringList{path + ": " + reason});
        QCOMPARE(library_->trackById(id).artist, std::string("Artist"));
    }

    // The save outlives its dialog: files are still written, nothing is shown
    // or emitted, and nothing leaks (see the AddressSanitizer build).
    void dialogGoneBeforeCompletion() {
        const QString path = copyOf("ogg");
        const int64_t id = addFile(path);
        ScriptedPrompts prompts;
        std::promise<void> latch;
        std::shared_future<void> open = latch.get_future().share();
        // This job holds the lane so that the save queued behind it cannot begin while the dialog
        // still exists. The future is shared because the job must be copyable, and its copy keeps
        // the state alive on its own.
        WorkerPool::instance().post(WorkerLane::General, [open] { open.wait(); });

        int updates = 0;
        QObject watcher;
        auto* dialog = new TrackEditorDialog(library_.get(), {id});
        // The connection uses an object that outlives the dialog as its context and counts in a
        // local variable, so the count can still be read after the delete.
        connect(dialog, &TrackEditorDialog::tagsUpdated, &watcher, [&updates] { ++updates; });
        field<QLineEdit>(dialog, "Genre:")->setText("Blues");
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Save") b->click();
        // The save is only queued at this point, with the lane held, so the dialog is certain to
        // be gone before the first file is written.
        delete dialog;
        latch.set_value();

        std::atomic<bool> drained{false};
        // A marker posted behind the save: once it has run, the save has run too. It relies on the
        // lane taking its jobs in order.
        WorkerPool::instance().post(WorkerLane::General, [&drained] { drained = true; });
        QVERIFY(waitUntil([&] { return drained.load(); }));
        // A completion sent back to this thread may still wait in the event queue. It is let
        // through before the checks, otherwise a wrong signal or prompt could come too late to be
        // seen.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(updates, 0);
        QVERIFY(prompts.calls().isEmpty());
        QCOMPARE(readFile(path).genre, std::string("Blues"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// after it. Without that include the program would not link.
QLN_TEST_MAIN(TrackEditorDialogTest)
#include "TrackEditorDialogTest.moc"
