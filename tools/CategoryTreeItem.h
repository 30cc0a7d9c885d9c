#pragma once

#include <QIcon>
#include <QString>
#include <QTreeWidgetItem>

#include <cstdint>

#include "library/LibraryCategory.h"

namespace qln {

// One category of the category panel's tree. It keeps the category's fields
// and answers the item data from them when asked (text "name  (count)", the
// tooltip, the icon and the id, name, type and depth roles), so that a tree of
// a thousand categories is built without a thousand rounds of setData.
//
// GUI thread only.
class CategoryTreeItem : public QTreeWidgetItem {
public:
    CategoryTreeItem(const LibraryCategory& category, int depth, const QIcon& icon);

    QVariant data(int column, int role) const override;

    int64_t id() const { return id_; }
    int depth() const { return depth_; }

private:
    int64_t id_;
    QString name_;
    QString type_;
    int trackCount_;
    int depth_;
    QIcon icon_;
};

}  // namespace qln
