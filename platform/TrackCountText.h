#pragma once

#include <QString>

namespace qln {

// A number of tracks as the program's texts write it: "1 track", "0 tracks",
// "12 tracks".
QString trackCountText(qint64 count);

}  // namespace qln
