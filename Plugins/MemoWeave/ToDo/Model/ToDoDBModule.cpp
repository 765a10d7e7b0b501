#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// Passed to the helper's existence checks; the SQL texts below spell the name out themselves.
const char* const kToDoTable = "ToDo";
constexpr std::int32_t kSortDigits = 15;
// The columns SetValue may name; anything else never reaches the SQL text.
const char* const kToDoColumns[] = {"guid",       "deleted", "updateSequenceNum", "createTime",      "updateTime",
                                "contentToDo", "bgColor", "type",              "sort",            "reminderTime",
                                "symbolInfo", "noticeType", "localDataStatus", "dirty"};

// Text without a number, the empty one included, becomes 0 in both helpers; readers that must tell
// "not set" from 0 test for empty text first.
std::int32_t ToInt(const std::string& text) { return std::atoi(text.c_str()); }
std::int64_t ToInt64(const std::string& text) { return std::atoll(text.c_str()); }

bool KnownToDoColumn(const std::string& column) {
  return std::any_of(std::begin(kToDoColumns), std::end(kToDoColumns), [&](const char* c) { return column == c; });
}

}  // namespace

// The guid is neither a key nor unique, so the table itself does not stop a second row with the
// same guid; CloudStatement checks before it inserts. updateSequenceNum has no default and stays
// null until it is written. The content field of a record lives in contentToDo.
const char* const ToDoDBModule::kTableStatement =
    "create table if not exists ToDo(id integer primary key autoincrement not null, guid text not null, deleted "
    "integer not null default 1, updateSequenceNum integer, createTime integer default 0, updateTime integer default "
    "0, contentToDo text not null, bgColor text not null, type integer not null, sort real not null, reminderTime "
    "integer, symbolInfo integer, noticeType integer, localDataStatus integer not null default 0,dirty integer not "
    "null default 0, ex1 text, ex2 text, ex3 text);";
const char* const ToDoDBModule::kIndexStatement = "create index if not exists indexToDoGUID on ToDo (guid);";

ToDoDBModule::ToDoDBModule() : m_db(NoteControlInfo::GetInstance()->GetDatabaseHelper()) {}

ToDoDBModule::~ToDoDBModule() = default;

// Both statements say "if not exists", so running this on an existing table leaves its rows alone.
bool ToDoDBModule::InitDB() {
  if (!m_db) {
    OLOG_ERROR("Database operation failure.");
    return false;
  }
  SystemTool::Store::TableSteps steps;
  steps.tables.push_back({kToDoTable, {kTableStatement, kIndexStatement}, {}});
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(m_db->GetDBHeadle(), steps);
  if (!result.ok) {
    OLOG_ERROR("%s", result.Text());
    OLOG_ERROR("%s", m_db->failureText);
    return false;
  }
  if (result.statementsRun > 0) OLOG_INFO("todo table created successfully");
  return true;
}

// Removes every row, including changes not uploaded yet; ClearFullSync is the one that spares
// those.
bool ToDoDBModule::ClearTableData() {
  if (!m_db || !m_db->Update("delete from ToDo;")) {
    OLOG_ERROR("ClearTableData: Database operation failure.");
    return false;
  }
  return true;
}

// Counts live to-dos of types 0 and 1, so the result includes those GetAlrNumW688_10075 counts. A
// failed query gives 0 and looks like an empty table.
std::int32_t ToDoDBModule::GetAllNumW688_10075() {
  int count = 0;
  if (!m_db || !m_db->Count("select count(guid) from ToDo where deleted = 1 and type in (0,1);", count)) {
    OLOG_ERROR("Database operation failure.");
    return 0;
  }
  return count;
}

std::int32_t ToDoDBModule::GetAlrNumW688_10075() {
  int count = 0;
  if (!m_db || !m_db->Count("select count(guid) from ToDo where deleted = 1 and type = 1;", count)) {
    OLOG_ERROR("GetAlrNumW688_10075 fail");
    return 0;
  }
  return count;
}

