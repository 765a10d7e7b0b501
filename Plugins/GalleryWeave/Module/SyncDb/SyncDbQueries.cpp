// The read side of AlbumSync.db (pages and counts), the album rows and statements built elsewhere.
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbRows.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbStatements.h"
#include "base/CellParse.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"

namespace AlbumSpace {

namespace {

using SqlFill::Number;
using SqlFill::Text;

// Pages are numbered from 1; both numbers are widened first so the product cannot overflow.
std::int64_t Offset(int page, int pageSize) {
  // Page 3 of 100 rows gives (3 - 1) * 100 = 200. Page 0 gives -100, which SQLite treats as offset
  // 0, so it reads the same rows as page 1.
  return (static_cast<std::int64_t>(page) - 1) * static_cast<std::int64_t>(pageSize);
}

// True when at least one row was appended; a short row is logged and appends nothing.
// failed, when given, is set to whether the query failed or met a short row.
template <typename T, typename Source, typename Reader>
bool ReadPage(Source&& db, const char* operation, const std::string& sql, std::size_t columns, Reader read,
              std::vector<T>& list, bool* failed = nullptr) {
  const Rows::ReadOutcome outcome = Rows::ReadAll(db, sql, columns, read, list);
  // A page past the end is not a failure: failed becomes false while the function returns false.
  if (failed) *failed = outcome.result != Rows::ReadResult::kRead;
  if (outcome.result == Rows::ReadResult::kShortRow)
    OLOG_AT_IN(operation, 4, OLMAR_EMPTY_STRING, false, "row of %d cells, the table has %d: %s", outcome.shortCells,
               columns, sql);
  return outcome.result == Rows::ReadResult::kRead && outcome.rows > 0;
}

// Runs a count statement; the number of its first cell, or false (error logged by the caller).
bool CountOf(ISqliteDatabase* db, const std::string& sql, int& count) {
  // count(*) yields one row even when nothing matches, so a false result means the statement
  // failed and not that the count is 0.
  return SystemTool::Store::SelectOne(db, sql, [&](const SystemTool::Store::Row& row) {
           count = row.empty() ? 0 : SystemTool::CellParse::ToInt32(row[0]);
           return true;
         }) == SystemTool::Store::SelectOneResult::kRead;
}

}  // namespace

// Counts by reading the ids one by one, so the cost grows with the table. The outcome of the
// select is not passed on, and a missing database gives 0 as well, so 0 does not prove that the
// table is empty.
int SyncDb::GetFrontCount() {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return 0;
  // Every row is one item; the ids themselves are not kept.
  struct Counter {
    int rows = 0;
    // Takes the place of the list that SelectAll appends to: three rows give three calls and rows
    // == 3, with nothing stored.
    void push_back(bool) { ++rows; }
  } counter;
  SystemTool::Store::SelectAll<bool>(
      db, Sql::kFrontIds, [](const SystemTool::Store::Row&, bool&) { return true; }, counter);
  return counter.rows;
}

// Three forms of the query, tried in order: a clause, then a condition, then all rows. The last
// two give the newest clientCreateTime first.
bool SyncDb::QueryFront(std::string condition, std::vector<stAlbumFrontData>& list, int page, int pageSize,
                        std::string clause, bool* queryFailed) {
  // Covers the early return below; ReadPage overwrites it once the query has run.
  if (queryFailed) *queryFailed = true;
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  std::string sql;
  // The clause wins over the condition and brings its own where, order and limit; page and
  // pageSize are ignored. "where status=1 limit 5" becomes "select * from AlbumFront where
  // status=1 limit 5;".
  if (!clause.empty())
    sql = SqlFill::Fill(Sql::kFrontPageByClause, {SqlFill::Sql(clause)});
  else if (!condition.empty())
    sql = SqlFill::Fill(Sql::kFrontPageWhere, {SqlFill::Sql(condition), Number(pageSize), Number(Offset(page, pageSize))});
  else
    sql = SqlFill::Fill(Sql::kFrontPage, {Number(pageSize), Number(Offset(page, pageSize))});
  return ReadPage(db, __func__, sql, Sql::kFrontColumns, Rows::ReadFront, list, queryFailed);
}

// The condition must not be empty: it follows "where" directly, and unlike QueryFront there is no
// form without it. "1=1" selects all rows.
bool SyncDb::QueryLocal(std::string condition, std::vector<stAlbumLocalData>& list, int page, int pageSize) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const std::string sql =
      SqlFill::Fill(Sql::kLocalPage, {SqlFill::Sql(condition), Number(pageSize), Number(Offset(page, pageSize))});
  return ReadPage(db, __func__, sql, Sql::kLocalColumns, Rows::ReadLocal, list);
}

