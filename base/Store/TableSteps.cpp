/*
 * Brings a store's tables up to date in two phases. Plan only reads the schema and collects the
 * statements that are needed; RunTableSteps then hands them to the module as one batch. Because
 * nothing is written while planning, every check sees the schema as it was before the set-up, and
 * a failed required check returns before any change.
 */
#include "base/Store/TableSteps.h"

#include "base/ISqliteDatabase.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SystemTool {
namespace Store {

namespace {

// A failed count reads as "missing": the create statements say "if not exists".
bool CountAboveZero(ISqliteDatabase& db, const std::string& sql) {
  int count = 0;
  return db.GetTotalCount(sql, count) && count > 0;
}

bool TableExists(ISqliteDatabase& db, const char* table) {
  return CountAboveZero(db, SFormat("SELECT count(name) FROM sqlite_master WHERE type='table' and name = {0};",
                                    SqlText::Literal(table)));
}

bool IndexExists(ISqliteDatabase& db, const char* index) {
  return CountAboveZero(db, SFormat("SELECT count(name) FROM sqlite_master WHERE type='index' and name = {0};",
                                    SqlText::Literal(index)));
}

// False when the check itself failed; otherwise the alter statement is added when needed.
bool AddColumn(ISqliteDatabase& db, const char* table, const ColumnStep& column, std::vector<std::string>& sqls) {
  int count = 0;
  if (!db.GetTotalCount(SFormat("select count(name) from sqlite_master where name = {0} and sql like '%{1}%';",
                                SqlText::Literal(table), SqlText::Quote(column.name)),
                        count))
    return false;
  // No match means the table's stored definition lacks the column, or that the table doesn't exist
  // yet and its create is only queued; the alter then runs after that create.
  if (count < 1) {
    sqls.push_back(SFormat("alter table {0} add column {1} {2} default {3};", std::string(table),
                           std::string(column.name), std::string(column.type ? column.type : ""),
                           std::string(column.defaultValue ? column.defaultValue : "")));
  }
  return true;
}

}  // namespace

std::string TableStepsResult::Text() const {
  if (ok) return "table set-up done, statements run: " + std::to_string(statementsRun);
  return "table set-up failed at " + step + " of " + name + ": " + error;
}

namespace {

// The statements to run, in order; false when a required column check failed.
bool Plan(ISqliteDatabase& db, const TableSteps& steps, std::vector<std::string>& sqls, TableStepsResult& result) {
  // Queue order matters: a table's create statements come before its alters, and all tables come
  // before the named indexes, which may cover a column added here.
  for (const TableStep& table : steps.tables) {
    const bool existed = TableExists(db, table.name);
    if (!existed) sqls.insert(sqls.end(), table.create.begin(), table.create.end());
    // Altering in a column that the create already holds would be refused as a duplicate and fail
    // the batch.
    if (!existed && table.createHasColumns) continue;
    for (const ColumnStep& column : table.columns) {
      // A failed check queues nothing for its column. Unless column checks are required, planning
      // goes on with the next one.
      if (AddColumn(db, table.name, column, sqls) || !steps.columnCheckRequired) continue;
      result.step = "column check";
      // Replaces the list of tables set by RunTableSteps with the one column at fault, as in
      // "orders.state".
      result.name = std::string(table.name) + "." + column.name;
      result.error = db.GetErrorMsg();
      return false;
    }
  }
  for (const IndexStep& index : steps.indexes)
    if (!IndexExists(db, index.name)) sqls.push_back(index.statement);
  // Last, so these statements can use every table and column queued above.
  sqls.insert(sqls.end(), steps.always.begin(), steps.always.end());
  return true;
}

}  // namespace

TableStepsResult RunTableSteps(ISqliteDatabase* db, const TableSteps& steps) {
  TableStepsResult result;
  // Tables "a" and "b" give "a,b", the name reported when no single column is to blame.
  for (const TableStep& table : steps.tables) result.name += (result.name.empty() ? "" : ",") + std::string(table.name);
  if (!db) {
    result.step = "open";
    result.error = "no database";
    return result;
  }
  std::vector<std::string> sqls;
  if (!Plan(*db, steps, sqls, result)) return result;
  // With nothing to run no transaction is started, and the result is ok with a count of 0.
  if (!sqls.empty() && !db->BatchExcute(sqls)) {
    result.step = "transaction";
    result.error = db->GetErrorMsg();
    return result;
  }
  result.ok = true;
  result.statementsRun = sqls.size();
  return result;
}

}  // namespace Store
}  // namespace SystemTool
