#include "library/SqlStatement.h"

#include <sqlite3.h>

namespace qln {

SqlStatement::SqlStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}

SqlStatement::~SqlStatement() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

void SqlStatement::bindText(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqlStatement::bindInt(int index, int32_t value) {
    sqlite3_bind_int(stmt_, index, value);
}

void SqlStatement::bindInt64(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
}

void SqlStatement::bindDouble(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
}

void SqlStatement::bindBool(int index, bool value) {
    sqlite3_bind_int(stmt_, index, value ? 1 : 0);
}

int SqlStatement::step() {
    return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE;
}

bool SqlStatement::execute() {
    return step() == SQLITE_DONE;
}

std::string SqlStatement::text(int column) const {
    std::string out;
    readText(column, out);
    return out;
}

void SqlStatement::readText(int column, std::string& out) const {
    // The length first: an empty or NULL value (most of a track's optional
    // tags) then costs one call. The database is UTF-8, so asking for the
    // length converts nothing that the text call would not convert anyway.
    const int bytes = sqlite3_column_bytes(stmt_, column);
    const unsigned char* data = bytes > 0 ? sqlite3_column_text(stmt_, column) : nullptr;
    if (data)
        out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes));
    else
        out.clear();
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int32_t SqlStatement::int32(int column) const {
    return sqlite3_column_int(stmt_, column);
}

int64_t SqlStatement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double SqlStatement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

}  // namespace qln