// _id is the primary key, so at most one row matches and any page after the first is empty.
bool SyncDb::QueryFrontById(long long id, std::vector<stAlbumFrontData>& list, int page, int pageSize) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  SystemTool::SqlStatement statement(Sql::kFrontByIdPage);
  // Values are bound by position, so this order must follow the question marks: id, limit, offset.
  statement.Int(id).Int(pageSize).Int(Offset(page, pageSize));
  // The text handed to the callable is ignored because the statement carries its own; ReadPage
  // gets statement.text for its log line. The captures are by reference, which holds because the
  // fetch finishes before this method returns.
  auto fetch = [&](const std::string&, SystemTool::Store::Rows& rows) { return db->SearchRecordBound(statement, rows); };
  return ReadPage(fetch, __func__, statement.text, Sql::kFrontColumns, Rows::ReadFront, list);
}

// front_id is UNIQUE in AlbumLocal, so this too finds at most one row. False can mean that the
// item has no local row or that the query failed.
bool SyncDb::QueryLocalByFrontId(long long frontId, std::vector<stAlbumLocalData>& list, int page, int pageSize) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  SystemTool::SqlStatement statement(Sql::kLocalByFrontIdPage);
  statement.Int(frontId).Int(pageSize).Int(Offset(page, pageSize));
  auto fetch = [&](const std::string&, SystemTool::Store::Rows& rows) { return db->SearchRecordBound(statement, rows); };
  return ReadPage(fetch, __func__, statement.text, Sql::kLocalColumns, Rows::ReadLocal, list);
}

// 0 stands for no match, a missing database or a failed statement; only the last is logged here.
// The condition must not be empty.
int SyncDb::GetLocalCount(std::string condition) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return 0;
  int count = 0;
  if (CountOf(db, SqlFill::Fill(Sql::kLocalCount, {SqlFill::Sql(condition)}), count)) return count;
  OLOG_ERROR(" %s", db->GetErrorMsg());
  return 0;
}

// Same contract as GetLocalCount, for AlbumFolder.
int SyncDb::GetFolderCount(std::string condition) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return 0;
  int count = 0;
  if (CountOf(db, SqlFill::Fill(Sql::kFolderCount, {SqlFill::Sql(condition)}), count)) return count;
  OLOG_ERROR(" %s", db->GetErrorMsg());
  return 0;
}

// Lists only the folders whose clientPathMode is 3, by ascending _id. Deleting rows of earlier
// pages between calls shifts the offset and skips rows.
bool SyncDb::QueryFolderId(std::vector<stAlbumTempFolderData>& list, int page, int pageSize) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // The statement selects two columns, not the whole table; checking against kFolderColumns would
  // reject each row as short.
  constexpr std::size_t kIdColumns = 2;
  const std::string sql = SqlFill::Fill(Sql::kFolderIdPage, {Number(pageSize), Number(Offset(page, pageSize))});
  return ReadPage(
      db, __func__, sql, kIdColumns,
      [](const Rows::Row& row, stAlbumTempFolderData& data) {
        // ReadAll has already checked that both cells exist, so the indexes need no test here.
        data._id = SystemTool::CellParse::ToInt64(row[0]);
        data.folderId = row[1];
      },
      list);
}

