#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace qln {

// The cloud browser's file filter over a QFileSystemModel: folders always
// pass (drives and every ancestor of the shown folder among them), files of
// no media kind never, others by the chosen kind (5 for every kind) and by a
// search text held in lower case. The test per row reads only what the file
// model has cached (no file-system call), since it runs for every row on
// every keystroke. GUI thread only.
class CloudMediaFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CloudMediaFilterProxy(QObject* parent = nullptr);

    int typeFilter() const { return typeFilter_; }
    QString searchText() const { return searchText_; }
    void setTypeFilter(int kind);
    // Stored in lower case.
    void setSearchText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int typeFilter_ = 5;
    QString searchText_;
};

}  // namespace qln
