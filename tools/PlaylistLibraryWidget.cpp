/*
 * Shows the library's playlists as list items and turns clicks and menu choices into library calls
 * or signals. refresh() stores each playlist's id and name in its item, and the handlers read them
 * back from the clicked or current item, so the list itself is the only record of what is
 * selected. Creating, renaming and deleting end in changed(), which rebuilds the list and then
 * tells listeners; exporting alters nothing and skips it.
 */
#include "tools/PlaylistLibraryWidget.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/MediaLibrary.h"
#include "library/PlaylistExporter.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// The background rule names playlistHeader, so it paints the bar and not the label or button
// inside it.
const char* const kHeaderStyle =
    "QWidget#playlistHeader { background: #0a0e1a; }"
    "QLabel { color: #e2e8f0; font-weight: bold; font-size: 11px; letter-spacing: 1px; }"
    "QPushButton { background: #1e293b; color: #e2e8f0; border: none; font-weight: bold; font-size: 14px;"
    " padding: 0px; min-width: 0px; min-height: 0px; }"
    "QPushButton:hover { background: #3D4A7C; }";

const char* const kListStyle =
    "QListWidget { background: #0F172A; color: #C8D4F0; font-size: 12px; border: none; }"
    "QListWidget::item { padding: 5px 8px; border-bottom: 1px solid #1E2A48; }"
    "QListWidget::item:selected { background: #1e293b; color: white; }"
    "QListWidget::item:hover { background: #1E2A48; }";

constexpr int kIdRole = Qt::UserRole;
// The bare name is kept apart from the item's text, which has the track count appended.
constexpr int kNameRole = Qt::UserRole + 1;

// The export menu's entries; an entry's position is its PlaylistFormat.
const char* const kExportEntries[] = {"M3U Playlist (.m3u)", "M3U8 Playlist UTF-8 (.m3u8)", "PLS Winamp (.pls)",
                                      "XSPF XML (.xspf)", "ASX Windows Media (.asx)"};

// The placeholder carries no item flags, so the enabled flag is enough to tell it from a playlist.
// Null is accepted because itemAt() and currentItem() return it when there is no item.
bool isPlaylistItem(const QListWidgetItem* item) {
    return item && (item->flags() & Qt::ItemIsEnabled);
}

}  // namespace

PlaylistLibraryWidget::PlaylistLibraryWidget(MediaLibrary* library, QWidget* parent)
    : QWidget(parent), library_(library) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* header = new QWidget(this);
    header->setObjectName("playlistHeader");
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setFixedHeight(28);
    header->setStyleSheet(kHeaderStyle);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(6, 0, 4, 0);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(new QLabel(QStringLiteral("PLAYLISTS"), header), 1);
    auto* newButton = new QPushButton(QStringLiteral("+"), header);
    newButton->setFixedSize(20, 20);
    newButton->setToolTip(QStringLiteral("New Playlist"));
    headerLayout->addWidget(newButton);
    layout->addWidget(header);

    list_ = new QListWidget(this);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(kListStyle);
    layout->addWidget(list_, 1);

    connect(newButton, &QPushButton::clicked, this, &PlaylistLibraryWidget::onNewPlaylist);
    connect(list_, &QListWidget::itemDoubleClicked, this, &PlaylistLibraryWidget::onItemDoubleClicked);
    connect(list_, &QListWidget::customContextMenuRequested, this, &PlaylistLibraryWidget::onContextMenuRequested);

    // Goes through refresh() and not changed(), so building the panel emits no playlistsChanged.
    refresh();
}

PlaylistLibraryWidget::~PlaylistLibraryWidget() = default;

QSize PlaylistLibraryWidget::sizeHint() const {
    return QSize(200, 300);
}

void PlaylistLibraryWidget::refresh() {
    // clear() deletes the items, so no QListWidgetItem pointer may be held across a refresh.
    list_->clear();
    if (!library_) return;
    const std::vector<PlaylistInfo> playlists = library_->playlists();
    const std::unordered_map<int64_t, int> counts = library_->playlistTrackCounts();
    for (const PlaylistInfo& playlist : playlists) {
        const auto found = counts.find(playlist.id);
        const int count = found == counts.end() ? 0 : found->second;
        const QString name = QString::fromStdString(playlist.name);
        // Both values go into one arg() call, which replaces them in a single pass: a playlist
        // named "Mix %2" with 7 tracks shows as "Mix %2  [7]", where chained calls would put the 7
        // into the name as well.
        auto* item = new QListWidgetItem(QString("%1  [%2]").arg(name, QString::number(count)));
        item->setData(kIdRole, qint64(playlist.id));
        item->setData(kNameRole, name);
        item->setToolTip(QString("%1 track(s)").arg(count));
        list_->addItem(item);
    }
    if (playlists.empty()) {
        auto* placeholder = new QListWidgetItem(QStringLiteral("No playlists yet\nRight-click to create one"));
        // Having no flags makes isPlaylistItem() false for this entry, which keeps it out of
        // loading, renaming, deleting and exporting.
        placeholder->setFlags(Qt::NoItemFlags);
        placeholder->setForeground(QBrush(QColor("#5A6580")));
        placeholder->setTextAlignment(Qt::AlignCenter);
        list_->addItem(placeholder);
    }
}

int64_t PlaylistLibraryWidget::currentPlaylistId() const {
    const QListWidgetItem* item = list_->currentItem();
    return isPlaylistItem(item) ? item->data(kIdRole).toLongLong() : -1;
}

