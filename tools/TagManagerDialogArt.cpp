// The tag manager's artwork panel: the selected row's cover, an image loaded
// to apply to rows, and removing art.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ArtImage.h"
#include "platform/widgets/Prompts.h"
#include "tools/TagManagerDialog.h"

namespace qln {

namespace {
const QSize kArtSize(150, 150);
const char* kNoRow = "No artwork\n(select a row)";
const char* kNoArt = "No artwork\n(drag image or Browse)";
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

void TagManagerDialog::showArtImage(const QImage& image) {
    artLabel->setText(QString());
    artLabel->setPixmap(QPixmap::fromImage(image.scaled(kArtSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TagManagerDialog::showArtForRow(int row) {
    artRow = row;
    if (row < 0 || row >= int(rows.size())) {
        artLabel->clear();
        artLabel->setText(kNoRow);
        return;
    }
    const QImage preview = rows[size_t(row)].current.artPreview(kArtSize, rows[size_t(row)].path);
    if (!preview.isNull()) {
        showArtImage(preview);
        return;
    }
    artLabel->clear();
    artLabel->setText(kNoArt);
}

void TagManagerDialog::onBrowseArt() {
    const QString path = Prompts::current().openFileName(this, "Select Album Art", QDir::homePath(),
                                                         "Images (*.jpg *.jpeg *.png *.bmp *.webp);;All Files (*)");
    if (path.isEmpty()) return;
    const QImage image = ArtImage::load(path);
    if (image.isNull()) {
        setStatus(QString("Failed to load image: %1").arg(path), true);
        return;
    }
    pendingArt = image;
    showArtImage(pendingArt);
    artHintLabel->setText("Click 'Apply to Selected' to assign");
    setStatus("Art loaded — click 'Apply to Selected' to write to selected rows.");
}

void TagManagerDialog::onApplyArtToSelected() {
    if (saving) return;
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
        tagRow.current.art = pendingArt;
        tagRow.current.fileArt = false;
        tagRow.artChanged = true;
        tagRow.modified = true;
        if (row == artRow) showArtForRow(row);
    }
    setStatus(QString("Artwork applied to %1 row(s).").arg(selected.size()));
    saveAllAction->setEnabled(true);
    updateTitle();
}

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
    showArtForRow(selected.front());
    saveAllAction->setEnabled(true);
    setStatus(QString("Artwork removed from %1 row(s) — Save to write.").arg(selected.size()));
    updateTitle();
}

}  // namespace qln
