#pragma once

#include <string>

struct sqlite3;

namespace qln {

// Brings a library file of any earlier layout to the current one: the base
// tables, the full-text index and its triggers, then the upgrade steps, all
// inside one write transaction. Every step is checked; the first that fails
// rolls the whole transaction back, so the file is either fully current or
// exactly as it was. Each step is idempotent, so a current file is left as it
// is and no version number is kept.
//
// Called by MediaLibrary::open with the library mutex held, before anything
// else uses the connection.
class LibrarySchema {
public:
    // True when the file is current afterwards. On false, error names the
    // step that failed and gives SQLite's message, and the transaction has
    // been rolled back.
    static bool apply(sqlite3* db, std::string& error);
};

}  // namespace qln
