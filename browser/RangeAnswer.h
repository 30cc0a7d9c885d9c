#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;

namespace qln {

// What a reply's headers say of a fetch of a file from `from`: whether its
// body is that part of the file, and the file's length.
//
// A plain value; read on the reply's thread.
struct RangeAnswer {
    bool pending = true;  // no status yet, or a redirect being followed
    QString problem;      // why its body is not the file from `from`
    qint64 total = -1;    // the file's length, when said

    static RangeAnswer read(QNetworkReply* reply, qint64 from);
};

}  // namespace qln
