// The tag manager's file-name patterns: presets, the preview of the selected
// row, auto-detection and applying a pattern to every row.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "tools/FilenamePattern.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"

namespace qln {

ParsedName TagManagerDialog::parseWithPattern(const QString& pattern, const QString& name) {
    return FilenamePattern::parseWithPattern(pattern, name);
}

ParsedName TagManagerDialog::parseFilenameHeuristic(const QString& name) {
    return FilenamePattern::parseFilenameHeuristic(name);
}

// Static, so `rows` is the parameter and not the dialog's member. Only the base names take part in
// the detection; tags already in the rows have no influence.
QString TagManagerDialog::detectPattern(const std::vector<TagRow>& rows) {
    QStringList names;
    for (const TagRow& row : rows) names << row.baseName;
    return FilenamePattern::detectPattern(names);
}

// Text flows one way: choosing a preset overwrites the pattern edit, and each change of the edit
// refreshes the preview. Typing a pattern does not move the preset box.
QWidget* TagManagerDialog::buildPatternSection(QWidget* panel) {
    auto* section = new QWidget(panel);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel("📂  FILENAME PATTERN", section);
    title->setObjectName("tagSectionTitle");
    layout->addWidget(title);

    presetCombo = new QComboBox(section);
    // Filled before the connection below, so selecting the first item sends nothing to the edit.
    // The edit starts with the same first preset, which requires a non-empty list.
    presetCombo->addItems(FilenamePattern::presets());
    layout->addWidget(presetCombo);
    patternEdit = new QLineEdit(FilenamePattern::presets().front(), section);
    patternEdit->setPlaceholderText("{artist} - {title}");
    layout->addWidget(patternEdit);
    connect(presetCombo, &QComboBox::currentTextChanged, patternEdit, &QLineEdit::setText);
    // The preview label is created further down, so the edit's text must not change between this
    // connection and that point.
    connect(patternEdit, &QLineEdit::textChanged, this, &TagManagerDialog::onPatternTextChanged);

    auto* hint = new QLabel("Tokens: {title} {artist} {album}\n{tracknum} {year} {genre}", section);
    hint->setStyleSheet("font-size: 9px; font-family: monospace; color: #9090A0;");
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* detect = new QPushButton("🔍 Auto-Detect Pattern", section);
    connect(detect, &QPushButton::clicked, this, &TagManagerDialog::onAutoDetectPattern);
    layout->addWidget(detect);
    applyPatternButton = new QPushButton("▶  Apply to All Rows", section);
    connect(applyPatternButton, &QPushButton::clicked, this, &TagManagerDialog::onApplyPattern);
    layout->addWidget(applyPatternButton);

    previewLabel = new QLabel("(select a row to preview)", section);
    // File names are shown as written, never as markup.
    previewLabel->setTextFormat(Qt::PlainText);
    previewLabel->setWordWrap(true);
    layout->addWidget(previewLabel);
    return section;
}

void TagManagerDialog::onPatternTextChanged() {
    updatePatternPreview();
}

void TagManagerDialog::onAutoDetectPattern() {
    if (rows.empty()) return;
    const QString pattern = detectPattern(rows);
    patternEdit->setText(pattern);
    setStatus(QString("Auto-detected pattern: %1").arg(pattern));
    // setText signals only when the text differs. If the detected pattern is already in the edit,
    // this call is what refreshes the preview.
    updatePatternPreview();
}

// Shows what the first selected row's name would give and changes no row. An empty pattern
// previews the heuristic's guess, while onApplyPattern does nothing without a pattern.
void TagManagerDialog::updatePatternPreview() {
    const QList<int> selected = selectedRowIndices();
    if (selected.isEmpty() || rows.empty()) {
        previewLabel->setText("(select a row to preview)");
        return;
    }
    const int row = selected.front();
    if (row >= int(rows.size())) return;
    const QString& name = rows[size_t(row)].baseName;
    const QString pattern = patternEdit->text().trimmed();
    const ParsedName result = pattern.isEmpty() ? parseFilenameHeuristic(name) : parseWithPattern(pattern, name);
    QString text = QString("Filename: %1\n").arg(name);
    if (result.matched) {
        // Only fields that were found get a line, and a track number below 1 counts as not found;
        // onApplyPattern uses the same conditions. Each line is formatted on its own, so a "%1" in
        // a file name is not replaced by a later value.
        if (!result.artist.isEmpty()) text += QString("Artist:  %1\n").arg(result.artist);
        if (!result.album.isEmpty()) text += QString("Album:   %1\n").arg(result.album);
        if (!result.title.isEmpty()) text += QString("Title:   %1\n").arg(result.title);
        if (result.trackNum >= 1) text += QString("Track:   %1\n").arg(result.trackNum);
    } else {
        text += "(no match — adjust pattern)";
    }
    previewLabel->setText(text.trimmed());
}

// Parses each row's base name and writes the fields found into its cells, leaving the files
// untouched until a save. A name that yields just artist and title changes two cells and keeps the
// row's album and track; a name that does not match leaves its row alone.
void TagManagerDialog::onApplyPattern() {
    const QString pattern = patternEdit->text().trimmed();
    if (saving || pattern.isEmpty() || rows.empty()) return;
    // Compiled once for all rows.
    const FilenamePattern::Matcher matcher(FilenamePattern::compile(pattern));
    int matched = 0;
    // Up for the whole loop, as each setText makes the table signal a change; write() does the
    // tinting and marking itself.
    updatingTable = true;
    for (int row = 0; row < int(rows.size()); ++row) {
        const ParsedName result = FilenamePattern::match(matcher, rows[size_t(row)].baseName);
        if (!result.matched) continue;
        ++matched;
        const auto write = [&](int col, const QString& value) {
            // The table returns null for a cell that has no item.
            if (QTableWidgetItem* item = tableWidget->item(row, col)) {
                item->setText(value);
                tintCell(item, kModifiedColor);
            }
            rows[size_t(row)].modified = true;
        };
        if (!result.title.isEmpty()) write(ColTitle, result.title);
        if (!result.artist.isEmpty()) write(ColArtist, result.artist);
        if (!result.album.isEmpty()) write(ColAlbum, result.album);
        // The number goes into the cell as plain decimal text, so a parsed 7 is written as "7"
        // without a leading zero.
        if (result.trackNum > 0) write(ColTrack, QString::number(result.trackNum));
    }
    updatingTable = false;
    saveAllAction->setEnabled(matched > 0);
    updateTitle();
    // Counts matching names, not cells: a row with four fields written adds one.
    setStatus(QString("Pattern applied to %1 row(s). Review and Save.").arg(matched));
}

}  // namespace qln
