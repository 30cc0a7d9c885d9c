/*
 * Lists the library's stream favourites in a plain table and lets the user add, remove or play
 * one. reload copies the library's list into `favorites` and builds one row per entry in the same
 * order, so a row number is also an index into that vector. Selection and double click rely on
 * this, and adding or removing ends in another reload to restore it. Both ways of playing meet in
 * play, which emits the URL and closes the window.
 */
#include "browser/widgets/StreamFavoritesDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"

namespace qln {

StreamFavoritesDialog::StreamFavoritesDialog(MediaLibrary* mediaLibrary, QWidget* parent)
    : QDialog(parent), library(mediaLibrary), table(new QTableView(this)), model(new QStandardItemModel(0, 4, this)) {
    setWindowTitle("Stream Favorites");
    resize(550, 350);
    auto* layout = new QVBoxLayout(this);

    model->setHorizontalHeaderLabels({"Name", "URL", "Genre", "Bitrate"});
    table->setObjectName("table");
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must stay off: rows are matched to `favorites` by number alone, and a sorted model would
    // make Remove and Play act on the wrong entry.
    table->setSortingEnabled(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Name and URL share the spare width equally and cannot be resized by hand.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    connect(table, &QTableView::doubleClicked, this, &StreamFavoritesDialog::onDoubleClick);
    layout->addWidget(table);

    auto* buttons = new QHBoxLayout;
    auto addButton = [this, buttons](const QString& text, auto slot) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    addButton("Add...", &StreamFavoritesDialog::onAdd);
    addButton("Remove", &StreamFavoritesDialog::onRemove);
    buttons->addStretch();
    addButton("Play", &StreamFavoritesDialog::onPlay);
    addButton("Close", &QWidget::close);
    layout->addLayout(buttons);

    // Comes last because it fills the model set up above.
    reload();
}

// Ends any selection and invalidates pointers into `favorites`, as both the rows and the vector
// are replaced.
void StreamFavoritesDialog::reload() {
    model->setRowCount(0);
    favorites = library ? library->streamFavorites() : std::vector<StreamFavorite>();
    for (const StreamFavorite& favorite : favorites) {
        // A bitrate of 128 reads "128 kbps"; anything below 1 leaves the cell empty.
        const QString bitrate =
            favorite.bitrate_kbps >= 1 ? QString::number(favorite.bitrate_kbps) + " kbps" : QString();
        model->appendRow({new QStandardItem(QString::fromStdString(favorite.name)),
                          new QStandardItem(QString::fromStdString(favorite.url)),
                          new QStandardItem(QString::fromStdString(favorite.genre)), new QStandardItem(bitrate)});
    }
}

// The pointer refers into `favorites` and lasts until the next reload.
const StreamFavorite* StreamFavoritesDialog::selectedFavorite() const {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int row = rows.first().row();
    return row >= 0 && row < int(favorites.size()) ? &favorites[size_t(row)] : nullptr;
}

void StreamFavoritesDialog::onAdd() {
    bool ok = false;
    const QString url = Prompts::current().text(this, "Add Favorite", "Stream URL:", QString(), &ok);
    // Cancelling either prompt adds nothing. An empty URL also ends here, whereas an empty name is
    // accepted.
    if (!ok || url.isEmpty()) return;
    const QString name = Prompts::current().text(this, "Add Favorite", "Station Name:", QString(), &ok);
    if (!ok) return;
    if (library) library->addStreamFavorite(url.toStdString(), name.toStdString(), std::string(), 0);
    reload();
}

void StreamFavoritesDialog::onRemove() {
    const StreamFavorite* favorite = selectedFavorite();
    if (!favorite) return;
    // The id is read before reload replaces the vector that `favorite` points into.
    if (library) library->deleteStreamFavorite(favorite->id);
    reload();
}

void StreamFavoritesDialog::onPlay() {
    const StreamFavorite* favorite = selectedFavorite();
    if (!favorite || favorite->url.empty()) return;
    play(*favorite);
}

void StreamFavoritesDialog::onDoubleClick(const QModelIndex& index) {
    // A valid index has no negative row, so the upper bound is all that is left to check.
    if (!index.isValid() || index.row() >= int(favorites.size())) return;
    play(favorites[size_t(index.row())]);
}

// The argument is a reference into `favorites`. It is not used after the emit, so a receiver may
// change the list without harm here.
void StreamFavoritesDialog::play(const StreamFavorite& favorite) {
    emit playStream(QString::fromStdString(favorite.url));
    close();
}

}  // namespace qln
