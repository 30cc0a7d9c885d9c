#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace qln {

// Two scheduled events whose air times can coincide: A stands earlier in the
// scheduler's list than B. A plain value.
struct ConflictInfo {
    int eventIdA = 0;
    int eventIdB = 0;
    QString message;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::ConflictInfo)
