#pragma once
// Row readers of the album tables: cell k goes to the field of column k; numbers are read like
// atoll/atoi/atof, so an empty or NULL cell gives 0. Only whole rows are read: a row shorter than
// its table (a file whose upgrade failed) fails the query instead of being read past its end.
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "base/Store/Select.h"

class ISqliteDatabase;

namespace AlbumSpace {
namespace Rows {

using SystemTool::Store::Row;

void ReadFront(const Row& row, stAlbumFrontData& data);
void ReadLocal(const Row& row, stAlbumLocalData& data);
void ReadFolder(const Row& row, stAlbumFolderData& data);
// Columns 10 and 11 only when the row has them.
void ReadConfig(const Row& row, stAlbumConfigData& data);

enum class ReadResult { kQueryFailed, kShortRow, kRead };

struct ReadOutcome {
  ReadResult result = ReadResult::kQueryFailed;
  std::size_t rows = 0;       // appended
  std::size_t shortCells = 0;  // cells of the short row
};

// Runs sql and appends one record per row to out, or nothing at all when the query fails or a row
// has fewer than `columns` cells. The rows come from the module or from a callable
// bool(sql, rows), as SystemTool::Store::SelectAll takes them.
template <typename T, typename Source, typename Reader>
ReadOutcome ReadAll(Source&& db, const std::string& sql, std::size_t columns, Reader read, std::vector<T>& out) {
  ReadOutcome outcome;
  std::vector<T> rows;
  bool shortRow = false;
  const bool ran = SystemTool::Store::SelectAll<T>(
      db, sql,
      [&](const Row& row, T& item) {
        if (shortRow) return false;
        if (row.size() < columns) {
          outcome.shortCells = row.size();
          shortRow = true;
          return false;
        }
        read(row, item);
        return true;
      },
      rows);
  if (!ran) return outcome;
  if (shortRow) {
    outcome.result = ReadResult::kShortRow;
    return outcome;
  }
  outcome.result = ReadResult::kRead;
  outcome.rows = rows.size();
  if (out.empty())
    out.swap(rows);
  else
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return outcome;
}

}  // namespace Rows
}  // namespace AlbumSpace
