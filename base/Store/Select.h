#pragma once
// Reading rows through the SQLite module's interface: one select, then a reader per row, so no
// store writes its own select -> rows -> fill loop. Readers take the row's texts, one per column,
// in the order the select names them.
#include <string>
#include <utility>
#include <vector>

#include "base/ISqliteDatabase.h"

namespace SystemTool {
namespace Store {

using Row = std::vector<std::string>;

enum class SelectOneResult {
  kQueryFailed,  // no database, or the module refused the select (its error text says why)
  kNoRow,
  kRead,    // the reader took the first row
  kUnread,  // the reader refused the first row
};

// Runs sql and hands the first row to reader(const Row&) -> bool.
template <typename Reader>
SelectOneResult SelectOne(ISqliteDatabase* db, const std::string& sql, Reader&& reader) {
  std::vector<Row> rows;
  if (!db || !db->SearchRecord(sql, rows)) return SelectOneResult::kQueryFailed;
  if (rows.empty()) return SelectOneResult::kNoRow;
  return reader(static_cast<const Row&>(rows.front())) ? SelectOneResult::kRead : SelectOneResult::kUnread;
}

// Runs sql and appends one T per row to out, each filled by reader(const Row&, T&) -> bool; a
// refused row is left out. Each row is freed once read, so the texts are held about once, not
// twice, at the peak. False (out unchanged) when there is no database or the select fails.
template <typename T, typename Reader, typename Out>
bool SelectAll(ISqliteDatabase* db, const std::string& sql, Reader&& reader, Out& out) {
  std::vector<Row> rows;
  if (!db || !db->SearchRecord(sql, rows)) return false;
  for (Row& row : rows) {
    T item{};
    if (reader(static_cast<const Row&>(row), item)) out.push_back(std::move(item));
    Row().swap(row);
  }
  return true;
}

}  // namespace Store
}  // namespace SystemTool
