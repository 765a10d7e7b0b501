#pragma once
// The reference the store benchmarks measure against: the sqlite3 C API reading every cell of
// every row as text, which is what the SQL module does for a query.
#include <sqlite3.h>

#include <string>
#include <vector>

namespace benchsupport {

// Runs sql on db into rows (cleared first); false when it does not compile.
inline bool ReadTextRows(sqlite3* db, const char* sql, std::vector<std::vector<std::string>>& rows) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  rows.clear();
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return true;
}

}  // namespace benchsupport
