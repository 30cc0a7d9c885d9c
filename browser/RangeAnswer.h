#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;

namespace qln {

// What a reply's headers say of a fetch of a file from `from`: whether its
// body is that part of the file, and the file's length. Every answer ends
// in a body to read or a problem: a redirect is pending only while the
// network layer follows it, and the status a finished reply ends with is
// final (a 300, a 304, a 301 with nowhere to go).
//
// A plain value; read on the reply's thread.
struct RangeAnswer {
    bool pending = true;  // no status yet, or a redirect being followed
    QString problem;      // why its body is not the file from `from`
    qint64 total = -1;    // the file's length, when said

    // `knownTotal`: the file's length as an earlier answer said it (-1:
    // none did); a file of another length now is not the same file.
    // `finished`: the reply has ended.
    static RangeAnswer read(QNetworkReply* reply, qint64 from, qint64 knownTotal, bool finished);
};

}  // namespace qln