// Highest _id first. The condition must not be empty, and queryFailed tells an empty page from a
// failure.
bool SyncDb::QueryFolder(std::string condition, std::vector<stAlbumFolderData>& list, int page, int pageSize,
                         bool* queryFailed) {
  if (queryFailed) *queryFailed = true;
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  const std::string sql =
      SqlFill::Fill(Sql::kFolderPage, {SqlFill::Sql(condition), Number(pageSize), Number(Offset(page, pageSize))});
  return ReadPage(db, __func__, sql, Sql::kFolderColumns, Rows::ReadFolder, list, queryFailed);
}

// folderId has no UNIQUE constraint, so inserting the same folder twice makes two rows. SQLite
// assigns the new _id, which is not read back here.
bool SyncDb::InsertFolder(stAlbumFolderData& d) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  // The 16 values stand in the order of the template's column list. Moving one without the other
  // would write values into the wrong columns.
  const std::string sql =
      SqlFill::Fill(Sql::kInsertFolder, {Text(d.folderId), Text(d.folderName), Text(d.clientPath), Number(d.status),
                                         Number(d.createTime), Number(d.modifiedTime), Number(d.clientPathMode),
                                         Number(d.clientBucketId), Number(d.version), Text(d.clientBucketDisplayName),
                                         Number(d.userStatus), Text(d.extData1), Text(d.extData2), Text(d.extData3),
                                         Text(d.extData4), Text(d.extData5)});
  if (!UpdateData(db, sql)) return false;
  OLOG_INFO("%s", d.ToString(false));
  return true;
}

// Partial update of the row with d._id: empty texts and negative numbers leave their columns as
// they are. A text therefore cannot be cleared this way, except folderId through
// writeEmptyFolderId.
bool SyncDb::UpdateFolder(stAlbumFolderData& d, bool writeEmptyFolderId) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  SqlFill::SetList set(Sql::kUpdateFolderHead);
  // Here every negative number is unset, clientBucketId included.
  auto number = [&](const char* column, std::int64_t value) {
    // Zero is a real value and is written: status 0 is set, status -1 is skipped.
    if (value >= 0) set.Number(column, value);
  };
  auto text = [&](const char* column, const std::string& value) {
    if (!value.empty()) set.Text(column, value);
  };
  // With the flag set, an empty folderId is written and the list is never empty.
  if (writeEmptyFolderId || !d.folderId.empty()) set.Text("folderId", d.folderId);
  text("folderName", d.folderName);
  text("clientPath", d.clientPath);
  number("status", d.status);
  number("createTime", d.createTime);
  number("modifiedTime", d.modifiedTime);
  number("clientPathMode", d.clientPathMode);
  number("clientBucketId", d.clientBucketId);
  number("version", d.version);
  text("clientBucketDisplayName", d.clientBucketDisplayName);
  number("userStatus", d.userStatus);
  text("extData1", d.extData1);
  text("extData2", d.extData2);
  text("extData3", d.extData3);
  text("extData4", d.extData4);
  text("extData5", d.extData5);
  // With no assignment the statement would read "set where", which is not valid SQL. The caller
  // gets false, the same as for a failed update.
  if (set.Empty()) return false;
  return UpdateData(db, set.Finish(Sql::kWhereId, {Number(d._id)}));
}

// Removes only the folder's own row; AlbumFront rows that carry its folderId stay.
bool SyncDb::DeleteFolder(long long id) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  return UpdateData(db, SqlFill::Fill(Sql::kDeleteFolder, {Number(id)}));
}

// Runs the text as it comes, with nothing filled in, so the caller must pass a complete statement
// with its values already quoted.
bool SyncDb::UpdateTableFromSql(std::string sql) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  return UpdateData(db, sql);
}

// False means a missing database or a failed batch; only the second is logged here.
bool SyncDb::ExecBatchQuery(std::vector<std::string>& sqls) {
  ISqliteDatabase* db = Main(__func__);
  if (!db) return false;
  if (db->BatchExcute(sqls)) return true;
  OLOG_ERROR(" AlbumLocal[%s]", db->GetErrorMsg());
  return false;
}

}  // namespace AlbumSpace
