// Whether AlbumFront holds any row, from one row at most.
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"

namespace AlbumSpace {

namespace SyncDbFrontExistsDetail {
// The limit lets the query end at the first row, however large the table is.
const char* const kAnyFrontRow = "select _id from AlbumFront limit 1;";
}  // namespace SyncDbFrontExistsDetail

bool SyncDb::HasFrontRows(bool* queryFailed) {
  if (queryFailed) *queryFailed = false;
  ISqliteDatabase* db = Main(__func__);
  // Stands in for the result list: push_back only counts, so no row is stored.
  struct Counter {
    int rows = 0;
    void push_back(bool) { ++rows; }
  } counter;
  // A database that is not loaded counts as a failed query too, so the caller does not take it for
  // an empty table.
  if (!db || !SystemTool::Store::SelectAll<bool>(
                 db, SyncDbFrontExistsDetail::kAnyFrontRow,
                 [](const SystemTool::Store::Row&, bool&) { return true; }, counter)) {
    if (queryFailed) *queryFailed = true;
    return false;
  }
  return counter.rows > 0;
}

}  // namespace AlbumSpace
