#pragma once

#include <QString>

namespace qln {

// What a file name yields for the tag manager's columns.
struct ParsedName {
    QString title;
    QString artist;
    QString album;
    int trackNum = 0;  // 0: none
    bool matched = false;
};

}  // namespace qln
