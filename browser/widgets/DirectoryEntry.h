#pragma once

#include <QList>

#include "browser/YpStation.h"

class QTreeWidgetItem;

namespace qln {

class MediaBrowserPlugin;

// One station directory of the media browser: its source, its nodes in the
// navigation tree and its stations once loaded. A plain record the widget
// keeps; the nodes belong to the tree.
struct DirectoryEntry {
    MediaBrowserPlugin* plugin = nullptr;  // a RadioDirectoryPlugin, the widget's child
    QTreeWidgetItem* directoryItem = nullptr;
    QTreeWidgetItem* allStationsItem = nullptr;
    QTreeWidgetItem* byGenreItem = nullptr;
    QTreeWidgetItem* byCodecItem = nullptr;
    QTreeWidgetItem* top100Item = nullptr;
    QList<YpStation> stations;
    bool loaded = false;  // set once, never cleared
};

}  // namespace qln
