#pragma once

#include <QHash>
#include <QModelIndex>
#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

#include "cloud/CloudProvider.h"

namespace qln {

// The cloud browser's file filter over a QFileSystemModel: folders always
// pass (drives and every ancestor of the shown folder among them), files of
// no media kind never, others by the chosen kind (5 for every kind) and by a
// search text held in lower case. The test per row reads only what the file
// model has cached (no file-system call), since it runs for every row on
// every keystroke; what it needs of a row (folder or not, media kind, name)
// is kept per row of the folders filtered, so a keystroke after the
// first asks the file model nothing. That record is dropped before the
// source model changes its rows or their order, and a row's entry before
// its data changes. GUI thread only.
class CloudMediaFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CloudMediaFilterProxy(QObject* parent = nullptr);

    int typeFilter() const { return typeFilter_; }
    QString searchText() const { return searchText_; }
    void setTypeFilter(int kind);
    // Stored in lower case.
    void setSearchText(const QString& text);

    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    // By name from the kept record where it holds both rows (the default
    // sort: first column, display text); otherwise as the base class does.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // What the filter needs of one source row; `known` false until read.
    struct RowFacts {
        bool known = false;
        bool folder = false;
        MediaKind kind = MediaKind::Other;
        QString name;
        const void* node = nullptr;  // the file model's own item, to check an index against
    };
    const QString* keptName(const QModelIndex& index) const;
    const RowFacts& factsFor(int sourceRow, const QModelIndex& sourceParent) const;
    void forgetRows();

    int typeFilter_ = 5;
    QString searchText_;
    // Per folder filtered (the shown one and its ancestors); the last used
    // is remembered, as the filter asks for one folder's rows in a run.
    mutable QHash<QModelIndex, std::vector<RowFacts>> facts_;
    mutable QModelIndex lastParent_;
    mutable std::vector<RowFacts>* lastFacts_ = nullptr;
};

}  // namespace qln
