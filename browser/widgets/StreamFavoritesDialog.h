#pragma once

#include <QDialog>

#include <vector>

#include "library/StreamFavorite.h"

class QModelIndex;
class QStandardItemModel;
class QTableView;

namespace qln {

class MediaLibrary;

// The quick list of every stream favourite: add one by URL and name, remove
// one at once, play one. Playing emits playStream and closes the dialog.
// Without a library (null) it lists and adds nothing.
//
// GUI thread only.
class StreamFavoritesDialog : public QDialog {
    Q_OBJECT

public:
    explicit StreamFavoritesDialog(MediaLibrary* mediaLibrary, QWidget* parent = nullptr);

signals:
    void playStream(const QString& url);

private slots:
    void onAdd();
    void onRemove();
    void onPlay();
    void onDoubleClick(const QModelIndex& index);

private:
    void reload();
    // The favourite in the selected row, or null without a selection.
    const StreamFavorite* selectedFavorite() const;
    void play(const StreamFavorite& favorite);

    MediaLibrary* library;
    QTableView* table;
    QStandardItemModel* model;
    std::vector<StreamFavorite> favorites;
};

}  // namespace qln
