// Reads keyed by the last row seen: each call gives the next rows by ascending _id, so a sweep
// whose writes move rows in or out of its condition still reads every row once and ends.
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbRows.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace SyncDbKeyedDetail {

// The parentheses keep an "or" in the condition inside the id bound: without them "status=1 or
// status=2 and _id>100" would match rows of status 1 with ids up to 100 again. The first call can
// pass 0, because AUTOINCREMENT ids start at 1.
const char* const kFrontAfter = "select * from AlbumFront where (%s) and _id>%lld ORDER BY _id ASC LIMIT %d;";
const char* const kLocalAfter = "select * from AlbumLocal where (%s) and _id>%lld ORDER BY _id ASC LIMIT %d;";
const char* const kFolderAfter = "select * from AlbumFolder where (%s) and _id>%lld ORDER BY _id ASC LIMIT %d;";

// Shared body of the three queries below. Format, columns and reader must belong to the same
// table, since the reader takes cells by position from "select *".
template <typename T, typename Reader>
bool ReadAfter(ISqliteDatabase* db, const char* operation, const char* format, const std::string& condition,
               long long afterId, int pageSize, std::size_t columns, Reader read, std::vector<T>& list,
               bool* queryFailed) {
  // Set before the null check, so a missing database also counts as a failure.
  if (queryFailed) *queryFailed = true;
  if (!db) return false;
  const std::string sql = SqlFill::Fill(
      format, {SqlFill::Sql(condition), SqlFill::Number(afterId), SqlFill::Number(pageSize)});
  const Rows::ReadOutcome outcome = Rows::ReadAll(db, sql, columns, read, list);
  // A short row is a failure too, not the end of the sweep.
  if (queryFailed) *queryFailed = outcome.result != Rows::ReadResult::kRead;
  if (outcome.result != Rows::ReadResult::kRead)
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "query failed: %s", sql);
  // False covers both "no rows left" and a failure; a sweep has to look at queryFailed to tell
  // them apart.
  return outcome.result == Rows::ReadResult::kRead && outcome.rows > 0;
}

}  // namespace SyncDbKeyedDetail

bool SyncDb::QueryFrontAfter(const std::string& condition, long long afterId, std::vector<stAlbumFrontData>& list,
                             int pageSize, bool* queryFailed) {
  // Main's result goes in unchecked because ReadAfter tests it for null. Rows are appended to
  // list, so after a true result the next afterId is the _id of its last element.
  return SyncDbKeyedDetail::ReadAfter(Main(__func__), __func__, SyncDbKeyedDetail::kFrontAfter, condition, afterId,
                                      pageSize, Sql::kFrontColumns, Rows::ReadFront, list, queryFailed);
}

bool SyncDb::QueryLocalAfter(const std::string& condition, long long afterId, std::vector<stAlbumLocalData>& list,
                             int pageSize, bool* queryFailed) {
  return SyncDbKeyedDetail::ReadAfter(Main(__func__), __func__, SyncDbKeyedDetail::kLocalAfter, condition, afterId,
                                      pageSize, Sql::kLocalColumns, Rows::ReadLocal, list, queryFailed);
}

bool SyncDb::QueryFolderAfter(const std::string& condition, long long afterId, std::vector<stAlbumFolderData>& list,
                              int pageSize, bool* queryFailed) {
  return SyncDbKeyedDetail::ReadAfter(Main(__func__), __func__, SyncDbKeyedDetail::kFolderAfter, condition, afterId,
                                      pageSize, Sql::kFolderColumns, Rows::ReadFolder, list, queryFailed);
}

}  // namespace AlbumSpace