bool ToDoDBModule::SetValue(const std::string& guid, const std::string& column, const std::string& value,
                            bool quoted) {
  // A column name cannot be quoted as a value, so it must match the list exactly. id is not in the
  // list and cannot be changed this way.
  if (!KnownToDoColumn(column)) {
    OLOG_ERROR("SetValue: no such column %s", column);
    return false;
  }
  // An unquoted value goes into the SQL text as is, so it must be a plain decimal number.
  if (!quoted && (value.empty() || value.find_first_not_of("-0123456789.") != std::string::npos)) {
    OLOG_ERROR("SetValue: %s is not a number", value);
    return false;
  }
  const std::string literal = quoted ? SystemTool::SqlText::Literal(value) : value;
  if (!m_db || !m_db->Update(SFormat("update ToDo set {0} = {1} where guid = {2};", column, literal, SystemTool::SqlText::Literal(guid)))) {
    OLOG_ERROR("SetValue: Database operation failure.");
    return false;
  }
  return true;
}

// Takes the row itself away instead of setting deleted to -1, so GetSyncData finds nothing left to
// upload for it.
bool ToDoDBModule::DeteleValue(const std::string& guid) {
  if (!m_db || !m_db->Update(SFormat("delete from ToDo where guid = {0};", SystemTool::SqlText::Literal(guid)))) {
    OLOG_ERROR("DeteleValue: Database operation failure.");
    return false;
  }
  return true;
}

bool ToDoDBModule::ExistsValue(const std::string& guid) {
  if (!m_db) return false;
  // Insert is the starting value, so the answer is true only when the check succeeds and reports a
  // row to update.
  SQLOperatorType op = SQLOperatorType::Insert;
  return m_db->Exists(kToDoTable, guid, op) && op == SQLOperatorType::Update;
}

// A failed count returns false as well, so false does not prove that nothing is waiting.
bool ToDoDBModule::CheckDirtyDataExists() {
  int count = 0;
  if (!m_db || !m_db->Count("select count(id) from ToDo where dirty = 1 and localDataStatus != 10;", count)) {
    OLOG_ERROR("Gets the amount of dirty data for the ToDo table. Fail.");
    return false;
  }
  if (count >= 1) {
    OLOG_INFO("todo:%d", count);
    return true;
  }
  return false;
}

bool ToDoDBModule::ClearFullSync() {
  // The first statement drops rows that are not dirty and have a sequence number other than -1;
  // rows with null, -1 or a dirty flag stay. The null test is needed because a comparison with
  // null is not true in SQL. The second drops rows of status 10 even when they are dirty. Both go
  // into one transaction.
  if (!m_db || !m_db->Transaction({"delete from ToDo where not (updateSequenceNum is null or updateSequenceNum = -1 "
                                   "or dirty = 1);",
                                   "delete from ToDo where localDataStatus == 10;"})) {
    OLOG_ERROR("ClearFullSync: Database operation failure.");
    return false;
  }
  return true;
}

// Finds the row by id, because the guid is one of the values being replaced.
bool ToDoDBModule::CleansTodo(std::int64_t id, const std::string& guid, std::int64_t updateSequenceNum,
                              std::int32_t dirty) {
  if (!m_db || !m_db->Update(SFormat("update ToDo set guid = {0}, updateSequenceNum = {1}, dirty = {2} where id = {3};",
                                     SystemTool::SqlText::Literal(guid), updateSequenceNum, dirty, id))) {
    OLOG_ERROR("CleansTodo: Database operation failure.");
    return false;
  }
  return true;
}

