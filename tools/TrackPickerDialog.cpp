/*
 * Keeps the user's picks as source-model row numbers in chosen, apart from the view's own
 * selection, which loses items whenever the filter hides them. The constructor fills paths and the
 * string model in the same order, so one row number addresses both. The view works in proxy rows,
 * which shift with the filter: onSelectionChanged maps them to source rows before it changes
 * chosen, and onFilterChanged maps chosen back to restore the highlighting.
 */
#include "tools/TrackPickerDialog.h"

#include <QDialogButtonBox>
#include <QItemSelection>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>

namespace qln {

TrackPickerDialog::TrackPickerDialog(const std::vector<TrackRecord>& tracks, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add Tracks from Library");
    resize(620, 480);
    auto* layout = new QVBoxLayout(this);
    filter = new QLineEdit(this);
    filter->setPlaceholderText("Filter by title, artist or album...");
    layout->addWidget(filter);

    QStringList texts;
    texts.reserve(qsizetype(tracks.size()));
    paths.reserve(qsizetype(tracks.size()));
    // Each track adds one entry to both lists; skipping it in just one would make later rows yield
    // the wrong path.
    for (const TrackRecord& track : tracks) {
        texts << QString("%1  —  %2").arg(QString::fromStdString(track.artist), QString::fromStdString(track.title));
        paths << QString::fromStdString(track.file_path);
    }
    model = new QStringListModel(texts, this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    list = new QListView(this);
    list->setModel(proxy);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAlternatingRowColors(true);
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list);
    // This has to follow setModel, which gives the view a new selection model.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrackPickerDialog::onSelectionChanged);
    connect(filter, &QLineEdit::textChanged, this, &TrackPickerDialog::onFilterChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList TrackPickerDialog::chosenPaths() const {
    QStringList out;
    for (int row : chosen) out << paths.value(row);
    return out;
}

// Unpicked rows go out first, then new ones join at the end: picking rows 5, 2 and 9, then
// dropping 2 and picking it again, leaves 5, 9, 2.
void TrackPickerDialog::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (refiltering) return;
    for (const QModelIndex& index : deselected.indexes()) {
        const int row = proxy->mapToSource(index).row();
        chosen.erase(std::remove(chosen.begin(), chosen.end(), row), chosen.end());
    }
    for (const QModelIndex& index : selected.indexes()) {
        const int row = proxy->mapToSource(index).row();
        if (std::find(chosen.begin(), chosen.end(), row) == chosen.end()) chosen.push_back(row);
    }
}

void TrackPickerDialog::onFilterChanged(const QString& text) {
    // Hiding an item takes it out of the view's selection, not out of what
    // the user picked; items that show again are shown selected.
    refiltering = true;
    // The text is matched literally, so characters such as "(" or "*" have no special meaning.
    proxy->setFilterFixedString(text);
    QItemSelection visible;
    for (int row : chosen) {
        // A row the filter hides maps to an invalid index and stays in chosen without being
        // selected.
        const QModelIndex index = proxy->mapFromSource(model->index(row));
        if (index.isValid()) visible.select(index, index);
    }
    list->selectionModel()->select(visible, QItemSelectionModel::ClearAndSelect);
    refiltering = false;
}

}  // namespace qln
