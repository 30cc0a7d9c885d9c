#pragma once

#include <cstdint>
#include <string>

struct sqlite3_stmt;

namespace qln {

// One use of a prepared statement. The statement itself belongs to the
// library's statement cache; this object binds the values, steps, reads the
// columns and, when it goes out of scope, resets the statement and clears its
// bindings so that no read cursor or bound text outlives the operation.
// Used only under the library mutex.
class SqlStatement {
public:
    explicit SqlStatement(sqlite3_stmt* stmt);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* handle() const { return stmt_; }

    // Binding by 1-based position; text is copied by SQLite at bind time.
    void bindText(int index, const std::string& value);
    void bindInt(int index, int32_t value);
    void bindInt64(int index, int64_t value);
    void bindDouble(int index, double value);
    void bindBool(int index, bool value);

    // The SQLite result code of one step (SQLITE_ROW, SQLITE_DONE or an error).
    int step();
    // Steps once and tells whether the statement completed (SQLITE_DONE).
    bool execute();

    // Column readers; NULL text reads as the empty string.
    std::string text(int column) const;
    // The same into `out`, reusing its storage.
    void readText(int column, std::string& out) const;
    bool isNull(int column) const;
    int32_t int32(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;

private:
    sqlite3_stmt* stmt_;
};

}  // namespace qln
