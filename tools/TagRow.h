#pragma once

#include <QString>

#include "tools/TagValues.h"

namespace qln {

// One row of the tag manager: a file, the values being edited and the values
// as last read from, written to or reverted to the file. After an add, save
// or revert `stored` equals `current` and both flags are false; a row with
// either flag set is unsaved.
struct TagRow {
    QString path;      // absolute; unique among the rows
    QString baseName;  // file name without its last suffix
    TagValues current;
    bool artChanged = false;
    TagValues stored;
    bool modified = false;

    bool unsaved() const { return modified || artChanged; }
};

}  // namespace qln
