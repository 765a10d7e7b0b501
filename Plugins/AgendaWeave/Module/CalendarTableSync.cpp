/*
 * Carries one row of the Sync table between the cloud's JSON, the database and the statements that
 * write it. Fields arrive from JSON or from a query row, and leave through one shared binding
 * routine whose order must match the placeholders of each statement. The tableId text, such as
 * "12_event", links a Sync row to its Calendar or Events row. It is formed from
 * last_insert_rowid(), so linking statements must stand right after the insert they refer to.
 * Creating the table also seeds a Sync row for each default calendar.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Module/CalendarPalette.h"
#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

// The display, account and owner names have to agree with kDefaultCalendarCondition, which
// recognizes the default calendars in the Calendar table, and the display name also finds the
// calendar's row id for tableId.
struct DefaultSyncRow {
  const char* displayName;
  const char* accountName;
  const char* color;
  const char* colorIndex;
  const char* ownerAccout;
  // MD5 of the display name, as every local calendar's hash.
  const char* contentHash;
};

// A changed display name needs a new contentHash. The hash decides whether a row is already there,
// so existing stores would then gain an additional row at the next table creation.
const DefaultSyncRow kDefaultSyncRows[] = {
    {"Local calendar", "Local account", "-8476161", "1", "Local account", "3cc53f7fa9b751fb8fbc55bd95a89d3a"},
    {"Birthday", "Birthday", "-604328", "5", "Birthday", "aac772216aecbeca0e86d06671fe985a"},
    {"Olmar Anniversary", "Olmar Anniversary", "-415335", "7", "Olmar Anniversary", "3499618ab7b8849ce72c31716a4feb35"},
    {"Olmar Days Matter", "Olmar Days Matter", "-5773462", "4", "Olmar Days Matter", "01ad2f9c4946e710877ee360b1d6b284"},
    {"olmar work", "olmar Default", "-1159088", "8", "Local account", "dfeaedc4301921d514d5f30772daf0e2"},
};

// The names hold nothing JSON escapes, so the members are written as they stand.
std::string ModuleData(const DefaultSyncRow& row) {
  // Inside the list colorIndex is a number counted from 1, so the palette's entry 0 gets index 1.
  // The calendar's own color and colorIndex are written as strings.
  std::string colorList;
  for (std::size_t i = 0; i < Palette::kEightCount; ++i) {
    if (i > 0) colorList += ",";
    colorList += "{\"color\":" + std::to_string(Palette::kEight[i]) + ",\"colorIndex\":" + std::to_string(i + 1) + "}";
  }
  return std::string("{\"accountName\":\"") + row.accountName + "\",\"accountType\":\"LOCAL\",\"cal_sync10\":\"0\"," +
         "\"color\":\"" + row.color + "\",\"colorIndex\":\"" + row.colorIndex + "\",\"colorList\":[" + colorList +
         "],\"displayName\":\"" + row.displayName + "\",\"ownerAccout\":\"" + row.ownerAccout +
         "\",\"visible\":\"1\"}";
}

// Pads 1 to "001" and 12 to "012". n must stay below 1000: with four digits the unsigned
// subtraction wraps around and the string constructor throws.
std::string ThreeDigits(std::size_t n) {
  std::string text = std::to_string(n);
  return std::string(3 - text.size(), '0') + text;
}

// Must equal the number of columns in kMappingQuery; FormattingMapping relies on it before it
// indexes the row.
constexpr std::size_t kMappingColumns = 13;

using SystemTool::CellParse::ToInt32;
using SystemTool::CellParse::ToInt64;
using Tool::CheckSQLValue;

}  // namespace

// FormattingMapping reads these columns by position, from _id at 0 to legacy at 12, so a change of
// order here has to be made there as well.
const char* const CalendarTableSync::kMappingQuery =
    "select _id, guid, cloudVersion, lastUpdate, status, localId, localVersion, contentHash, dataClass, "
    "localStatus, moduleData, tableId, legacy from Sync";

// The result covers only the fields HasCloudFields asks for: a record without dataClass or
// moduleData still parses as true, and later steps must check those two themselves.
bool CalendarTableSync::Parse(SystemTool::IO::JsonDocument& item) {
  Tool::GetInt64Json(item, "guid", guid);
  Tool::GetInt64Json(item, "cloudVersion", cloudVersion);
  Tool::GetStringJson(item, "localVersion", localVersion);
  Tool::GetStringJson(item, "localId", localId);
  Tool::GetStringJson(item, "contentHash", contentHash);
  Tool::GetInt32Json(item, "status", status);
  Tool::GetInt32Json(item, "dataClass", dataClass);
  Tool::GetInt64Json(item, "lastUpdate", lastUpdate);
  Tool::GetStringJson(item, "moduleData", moduleData);
  return HasCloudFields();
}

// Copies exactly the nine fields that Parse reads. _id, tableId, localStatus and legacy stay as
// they are, so this row keeps its local identity and its link. The texts are moved out of item,
// which should not be read for them afterwards.
void CalendarTableSync::TakeCloudFields(CalendarTableSync&& item) {
  guid = item.guid;
  cloudVersion = item.cloudVersion;
  localVersion = std::move(item.localVersion);
  localId = std::move(item.localId);
  contentHash = std::move(item.contentHash);
  status = item.status;
  dataClass = item.dataClass;
  lastUpdate = item.lastUpdate;
  moduleData = std::move(item.moduleData);
}

// Tests presence and not value, so a guid or status of 0 counts as given.
bool CalendarTableSync::HasCloudFields() const {
  return guid && cloudVersion && localVersion && localId && contentHash && status && lastUpdate;
}

bool CalendarTableSync::FormattingMapping(const std::vector<std::string>& row) {
  // A short row is refused before any field is assigned, so the object is unchanged on false.
  // Additional columns are ignored.
  if (row.size() < kMappingColumns) {
    OLOG_ERROR("sync row has %1% columns, not %2%", row.size(), kMappingColumns);
    return false;
  }
  _id = ToInt32(row[0]);
  guid = ToInt64(row[1]);
  cloudVersion = ToInt64(row[2]);
  lastUpdate = ToInt64(row[3]);
  status = ToInt32(row[4]);
  localId = row[5];
  localVersion = row[6];
  contentHash = row[7];
  dataClass = ToInt32(row[8]);
  localStatus = ToInt32(row[9]);
  moduleData = row[10];
  tableId = row[11];
  legacy = ToInt32(row[12]);
  return true;
}

// Binds eleven values in the order shared by Insert, InsertLinked and Update. tableList has no
// value here because those statements write it as a literal null. A new column must be added to
// all three texts at the same position; the linked insert and the update bind their additional
// value after these.
void CalendarTableSync::BindColumns(SystemTool::SqlStatement& statement) const {
  Tool::Bind(statement, cloudVersion);
  Tool::Bind(statement, guid);
  Tool::Bind(statement, lastUpdate);
  Tool::Bind(statement, dataClass);
  Tool::Bind(statement, status);
  Tool::Bind(statement, localId);
  Tool::Bind(statement, localVersion);
  Tool::Bind(statement, contentHash);
  Tool::Bind(statement, moduleData);
  Tool::Bind(statement, localStatus);
  Tool::Bind(statement, legacy);
}

// tableId is not among the columns, so the new row has no link until TableIdStatement runs for its
// guid.
bool CalendarTableSync::Insert(std::vector<SystemTool::SqlStatement>& sqls) {
  static const Tool::StatementForm form(
      "insert into Sync(cloudVersion, guid, lastUpdate, dataClass, status, localId, localVersion, contentHash, "
      "moduleData, localStatus, tableList, legacy ) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, null, ?);");
  SystemTool::SqlStatement statement = form.New();
  BindColumns(statement);
  sqls.push_back(std::move(statement));
  return true;
}

// With an event inserted as row 12 and kind "event", the stored tableId is "12_event". A null
// suffix makes the whole concatenation null in SQL, which is how a record without a guid stays
// unlinked.
bool CalendarTableSync::InsertLinked(const std::string& kind, std::vector<SystemTool::SqlStatement>& sqls) {
  // last_insert_rowid() is read before this row goes in: the row id of the batch's statement
  // before it.
  static const Tool::StatementForm form(
      "insert into Sync(cloudVersion, guid, lastUpdate, dataClass, status, localId, localVersion, contentHash, "
      "moduleData, localStatus, tableList, legacy, tableId ) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, null, ?, "
      "last_insert_rowid() || ?);");
  SystemTool::SqlStatement statement = form.New();
  BindColumns(statement);
  // Without a guid no row is linked, as an update by guid would find none.
  if (guid)
    statement.Text("_" + kind);
  else
    statement.Null();
  sqls.push_back(std::move(statement));
  return true;
}

// The row is found by _id, so that must come from the local row, while guid is among the values
// written. tableId is not in the list, so the existing link survives the update.
bool CalendarTableSync::Update(std::vector<SystemTool::SqlStatement>& sqls) {
  static const Tool::StatementForm form(
      "update Sync set cloudVersion = ?, guid = ?, lastUpdate = ?, dataClass = ?, status = ?, localId = ?, "
      "localVersion = ?, contentHash = ?, moduleData = ?, localStatus = ?, tableList = null, legacy = ? "
      "where _id = ?;");
  SystemTool::SqlStatement statement = form.New();
  BindColumns(statement);
  Tool::Bind(statement, _id);
  sqls.push_back(std::move(statement));
  return true;
}

bool CalendarTableSync::Insert(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = Insert(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

bool CalendarTableSync::Update(std::vector<std::string>& sqls) {
  std::vector<SystemTool::SqlStatement> statements;
  const bool ok = Update(statements);
  Tool::AppendRendered(statements, sqls);
  return ok;
}

// Works by guid, unlike Update, so _id does not have to be loaded.
bool CalendarTableSync::Delete(std::vector<std::string>& sqls) {
  std::ostringstream out;
  out << "DELETE FROM Sync where guid = ";
  CheckSQLValue(out, guid, "", true);
  out << ";";
  sqls.push_back(out.str());
  return true;
}

// last_insert_rowid() is read when the statement runs, so it must come straight after the insert
// of the table row. A null guid equals no row in SQL, and the update then changes nothing.
SystemTool::SqlStatement CalendarTableSync::TableIdStatement(const std::string& kind) {
  static const Tool::StatementForm form("UPDATE Sync SET tableId = last_insert_rowid() || ? WHERE guid = ?;");
  SystemTool::SqlStatement statement = form.New();
  statement.Text("_" + kind);
  Tool::Bind(statement, guid);
  return statement;
}

std::string CalendarTableSync::UpdateTableId(const std::string& kind) { return TableIdStatement(kind).Render(); }

void CalendarTableSync::UpdateTableId() { UpdateTableId(CalendarDb::GetInstance()); }

// Reads the stored tableId back into this object and writes nothing. It is of use only after the
// batch that links the row has run. If the query fails or finds no row, the old tableId stays.
void CalendarTableSync::UpdateTableId(CalendarDb& db) {
  if (!guid) {
    OLOG_ERROR("update tableId failed");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  if (db.SearchRecord("select tableId from Sync WHERE guid = " + std::to_string(*guid) + ";", rows) &&
      !rows.empty() && !rows.front().empty())
    tableId = rows.front().front();
}

// Returns a query and not an id: for guid 55 with tableId "12_event" it selects 12 if that event
// exists. The dataClass test in the join stops a calendar's "12_calendar" from matching event 12.
// Without a guid the comparison with null selects no row.
std::string CalendarTableSync::GetEventId() {
  // Built for every inserted event: no stream.
  return "SELECT _id FROM (select guid, Events._id from Sync left join Events on CAST(Sync.tableId as int) = "
         "Events._id and dataClass = 20) WHERE guid = " +
         (guid ? std::to_string(*guid) : std::string("null"));
}

// "12_event" gives 12, the text before the first '_'. A missing tableId or one without '_' gives 0
// and a log entry.
int CalendarTableSync::GetTableId() {
  const std::string text = tableId.value_or("");
  const std::string::size_type bar = text.find('_');
  if (bar == std::string::npos) {
    OLOG_ERROR("tableId formate error");
    return 0;
  }
  return ToInt32(text.substr(0, bar));
}

// The seeding statements select from Calendar, so that table has to be created earlier in the same
// batch or already exist.
bool CalendarTableSync::GetCreateTable(std::vector<std::string>& sqls) {
  using SystemTool::SqlText::Literal;
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Sync (_id integer primary key not null, cloudVersion integer, guid integer, "
      "lastUpdate integer, dataClass integer, status integer, localId text not null, localVersion text, "
      "contentHash text, moduleData text, localStatus integer, tableList text, tableId text, legacy integer, "
      "extData1 text, extData2 text, extData3 text, extData4 text, extData5 text);");
  std::size_t n = 0;
  // In second 1700000000 the first row gets localId "1700000000001_pc_calendar" and the second one
  // ends its number in 002. The check on contentHash makes repeated runs leave existing rows
  // alone, while a row deleted in the meantime comes back. If Calendar has no row of that name,
  // the subquery is null and so is tableId.
  for (const DefaultSyncRow& row : kDefaultSyncRows) {
    // localId: this second, the row's number and "_pc_calendar", so the rows of one run differ.
    sqls.push_back(
        "INSERT INTO Sync (dataClass, localId, localVersion, contentHash, moduleData, localStatus, tableId, legacy) "
        "Select 10, strftime('%s" +
        ThreeDigits(++n) + "', 'now') || '_pc_calendar', 0, " + Literal(row.contentHash) + ", " +
        Literal(ModuleData(row)) + ", 1, (select _id from Calendar where Calendar.displayName = " +
        Literal(row.displayName) + ") || '_calendar', 0 WHERE NOT EXISTS (select _id from Sync where contentHash = " +
        Literal(row.contentHash) + ");");
  }
  return true;
}

}  // namespace Calendar
