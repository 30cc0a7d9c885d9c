#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>

class QListWidget;
class QListWidgetItem;

namespace qln {

class MediaLibrary;

// The narrow panel that lists the library's playlists, "name  [tracks]", and
// is the user's handle on them: new, rename, delete and export here; load,
// load to the cart wall, edit and generate are handed on by signals, since
// the window owns the queue, the cart wall and the editor.
//
// It keeps no playlist data beyond its list items: refresh() reads the names
// and every playlist's count in two queries, no track list. The library's
// refusals (a closed file, a failed insert) show only as an unchanged list;
// an export that cannot be written is reported. A null library gives an
// empty list and makes every operation a no-op after its prompt.
//
// GUI thread only; its menus and prompts are modal, the prompts through
// Prompts.
class PlaylistLibraryWidget : public QWidget {
    Q_OBJECT

public:
    PlaylistLibraryWidget(MediaLibrary* library, QWidget* parent = nullptr);
    ~PlaylistLibraryWidget() override;

    QSize sizeHint() const override;

    // Rebuilds the list from the library; selection is not kept.
    void refresh();
    // The current item's playlist id, or -1 for none or the placeholder.
    int64_t currentPlaylistId() const;
    // The current item's playlist name; empty for none or the placeholder.
    QString currentPlaylistName() const;

    QListWidget* list() const { return list_; }

    // A playlist name as the start of a file name: never a path of folders.
    static QString suggestedFileName(const QString& name, const QString& extension);

signals:
    void loadRequested(int64_t playlist_id, QString name);
    void editRequested(int64_t playlist_id, QString name);
    void generateRequested();
    void loadToCartWallRequested(int64_t playlist_id, QString name);
    void playlistsChanged();

public slots:
    void onItemDoubleClicked(QListWidgetItem* item);
    void onContextMenuRequested(QPoint pos);
    void onNewPlaylist();
    void onRenamePlaylist();
    void onDeletePlaylist();
    void onExportPlaylist(int format_index);

private:
    // refresh() and playlistsChanged, after the panel's own change.
    void changed();

    MediaLibrary* library_;
    QListWidget* list_ = nullptr;
};

}  // namespace qln