bool ToDoDBModule::GetAllData(ToDoList& list) {
  // Emptied first, so the caller's old entries are gone even if the query fails.
  list.clear();
  const auto read = [](const SystemTool::Store::Row& row, std::shared_ptr<ToDo>& r) {
    // The positions below follow the column order of the select, 0 to 14. A column added there
    // needs its index here and a new minimum size.
    if (row.size() < 15) return false;
    r = std::make_shared<ToDo>();
    r->id = ToInt64(row[0]);
    r->guid = row[1];
    r->deleted = ToInt(row[2]);
    // A row without a sequence number reads as -1, the value ClearFullSync treats like null.
    r->updateSequenceNum = row[3].empty() ? -1 : ToInt64(row[3]);
    r->createTime = ToInt64(row[4]);
    r->updateTime = ToInt64(row[5]);
    r->content = row[6];
    r->bgColor = row[7];
    r->type = ToInt(row[8]);
    r->sort = std::atof(row[9].c_str());
    r->reminderTime = ToInt64(row[10]);
    r->symbolInfo = ToInt(row[11]);
    r->noticeType = ToInt(row[12]);
    r->localDataStatus = ToInt(row[13]);
    r->dirty = ToInt(row[14]);
    return true;
  };
  if (!SystemTool::Store::SelectAll<std::shared_ptr<ToDo>>(
          m_db,
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, "
          "type, sort, reminderTime, symbolInfo, noticeType, localDataStatus, dirty from ToDo;",
          read, list)) {
    OLOG_ERROR("GetAllData: Database operation failure.");
    return false;
  }
  return true;
}

// Reads the rows waiting for upload and sets each record's status in memory; the table's own
// localDataStatus is only used to filter and is not changed.
bool ToDoDBModule::GetSyncData(ToDoList& list) {
  list.clear();
  // Taken outside the lambda, where __func__ would name the lambda's call operator instead of this
  // method.
  const char* const caller = __func__;
  const auto read = [caller](const SystemTool::Store::Row& row, std::shared_ptr<ToDo>& r) {
    if (row.size() < 13) return false;
    r = std::make_shared<ToDo>();
    r->guid = row[0];
    r->deleted = ToInt(row[1]);
    // An empty column becomes 0 here, which the test below treats as never uploaded.
    r->updateSequenceNum = ToInt64(row[2]);
    r->createTime = ToInt64(row[3]);
    r->updateTime = ToInt64(row[4]);
    r->content = row[5];
    r->bgColor = row[6];
    r->type = ToInt(row[7]);
    r->sort = std::atof(row[8].c_str());
    r->reminderTime = ToInt64(row[9]);
    // Unset must stay -1, because 0 would be uploaded as a real value.
    r->symbolInfo = row[10].empty() ? ToDo::kUnset : ToInt(row[10]);
    r->noticeType = row[11].empty() ? ToDo::kUnset : ToInt(row[11]);
    r->id = ToInt64(row[12]);
    // Not read from the row: the query selects dirty rows only.
    r->dirty = 1;
    // The sequence number is tested first. With 0 the row is a create, or abnormal if createTime,
    // content or colour is missing; with 57 the deleted value decides: 1 gives update (2), 0
    // remove (3), -1 delete (4). Any other deleted value leaves the status clean, and
    // SyncCombineSync passes over clean and abnormal records alike.
    if (r->updateSequenceNum <= 0) {
      r->localDataStatus = ToDo::kStatusCreate;
      if (r->createTime == 0 || r->content.empty() || r->bgColor.empty()) {
        r->localDataStatus = ToDo::kStatusAbnormal;
        OLOG_AT_IN(caller, 3, OLMAR_EMPTY_STRING, false,
                   "createTime == 0 || content.empty() || bgColor.empty() GUID:%s", r->guid);
      }
    } else if (r->deleted == ToDo::kDeletedGone) {
      r->localDataStatus = ToDo::kStatusDelete;
    } else if (r->deleted == ToDo::kDeletedRecycled) {
      r->localDataStatus = ToDo::kStatusRemove;
    } else if (r->deleted == ToDo::kDeletedLive) {
      r->localDataStatus = ToDo::kStatusUpdate;
    }
    return true;
  };
  if (!SystemTool::Store::SelectAll<std::shared_ptr<ToDo>>(
          m_db,
          "select guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, "
          "type, sort, reminderTime, symbolInfo, noticeType, id from ToDo where dirty = 1 and "
          "localDataStatus < 6;",
          read, list)) {
    OLOG_ERROR("GetSyncData: Database operation failure.");
    return false;
  }
  return true;
}

