/*
 * Builds the SQL for table User, which holds each account's sync positions, settings and
 * general-purpose text columns, and runs it through the DatabaseHelper that the constructor takes
 * from NoteControlInfo. Writes end in Run, single values come back through ReadCell and groups of
 * three through ReadUserRow, all working on that one shared helper pointer. The table has to exist
 * before anything else is called, which is what InitDB provides. The update statements address a
 * row by userId, so a new account needs InsertIfNotExist before values can be stored for it.
 */
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"

#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {


// These are the names SetValue accepts. A column name goes into the statement as bare text, so
// this list is what limits it. The key column id is left out and therefore cannot be changed that
// way. A column added in InitDB must be added here too before SetValue can write it.
const char* const kUserColumns[] = {"userId", "noteUSN", "todoUSN", "documentUSN", "lastSyncTime",
                                "maxEntries", "ex1", "ex2", "ex3", "defaultNoteSynced",
                                "defaultTodoPopover", "dirty", "clientVersion"};

// The comparison is exact and case-sensitive: "dirty" is found, "Dirty" is not.
bool KnownUserColumn(const std::string& column) {
  for (const char* c : kUserColumns)
    if (column == c) return true;
  return false;
}

// Accepts one optional sign followed by at least one digit. "-12" starts checking at index 1 and
// passes; "-" also starts at 1, which is already its size, and fails, as does the empty text.
// "1.5" and " 5" fail on the first character that is not a digit.
bool DecimalNumber(const std::string& text) {
  std::string::size_type i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

// Holds the database pointer and the shared query helpers, so the public header needs neither the
// store headers nor DatabaseHelper.
class UserDBModulePrivate {
 public:
  // First cell of the first row; false when the select failed or gave no row.
  bool ReadCell(const std::string& sql, std::string& cell) {
    // Returning false for a row without cells makes the whole read count as failed, so cell is
    // written only when there is a value for it.
    const auto read = [&cell](const SystemTool::Store::Row& row) {
      if (row.empty()) return false;
      cell = row.front();
      return true;
    };
    return SystemTool::Store::SelectOne(databaseHelper, sql, read) == SystemTool::Store::SelectOneResult::kRead;
  }

  // The user's row of three cells handed to fill; a failed select or a missing row is logged here,
  // for the operation that asked.
  template <typename Fill>
  bool ReadUserRow(const char* caller, const std::string& sql, Fill fill) {
    // fill indexes row[0] to row[2], so the size test must come first. A row that is too short is
    // not passed on and ends in the "Empty record!" branch below, together with a missing row.
    const SystemTool::Store::SelectOneResult read =
        SystemTool::Store::SelectOne(databaseHelper, sql, [&fill](const SystemTool::Store::Row& row) {
          if (row.size() < 3) return false;
          fill(row);
          return true;
        });
    if (read == SystemTool::Store::SelectOneResult::kQueryFailed) {
      OLOG_AT_IN(caller, 4, OLMAR_EMPTY_STRING, false, "%s", kFailure);
      return false;
    }
    if (read != SystemTool::Store::SelectOneResult::kRead) {
      OLOG_AT_IN(caller, 3, OLMAR_EMPTY_STRING, false, "Empty record!");
      return false;
    }
    return true;
  }

  // A null helper is reported as a failed write, which lets the writing methods call this without
  // testing the pointer themselves.
  bool Run(const std::string& sql) {
    if (databaseHelper && databaseHelper->Update(sql)) return true;
    OLOG_ERROR("%s", kFailure);
    return false;
  }

  DatabaseHelper* databaseHelper = nullptr;
};

// The helper is fetched once. If NoteControlInfo has none at this moment, the pointer stays null
// for the life of this object, and InitDB and the writes keep failing.
UserDBModule::UserDBModule() : d(std::make_unique<UserDBModulePrivate>()) {
  d->databaseHelper = NoteControlInfo::GetInstance()->GetDatabaseHelper();
}

// Defaulted here and not in the header, because unique_ptr can only delete UserDBModulePrivate
// where that type is complete.
UserDBModule::~UserDBModule() = default;

// Can be repeated on an existing database: table and index are created only if absent, and the
// later columns only where they are lacking.
bool UserDBModule::InitDB() {
  DatabaseHelper* db = d->databaseHelper;
  if (!db) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  SystemTool::Store::TableSteps steps;
  // The later columns are not part of the create text, because "create table if not exists" leaves
  // a table from an earlier run as it is and would never add them. The third value of each entry
  // is the column's default, which existing rows then show.
  steps.tables.push_back(
      {"User",
       {"create table if not exists User(id integer primary key autoincrement not null, userId text not null, "
        "noteUSN integer not null default 0, todoUSN integer not null default 0, documentUSN integer not null "
        "default 0, lastSyncTime text default '2010-6-7 00:00:00.000', maxEntries integer not null default 0, ex1 "
        "text default ' ', ex2 text default ' ', ex3 text default ' ');",
        "create index if not exists indexUserUserID on User(userId);"},
       // Later columns: each added when the stored definition lacks it. All upgrades commit together.
       {{"defaultNoteSynced", "integer", "0"},
        {"defaultTodoPopover", "integer", "0"},
        {"dirty", "integer", "0"},
        {"clientVersion", "integer", "1000000"}}});
  steps.columnCheckRequired = true;
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(db->GetDBHeadle(), steps);
  if (result.ok) return true;
  OLOG_ERROR("%s", result.Text());
  OLOG_ERROR("%s", kFailure);
  return false;
}

// A count gives one row even when nobody matches, so a failed ReadCell here means the query
// failed, not that the user is absent. Both cases return false; only the failure is logged.
bool UserDBModule::ExistsUser(const std::string& userId) {
  std::string cell;
  if (!d->ReadCell(SFormat("select count(userId) from User where userId = {0};", SystemTool::SqlText::Literal(userId)),
                   cell)) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  return cell != "0";
}

// The early check only saves a write. If it returns false because its query failed, the insert
// below still cannot add a second row, as its own "not exists" test decides. True means the
// account was already there or the statement ran.
bool UserDBModule::InsertIfNotExist(const std::string& userId) {
  if (ExistsUser(userId)) {
    OLOG_SENSITIVE("exist: %s", userId);
    return true;
  }
  // One statement that tests and inserts, so two callers never add the same account twice.
  std::string sql;
  // From version 2 on the three settings columns are set explicitly; below that they are not named
  // and the statement also fits a table without them. Neither form names clientVersion, so a new
  // row takes that column's default of 1000000. maxEntries starts at 50 and not at the table's
  // default of 0.
  if (NoteControlInfo::UserVersion >= 2) {
    sql = SFormat(
        "insert into User (userId, noteUSN, todoUSN, documentUSN, lastSyncTime, maxEntries, ex1, ex2, ex3, "
        "defaultNoteSynced, defaultTodoPopover, dirty) select {0}, 0, 0, 0, ' ', 50, '0', '0', '0', 0, 0, 0 "
        "where not exists (select 1 from User where userId = {0});",
        SystemTool::SqlText::Literal(userId));
  } else {
    sql = SFormat(
        "insert into User (userId, noteUSN, todoUSN, documentUSN, lastSyncTime, maxEntries, ex1, ex2, ex3) select "
        "{0}, 0, 0, 0, ' ', 50, '0', '0', '0' where not exists (select 1 from User where userId = {0});",
        SystemTool::SqlText::Literal(userId));
  }
  return d->Run(sql);
}

// isString decides how the value enters the SQL: as an escaped literal, or bare. A bare value is
// part of the statement itself, hence the digits-only check. With column noteUSN, value "5" and
// isString false the statement reads "set noteUSN = 5"; the value "5, dirty = 1" is refused before
// any SQL is built.
bool UserDBModule::SetValue(const std::string& userId, const std::string& column, const std::string& value,
                            bool isString) {
  if (!KnownUserColumn(column) || (!isString && !DecimalNumber(value))) {
    OLOG_ERROR("refused value for column %s", column);
    return false;
  }
  if (isString)
    return d->Run(SFormat("update User set {0} = {1} where userId = {2};", column,
                          SystemTool::SqlText::Literal(value), SystemTool::SqlText::Literal(userId)));
  return d->Run(
      SFormat("update User set {0} = {1} where userId = {2};", column, value, SystemTool::SqlText::Literal(userId)));
}

// Resets the rows of every account except the visitor's. lastSyncTime, maxEntries and
// clientVersion keep their values in both versions. The version 1 statement names only columns of
// the original table, and any version other than 1 or 2 changes nothing and returns false.
bool UserDBModule::ResetUser() {
  if (NoteControlInfo::UserVersion == 2) {
    return d->Run(
        "update User set noteUSN = 0, todoUSN = 0, documentUSN = 0, ex1 = '0', ex2 = '0', ex3 = '0', "
        "defaultNoteSynced = 0, defaultTodoPopover = 0, dirty = 0 where userId != " +
        SystemTool::SqlText::Literal(User::kVisitorId) + ";");
  }
  if (NoteControlInfo::UserVersion == 1) {
    return d->Run(
        "update User set noteUSN = 0, todoUSN = 0, documentUSN = 0, ex1 = '0', ex2 = '0' where userId != " +
        SystemTool::SqlText::Literal(User::kVisitorId) + ";");
  }
  OLOG_ERROR("version exception!");
  return false;
}

// The time is kept in the general-purpose column ex1 as given, with no check of its format.
// ResetUser sets it back to '0'.
bool UserDBModule::WriteMigrateSubmitTime(const std::string& userId, const std::string& time) {
  return d->Run(SFormat("update User set ex1 = {0} where userId = {1};", SystemTool::SqlText::Literal(time),
                        SystemTool::SqlText::Literal(userId)));
}

// ex2 is a text column, so the cell is parsed back into a number. A failed read also gives 0, the
// same answer as for a new account, whose ex2 starts as '0'; only the log tells them apart.
int64_t UserDBModule::ReadNoteFirstSyncUSN(const std::string& userId) {
  std::string cell;
  if (!d->ReadCell(SFormat("select ex2 from User where userId = {0};", SystemTool::SqlText::Literal(userId)), cell)) {
    OLOG_ERROR("failed select ex2");
    return 0;
  }
  return SystemTool::CellParse::ToInt64(cell);
}

// Stored as text because ex2 is a text column; ReadNoteFirstSyncUSN does the reverse conversion.
bool UserDBModule::WriteNoteFirstSyncUSN(const std::string& userId, int64_t usn) {
  return d->Run(SFormat("update User set ex2 = {0} where userId = {1};",
                        SystemTool::SqlText::Literal(std::to_string(usn)), SystemTool::SqlText::Literal(userId)));
}

// Kept in ex3 as text. As with ex2, 0 stands both for a failed read and for the value a new row
// starts with.
int32_t UserDBModule::ReadUserRequestProtocolVersion(const std::string& userId) {
  std::string cell;
  if (!d->ReadCell(SFormat("select ex3 from User where userId = {0};", SystemTool::SqlText::Literal(userId)), cell)) {
    OLOG_ERROR("failed select ex3");
    return 0;
  }
  return SystemTool::CellParse::ToInt32(cell);
}

bool UserDBModule::WriteUserRequestProtocolVersion(const std::string& userId, int32_t version) {
  return d->Run(SFormat("update User set ex3 = {0} where userId = {1};",
                        SystemTool::SqlText::Literal(std::to_string(version)), SystemTool::SqlText::Literal(userId)));
}

// A missing row or failed query gives 0, while a row whose version was never written gives the
// column default 1000000, so the two cases can be told apart.
int32_t UserDBModule::ReadClientVersion(const std::string& userId) {
  std::string cell;
  if (!d->ReadCell(SFormat("select clientVersion from User where userId = {0};", SystemTool::SqlText::Literal(userId)),
                   cell)) {
    OLOG_ERROR("failed select clientVersion");
    return 0;
  }
  return SystemTool::CellParse::ToInt32(cell);
}

// clientVersion is an integer column, so the number goes in without quotes, unlike the values kept
// in ex2 and ex3.
bool UserDBModule::WriteClientVersion(const std::string& userId, int64_t version) {
  return d->Run(SFormat("update User set clientVersion = {0} where userId = {1};", version,
                        SystemTool::SqlText::Literal(userId)));
}

// All three settings go into one statement, so a failure cannot leave some of them new and others
// old.
bool UserDBModule::SaveConfig(const std::string& userId, int32_t defaultNoteSynced, int32_t defaultTodoPopover,
                              int32_t dirty) {
  return d->Run(
      SFormat("update User set defaultNoteSynced = {0}, defaultTodoPopover = {1}, dirty = {2} where userId = {3};",
              defaultNoteSynced, defaultTodoPopover, dirty, SystemTool::SqlText::Literal(userId)));
}

// user.userId is the input and must be set by the caller. The order of the selected columns must
// match the indexes used in the lambda. On failure the lambda does not run and the user's fields
// keep their earlier values.
bool UserDBModule::ReadUserUSNInfo(User& user) {
  return d->ReadUserRow(__func__,
                        SFormat("select noteUSN, todoUSN, documentUSN from User where userId = {0};",
                                SystemTool::SqlText::Literal(user.userId)),
                        [&user](const SystemTool::Store::Row& row) {
                          user.noteUSN = SystemTool::CellParse::ToInt64(row[0]);
                          user.todoUSN = SystemTool::CellParse::ToInt64(row[1]);
                          user.documentUSN = SystemTool::CellParse::ToInt64(row[2]);
                        });
}

// Works like ReadUserUSNInfo, but on the settings columns, which belong to User2. __func__ is
// passed so that the log names this method and not the shared helper.
bool UserDBModule::ReadUserConfigInfo(User2& user) {
  return d->ReadUserRow(__func__,
                        SFormat("select defaultNoteSynced, defaultTodoPopover, dirty from User where userId = "
                                "{0};",
                                SystemTool::SqlText::Literal(user.userId)),
                        [&user](const SystemTool::Store::Row& row) {
                          user.defaultNoteSynced = SystemTool::CellParse::ToInt32(row[0]);
                          user.defaultTodoPopover = SystemTool::CellParse::ToInt32(row[1]);
                          user.dirty = SystemTool::CellParse::ToInt32(row[2]);
                        });
}

}  // namespace SyncService
