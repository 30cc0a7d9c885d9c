// The tag manager's artwork panel: the selected row's cover, an image loaded
// to apply to rows, and removing art. Pictures are read and decoded on the
// dialog's art threads and come back fitted to the panel.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ArtImage.h"
#include "platform/widgets/Prompts.h"
#include "tools/TagManagerDialog.h"

namespace qln {

namespace {
// Both the label's fixed size and the box that pictures are fitted into, so a fitted picture is
// never cropped.
const QSize kArtSize(150, 150);
const char* kNoRow = "No artwork\n(select a row)";
const char* kNoArt = "No artwork\n(drag image or Browse)";

// `image` fitted to the panel in the pixmap's own format, on the art
// threads: showing it then costs the GUI thread nothing.
QImage fitted(const QImage& image) {
    // A null image stays null, which is how the callers learn that there is no picture to show.
    // Others keep their proportions and are also enlarged: 600x400 becomes 150x100, and 100x50
    // becomes 150x75.
    if (image.isNull()) return image;
    QImage panel = image.scaled(kArtSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ArtImage::toPixmapFormat(panel);
    return panel;
}
}  // namespace

QWidget* TagManagerDialog::buildArtSection(QWidget* panel) {
    auto* section = new QWidget(panel);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel("📀  ARTWORK", section);
    title->setObjectName("tagSectionTitle");
    layout->addWidget(title);

    artLabel = new QLabel(section);
    artLabel->setFixedSize(kArtSize);
    artLabel->setAlignment(Qt::AlignCenter);
    artLabel->setTextFormat(Qt::PlainText);
    // Qt offers a drag over a widget that takes no drops to the widgets above it, and the drop
    // handlers are the dialog's.
    artLabel->setAcceptDrops(false);
    artLabel->setStyleSheet("border: 2px dashed #14b8a6; background: #111827; color: #64748b;");
    artLabel->setText(kNoRow);
    layout->addWidget(artLabel, 0, Qt::AlignHCenter);

    artHintLabel = new QLabel("Drag an image here to set art", section);
    artHintLabel->setAlignment(Qt::AlignCenter);
    artHintLabel->setWordWrap(true);
    artHintLabel->setStyleSheet("font-size: 9px; font-style: italic; color: #B0A090;");
    layout->addWidget(artHintLabel);

    const auto addButton = [&](const QString& text, void (TagManagerDialog::*slot)()) {
        auto* button = new QPushButton(text, section);
        connect(button, &QPushButton::clicked, this, slot);
        layout->addWidget(button);
        artButtons << button;
    };
    addButton("🖼  Browse...", &TagManagerDialog::onBrowseArt);
    addButton("⊕  Apply to Selected", &TagManagerDialog::onApplyArtToSelected);
    addButton("✕  Remove Art", &TagManagerDialog::onRemoveArt);
    return section;
}

// GUI thread only, as it makes a QPixmap. A label holds either text or a pixmap, so this replaces
// any "No artwork" text.
void TagManagerDialog::showArtImage(const QImage& image) {
    artLabel->setText(QString());
    artLabel->setPixmap(QPixmap::fromImage(image));
}

void TagManagerDialog::showNoArt(const char* text) {
    artLabel->clear();
    artLabel->setText(text);
}

// Shows the row's cover, or a text when there is none. Each call takes a new number from artShown,
// even one that ends early, so a preview still being read for an earlier row cannot overwrite what
// is shown now. If row 3 got number 7 and row 4 then gets 8, a late result for 7 is dropped.
void TagManagerDialog::showArtForRow(int row) {
    artRow = row;
    const quint64 request = ++artShown;
    artPreviews.dropAll();
    if (row < 0 || row >= int(rows.size())) {
        showNoArt(kNoRow);
        return;
    }
    const TagRow& tagRow = rows[size_t(row)];
    if (!tagRow.current.hasArt()) {
        showNoArt(kNoArt);
        return;
    }
    artLabel->clear();
    // The job gets its own copies of the values and path, because `rows` may change on the GUI
    // thread while it reads.
    artPreviews.post([this, request, values = tagRow.current, path = tagRow.path](
                         const std::atomic<bool>& stop, const PictureWorkers::Deliver& deliver) {
        const QImage preview = fitted(values.artPreview(kArtSize, path, &stop));
        deliver([this, request, preview] {
            // artShown is a plain counter belonging to the GUI thread, so it is compared here in
            // the delivered part and not in the job.
            if (request != artShown) return;
            if (preview.isNull())
                showNoArt(kNoArt);
            else
                showArtImage(preview);
        });
    });
}

// Two counters decide what happens to the picture: artLoad whether it becomes pendingArt, artShown
// whether the panel shows it. If another row is selected during the load, artShown moves on: the
// picture still becomes pendingArt, but the panel keeps that row's cover.
void TagManagerDialog::loadArt(const QString& path, bool browsed) {
    const quint64 request = ++artLoad;
    // The panel shows the picture unless it is asked for another meanwhile.
    const quint64 shown = artShown;
    artLoading = true;
    // Set again by each load and read only on delivery, so a caller that wants no message clears
    // it after calling loadArt.
    sayArtLoaded = true;
    artLoads.dropAll();
    artLoads.post(
        [this, path, browsed, request, shown](const std::atomic<bool>& stop, const PictureWorkers::Deliver& deliver) {
            const QImage image = ArtImage::load(path, &stop);
            const QImage preview = fitted(image);
            deliver([this, path, browsed, request, shown, image, preview] {
                if (request != artLoad) return;
                artLoading = false;
                // pendingArt is left alone on failure, so an earlier picture can be applied again
                // now that artLoading is off.
                if (image.isNull()) {
                    if (browsed) setStatus(QString("Failed to load image: %1").arg(path), true);
                    return;
                }
                // The full-size image is kept for the rows; the fitted copy serves only the panel.
                pendingArt = image;
                if (shown == artShown) {
                    ++artShown;  // a preview asked for before is shown no more
                    showArtImage(preview);
                }
                artHintLabel->setText(browsed ? "Click 'Apply to Selected' to assign"
                                              : "Image loaded — click Apply to Selected");
                if (browsed)
                    setStatus("Art loaded — click 'Apply to Selected' to write to selected rows.");
                else if (sayArtLoaded)
                    setStatus("Image loaded. Click 'Apply to Selected' to write it to selected rows.");
            });
        });
}

void TagManagerDialog::onBrowseArt() {
    const QString path = Prompts::current().openFileName(this, "Select Album Art", QDir::homePath(),
                                                         "Images (*.jpg *.jpeg *.png *.bmp *.webp);;All Files (*)");
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty()) loadArt(path, true);
}

void TagManagerDialog::onApplyArtToSelected() {
    if (saving) return;
    // The picture it would apply is an earlier one, or none.
    if (artLoading) {
        setStatus("The image is still loading: click 'Apply to Selected' once it shows.", true);
        return;
    }
    if (pendingArt.isNull()) {
        setStatus("Browse or drag an image first.", true);
        return;
    }
    const QList<int> selected = selectedRowIndices();
    if (selected.isEmpty()) {
        setStatus("Select one or more rows first.", true);
        return;
    }
    for (int row : selected) {
        if (row < 0 || row >= int(rows.size())) continue;
        TagRow& tagRow = rows[size_t(row)];
        // QImage shares its pixels between copies, so applying one picture to many rows does not
        // multiply its memory.
        tagRow.current.art = pendingArt;
        tagRow.current.fileArt = false;
        // A save changes a file's picture only for rows whose art was applied or removed here, so
        // this is set together with the image.
        tagRow.artChanged = true;
        tagRow.modified = true;
        // Comes after the assignments because showArtForRow reads the row's current values.
        if (row == artRow) showArtForRow(row);
    }
    setStatus(QString("Artwork applied to %1 row(s).").arg(selected.size()));
    saveAllAction->setEnabled(true);
    updateTitle();
}

// Removal is a null image together with artChanged; the file keeps its picture until a save. Needs
// no pendingArt, so it works while an image is loading.
void TagManagerDialog::onRemoveArt() {
    if (saving) return;
    const QList<int> selected = selectedRowIndices();
    if (selected.isEmpty()) return;
    for (int row : selected) {
        if (row < 0 || row >= int(rows.size())) continue;
        TagRow& tagRow = rows[size_t(row)];
        tagRow.current.art = QImage();
        tagRow.current.fileArt = false;
        tagRow.artChanged = true;
        tagRow.modified = true;
    }
    // Unlike Apply, this moves the panel to the first selected row, whichever row it showed
    // before.
    showArtForRow(selected.front());
    saveAllAction->setEnabled(true);
    setStatus(QString("Artwork removed from %1 row(s) — Save to write.").arg(selected.size()));
    updateTitle();
}

}  // namespace qln