QString PlaylistLibraryWidget::currentPlaylistName() const {
    const QListWidgetItem* item = list_->currentItem();
    // No flag check is needed: the placeholder gets no kNameRole data, so its empty QVariant
    // converts to an empty string.
    return item ? item->data(kNameRole).toString() : QString();
}

QString PlaylistLibraryWidget::suggestedFileName(const QString& name, const QString& extension) {
    QString base = name;
    // "Rock/Pop" with "m3u" gives "Rock_Pop.m3u"; left in, the slash would make "Rock" read as a
    // folder.
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    return base + "." + extension;
}

void PlaylistLibraryWidget::onItemDoubleClicked(QListWidgetItem* item) {
    if (!isPlaylistItem(item)) return;
    emit loadRequested(item->data(kIdRole).toLongLong(), item->data(kNameRole).toString());
}

// The position is in viewport coordinates, which itemAt() takes as they are and mapToGlobal()
// converts at the end. A click on empty space or on the placeholder gets only the first two
// entries.
void PlaylistLibraryWidget::onContextMenuRequested(QPoint pos) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("New Playlist..."), this, &PlaylistLibraryWidget::onNewPlaylist);
    menu.addAction(QStringLiteral("Generate Playlist..."), this, &PlaylistLibraryWidget::generateRequested);

    QListWidgetItem* item = list_->itemAt(pos);
    if (isPlaylistItem(item)) {
        // Rename, delete and export are given no id: they read the current item, so the clicked
        // one must become current first.
        list_->setCurrentItem(item);
        // Bound now: the list may be rebuilt before an entry is chosen.
        const int64_t id = currentPlaylistId();
        const QString name = item->data(kNameRole).toString();
        menu.addSeparator();
        menu.addAction(QStringLiteral("Load to Queue"), this, [this, id, name] { emit loadRequested(id, name); });
        menu.addAction(QStringLiteral("Load to Cart Wall"), this,
                       [this, id, name] { emit loadToCartWallRequested(id, name); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Open in Playlist Editor Pro..."), this,
                       [this, id, name] { emit editRequested(id, name); });
        QMenu* exportMenu = menu.addMenu(QStringLiteral("Export As"));
        // The bound matches the length of kExportEntries, and format is captured by value so that
        // each entry keeps its own index.
        for (int format = 0; format < 5; ++format)
            exportMenu->addAction(QString::fromUtf8(kExportEntries[format]), this,
                                  [this, format] { onExportPlaylist(format); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Rename..."), this, &PlaylistLibraryWidget::onRenamePlaylist);
        menu.addAction(QStringLiteral("Delete Playlist"), this, &PlaylistLibraryWidget::onDeletePlaylist);
    }
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

void PlaylistLibraryWidget::onNewPlaylist() {
    bool ok = false;
    const QString name =
        Prompts::current()
            .text(this, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString(), &ok)
            .trimmed();
    // The name is already trimmed, so one made of spaces counts as empty and is dropped like a
    // cancelled prompt.
    if (!ok || name.isEmpty()) return;
    if (!library_) return;
    library_->createPlaylist(name.toStdString(), std::string());
    changed();
}

void PlaylistLibraryWidget::onRenamePlaylist() {
    // The id is taken before the prompt, so the rename goes to the playlist chosen then even if
    // the list is rebuilt while the dialog is open.
    const int64_t id = currentPlaylistId();
    if (id < 0) return;
    bool ok = false;
    const QString name =
        Prompts::current()
            .text(this, QStringLiteral("Rename Playlist"), QStringLiteral("New name:"), currentPlaylistName(), &ok)
            .trimmed();
    if (!ok || name.isEmpty()) return;
    if (!library_) return;
    library_->renamePlaylist(id, name.toStdString());
    changed();
}

void PlaylistLibraryWidget::onDeletePlaylist() {
    const int64_t id = currentPlaylistId();
    if (id < 0) return;
    // No is the default button, so pressing Enter straight away deletes nothing.
    const QMessageBox::StandardButton answer =
        Prompts::current().question(this, QStringLiteral("Delete Playlist"),
                                    QString("Delete \"%1\"? This cannot be undone.").arg(currentPlaylistName()),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes || !library_) return;
    library_->deletePlaylist(id);
    changed();
}

void PlaylistLibraryWidget::onExportPlaylist(int format_index) {
    const int64_t id = currentPlaylistId();
    // The range check has to come before the cast below: the slot is public and takes a plain int,
    // which could lie outside M3U to ASX.
    if (id < 0 || !library_ || format_index < M3U || format_index > ASX) return;
    const QString name = currentPlaylistName();
    const auto format = static_cast<PlaylistFormat>(format_index);
    const QString ext = PlaylistExporter::formatExtension(format);
    const QString label = PlaylistExporter::formatName(format);
    const QString path = Prompts::current().saveFileName(
        this, QStringLiteral("Export Playlist"), suggestedFileName(name, ext), QString("%1 (*.%2)").arg(label, ext));
    if (path.isEmpty()) return;
    // The tracks are read only after the dialog closes, so the file holds the playlist as it
    // stands when written.
    if (PlaylistExporter::write(library_->playlistTracks(id), path, format, name))
        Prompts::current().information(this, QStringLiteral("Export Complete"),
                                       QString("Playlist exported to:\n%1").arg(path));
    else
        Prompts::current().warning(this, QStringLiteral("Export Failed"), QString("Could not write to:\n%1").arg(path));
}

// The list is rebuilt before the signal goes out, so a slot that looks at this panel finds the new
// state.
void PlaylistLibraryWidget::changed() {
    refresh();
    emit playlistsChanged();
}

}  // namespace qln
