#pragma once
// Reading rows through the SQLite module's interface: one select, then a reader per row, so no
// store writes its own select -> rows -> fill loop. Readers take the row's texts, one per column,
// in the order the select names them.
//
// The rows come from a source: the module itself (ISqliteDatabase*, which records its failures in
// its own log), a store's owner with Select(sql, rows) that logs its failures in its own words,
// or a callable bool(sql, rows) for an owner that reports them some other way. A null source
// fails like a refused select.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ISqliteDatabase.h"

namespace SystemTool {
namespace Store {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

namespace SelectDetail {

inline bool Fetch(std::nullptr_t, const std::string&, Rows&) { return false; }

inline bool Fetch(ISqliteDatabase* db, const std::string& sql, Rows& rows) { return db && db->SearchRecord(sql, rows); }

template <typename Owner>
auto Fetch(Owner* owner, const std::string& sql, Rows& rows) -> decltype(owner->Select(sql, rows)) {
  return owner && owner->Select(sql, rows);
}

template <typename Fetcher>
auto Fetch(Fetcher& fetch, const std::string& sql, Rows& rows) -> decltype(fetch(sql, rows)) {
  return fetch(sql, rows);
}

template <typename Out, typename = void>
struct CanReserve : std::false_type {};

template <typename Out>
struct CanReserve<Out, std::void_t<decltype(std::declval<Out&>().reserve(std::size_t()))>> : std::true_type {};

}  // namespace SelectDetail

enum class SelectOneResult {
  kQueryFailed,  // no database, or the module refused the select (its error text says why)
  kNoRow,
  kRead,    // the reader took the first row
  kUnread,  // the reader refused the first row
};

// Runs sql and hands the first row to reader(const Row&) -> bool.
template <typename Source, typename Reader>
SelectOneResult SelectOne(Source&& source, const std::string& sql, Reader&& reader) {
  Rows rows;
  if (!SelectDetail::Fetch(source, sql, rows)) return SelectOneResult::kQueryFailed;
  if (rows.empty()) return SelectOneResult::kNoRow;
  return reader(static_cast<const Row&>(rows.front())) ? SelectOneResult::kRead : SelectOneResult::kUnread;
}

// Runs sql and appends one T per row to out, each filled by reader(const Row&, T&) -> bool; a
// refused row is left out. Each row is freed once read, so the texts are held about once, not
// twice, at the peak. False (out unchanged) when there is no database or the select fails.
template <typename T, typename Source, typename Reader, typename Out>
bool SelectAll(Source&& source, const std::string& sql, Reader&& reader, Out& out) {
  Rows rows;
  if (!SelectDetail::Fetch(source, sql, rows)) return false;
  // One allocation for the page instead of regrowing it row by row.
  if constexpr (SelectDetail::CanReserve<Out>::value) out.reserve(out.size() + rows.size());
  for (Row& row : rows) {
    T item{};
    if (reader(static_cast<const Row&>(row), item)) out.push_back(std::move(item));
    Row().swap(row);
  }
  return true;
}

}  // namespace Store
}  // namespace SystemTool