// Needs m_db to be set; both CloudtoDB overloads test it before calling. It only looks up the guid
// and builds the text, and the caller runs it.
std::string ToDoDBModule::CloudStatement(const ToDo& r) {
  SQLOperatorType op = SQLOperatorType::Update;
  // A check that fails counts as a row present.
  m_db->Exists(kToDoTable, r.guid, op);
  // Converted here with an explicit digit count; the result goes into the SQL unquoted, as a
  // number.
  const std::string sort = Tool::DoubletoString(r.sort, kSortDigits);
  // A new row starts with dirty 0, so it is not sent back as a local change.
  if (op == SQLOperatorType::Insert) {
    return SFormat(
        "insert into ToDo (guid, deleted, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, type, sort, "
        "reminderTime, symbolInfo, noticeType, dirty, localDataStatus) values ({0}, {1}, {2}, {3}, {4}, {5}, "
        "{6}, {7}, {8}, {9}, {10}, {11}, 0, {12});",
        SystemTool::SqlText::Literal(r.guid), r.deleted, r.updateSequenceNum, r.createTime, r.updateTime, SystemTool::SqlText::Literal(r.content), SystemTool::SqlText::Literal(r.bgColor), r.type,
        sort, r.reminderTime, r.symbolInfo, r.noticeType, r.localDataStatus);
  }
  // The update leaves createTime and dirty as the row has them.
  return SFormat(
      "update ToDo set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, contentToDo = {3}, bgColor = "
      "{4}, type = {5}, sort = {6}, reminderTime = {7}, symbolInfo = {8}, noticeType = {9}, localDataStatus = {10} "
      "where guid = {11};",
      r.deleted, r.updateSequenceNum, r.updateTime, SystemTool::SqlText::Literal(r.content), SystemTool::SqlText::Literal(r.bgColor), r.type, sort, r.reminderTime,
      r.symbolInfo, r.noticeType, r.localDataStatus, SystemTool::SqlText::Literal(r.guid));
}

bool ToDoDBModule::CloudtoDB(const ToDo& record) {
  if (!m_db || !m_db->Update(CloudStatement(record))) {
    OLOG_ERROR("CloudtoDB: Database operation failure. guid:%s", record.guid);
    return false;
  }
  return true;
}

bool ToDoDBModule::CloudtoDB(const ToDoList& records) {
  if (!m_db) {
    OLOG_ERROR("CloudtoDB: Database operation failure.");
    return false;
  }
  if (records.empty()) return true;
  // The cloud list holds each guid once, so every existence check sees the table before the batch.
  std::vector<std::string> sqls;
  // All statements are built first and then run in one transaction, so the existence checks are
  // finished before any row changes. Null entries are skipped.
  sqls.reserve(records.size());
  for (const auto& r : records)
    if (r) sqls.push_back(CloudStatement(*r));
  if (!m_db->Transaction(sqls)) {
    OLOG_ERROR("CloudtoDB: Database operation failure. records:%d", static_cast<int>(records.size()));
    return false;
  }
  return true;
}

bool ToDoDBModule::LocaltoDB(const ToDo& record) {
  const std::string guid = SystemTool::SqlText::Literal(record.guid);
  // The order matters. The first statement stores the new number and clears dirty; the second sets
  // dirty again if the row was edited after the record was read. With a record time of 1000 and a
  // row time of 1500 the row stays dirty for the next pass, while at 1000 it is done. The other
  // way round, the later edit would lose its flag.
  if (!m_db ||
      !m_db->Transaction({SFormat("update ToDo set updateSequenceNum = {0}, dirty = 0 where guid = {1};",
                                  record.updateSequenceNum, guid),
                          SFormat("update ToDo set dirty = 1 where guid = {0} and updateTime > {1};", guid,
                                  record.updateTime)})) {
    OLOG_ERROR("LocaltoDB: Database operation failure. guid:%s", record.guid);
    return false;
  }
  return true;
}

// Gives rows without a creation time the current one plus a second. GetSyncData marks a
// never-uploaded row with createTime 0 as abnormal, so this has to run before it for such rows to
// be sent.
bool ToDoDBModule::FixDefaultCreateTimeisZero() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * kMsPerSecond + kMsPerSecond;
  if (!m_db || !m_db->Update(SFormat("update ToDo set createTime = {0} where createTime == 0;", now))) {
    OLOG_WARN("FixDefaultCreateTimeisZero: Database operation failure.");
    return false;
  }
  return true;
}

}  // namespace SyncService
