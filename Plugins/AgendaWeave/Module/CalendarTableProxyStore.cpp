/*
 * Creates and upgrades the calendar store and builds the statements that act on it as a whole.
 * Creating the tables, looking for unsent rows and resetting the default calendars run against the
 * database at once, while the deletes and the local calendar insert only append to a batch the
 * caller must run. Clearing user data does both: it appends deletes and creates the tables
 * straight away. One shared condition identifies the built-in calendars for both the unsent check
 * and the reset. Overloads without a database argument use the CalendarDb singleton.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"
#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"
#include "Plugins/AgendaWeave/UpdateDb/OriginalDb.h"
#include "Plugins/AgendaWeave/UpdateDb/V2Update.h"
#include "Plugins/AgendaWeave/UpdateDb/V3Update.h"
#include "Plugins/AgendaWeave/UpdateDb/V4Update.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace Calendar {

// The five built-in default calendars by their Calendar columns, one line each.
const char* const kDefaultCalendarCondition =
    "(displayName = 'Local calendar' and ownerAccount = 'Local account' and accountName = 'Local account' and "
    "accountType = 'LOCAL')\n"
    "or (displayName = 'Birthday' and ownerAccount = 'Birthday' and accountName = 'Birthday' and "
    "accountType = 'LOCAL')\n"
    "or (displayName = 'Olmar Anniversary' and ownerAccount = 'Olmar Anniversary' and accountName = "
    "'Olmar Anniversary' and accountType = 'LOCAL')\n"
    "or (displayName = 'Olmar Days Matter' and ownerAccount = 'Olmar Days Matter' and accountName = "
    "'Olmar Days Matter' and accountType = 'LOCAL')\n"
    "or (displayName = 'olmar work' and ownerAccount = 'Local account' and accountName = 'olmar Default' and "
    "accountType = 'LOCAL')\n";

namespace {

// The order matters: the default Sync rows select their tableId from Calendar, so Calendar must be
// created before Sync, and SQLite refuses a trigger on a table that does not exist, so
// delete_instance comes after Events.
std::vector<std::string> SchemaStatements(CalendarDb& db) {
  std::vector<std::string> sqls;
  CalendarTableCalendar(db).GetCreateTable(sqls);
  CalendarTableColors().GetCreateTable(sqls);
  CalendarTableEvents().GetCreateTable(sqls);
  CalendarTableExtendedProperties().GetCreateTable(sqls);
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Reminders (_id integer primary key not null, event_id integer, minutes integer, "
      "method integer);");
  CalendarTableSync::GetCreateTable(sqls);
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Instances (_id INTEGER PRIMARY KEY, event_id INTEGER, begin INTEGER, end INTEGER, "
      "startDay INTEGER, endDay INTEGER, startMinute INTEGER, endMinute INTEGER);");
  sqls.push_back(
      "CREATE TRIGGER IF NOT EXISTS main.delete_instance AFTER DELETE ON Events BEGIN "
      "DELETE FROM Instances WHERE event_id = old._id; END;");
  CalendarLinkedAccountTables::AppendTables(sqls);
  CalendarLinkedAccountTables::AppendTriggers(sqls);
  return sqls;
}

// Instance deletions by event, group rebuilds by begin, twins by originalSyncId, joins on the
// tableId number, the reminders of one minute and the calendar of every written event (found by
// its display name) would otherwise scan whole tables. Run after the chain, which rebuilds
// caldavReminder on older files.
std::vector<std::string> IndexStatements() {
  // SQLite uses an index on an expression only when the query contains the same expression, so
  // lookups by row number should keep the form CAST(tableId AS int), which turns "12_event" into
  // 12. The column begin is quoted because it is an SQL keyword.
  return {
      "CREATE INDEX IF NOT EXISTS idx_calendar_display_name ON Calendar(displayName);",
      "CREATE INDEX IF NOT EXISTS idx_instances_event_id ON Instances(event_id);",
      "CREATE INDEX IF NOT EXISTS idx_instances_begin ON Instances(\"begin\");",
      "CREATE INDEX IF NOT EXISTS idx_events_original_sync_id ON Events(originalSyncId);",
      "CREATE INDEX IF NOT EXISTS idx_sync_table_id ON Sync(CAST(tableId AS int));",
      "CREATE INDEX IF NOT EXISTS idx_caldav_reminder_trigger_time ON caldavReminder(trigger_time);",
  };
}


// A row id as the decimal integer its text starts with; none (logged) without one, so no text
// but a number reaches the statement.
bool RowId(const std::string& text, std::string& id) {
  // "42_event" yields "42". On failure id keeps its old value, so callers must stop on false.
  const Tool::OptInt64 value = Tool::LeadingInteger(text);
  if (!value) {
    OLOG_ERROR("row id is not a number (a text of %1% characters)", text.size());
    return false;
  }
  id = std::to_string(*value);
  return true;
}

}  // namespace

bool CalendarTableProxy::CreateTable() { return CreateTable(CalendarDb::GetInstance()); }

// Runs in three stages: the schema batch, the upgrade chain, the indexes. A failed batch is logged
// and the later stages still run, so a true result does not prove that the tables exist.
bool CalendarTableProxy::CreateTable(CalendarDb& db) {
  std::vector<std::string> sqls = SchemaStatements(db);
  if (!db.BatchExcute(sqls)) OLOG_ERROR("create database error");

  std::vector<std::shared_ptr<UpdateDbBase>> chain = {
      std::make_shared<OriginalDb>(db), std::make_shared<V2Update>(db), std::make_shared<V3Update>(db),
      std::make_shared<V4Update>(db)};
  // Each step's target version is its place in the list: OriginalDb 1, V2Update 2, V3Update 3,
  // V4Update 4. A new step belongs at the end, since one placed in between would shift the numbers
  // of those after it. All targets are set before the first Update runs.
  int version = 0;
  for (auto& step : chain) step->SetTargetVersion(++version);
  for (auto& step : chain) step->Update();

  std::vector<std::string> indexes = IndexStatements();
  if (!db.BatchExcute(indexes)) OLOG_ERROR("create index error");
  return true;
}

}  // namespace Calendar

namespace Calendar {

bool CalendarTableProxy::GetUnSyncedData() { return GetUnSyncedData(CalendarDb::GetInstance()); }

// Default calendars are left out because their Sync rows are seeded with localStatus 1; counting
// them would report waiting data on a store the user has never changed. Events (dataClass 20)
// count whichever calendar they are in.
bool CalendarTableProxy::GetUnSyncedData(CalendarDb& db) {
  // The shared condition is a chain of bracketed terms joined by "or". It stands alone after WHERE
  // here, so it needs no outer brackets; combining it with another "and" would require them.
  const std::string query = std::string(
                                "SELECT _id FROM Sync WHERE localStatus > 0 and (legacy = 0 or legacy is NULL) and "
                                "(dataClass = 20 OR ( dataClass = 10 AND cast(tableId as int)\n"
                                "NOT in (\n"
                                "SELECT _id FROM Calendar WHERE\n") +
                            kDefaultCalendarCondition + ")))";
  std::vector<std::vector<std::string>> rows;
  // A failed query gives the same false as a store with nothing to upload; only the log tells them
  // apart.
  if (!db.SearchRecord(query, rows)) {
    OLOG_ERROR("query sync error");
    return false;
  }
  return !rows.empty();
}

void CalendarTableProxy::ResetDefaultCalendar() { ResetDefaultCalendar(CalendarDb::GetInstance()); }

// CreateTable runs first so that missing default rows are seeded before the update looks for them.
// The rows are found through the number in tableId: "3_calendar" is compared with Calendar._id as
// 3.
void CalendarTableProxy::ResetDefaultCalendar(CalendarDb& db) {
  CreateTable(db);
  db.Excute(std::string("UPDATE Sync SET guid = null, cloudVersion = null, localStatus = 1, legacy = 0 WHERE "
                        "dataClass = 10 AND cast(tableId as int)\n"
                        "in (\n"
                        "SELECT _id FROM Calendar WHERE\n") +
            kDefaultCalendarCondition + ")");
}

void CalendarTableProxy::DeleteSyncedEvent(std::vector<std::string>& sqls, const std::string& syncId,
                                           const std::string& eventId) {
  std::string sync;
  std::string event;
  // Both ids are checked before the first statement is appended, so a bad event id cannot leave a
  // batch that deletes the Sync row and keeps the event.
  if (!RowId(syncId, sync) || !RowId(eventId, event)) return;
  sqls.push_back("DELETE FROM Sync WHERE _id = " + sync);
  DeleteEventOnly(sqls, event);
}

// The Sync row is not touched here; DeleteSyncedEvent adds that statement itself before it calls
// this.
void CalendarTableProxy::DeleteEventOnly(std::vector<std::string>& sqls, const std::string& eventId) {
  std::string event;
  if (!RowId(eventId, event)) return;
  sqls.push_back("DELETE FROM Events WHERE _id = " + event);
  sqls.push_back("DELETE FROM Instances WHERE event_id = " + event);
  sqls.push_back("DELETE FROM Reminders WHERE event_id = " + event);
}

void CalendarTableProxy::DeleteSyncedCalendar(std::vector<std::string>& sqls, const std::string& syncId,
                                              const std::string& calendarId) {
  std::string sync;
  std::string calendar;
  // As with events, nothing is appended unless both ids are numbers. No statement for the
  // calendar's events is added, so a caller that wants them gone must append those deletes itself.
  if (!RowId(syncId, sync) || !RowId(calendarId, calendar)) return;
  sqls.push_back("DELETE FROM Sync WHERE _id = " + sync);
  sqls.push_back("DELETE FROM Calendar WHERE _id = " + calendar);
}

void CalendarTableProxy::ClearUserDataString(std::vector<std::string>& sqls) {
  ClearUserDataString(sqls, CalendarDb::GetInstance());
}

// The deletes take effect only when the caller runs the batch, whereas CreateTable below runs at
// once. The default Sync rows it seeds are therefore removed by the batch too, and a caller that
// needs them must create them again afterwards.
void CalendarTableProxy::ClearUserDataString(std::vector<std::string>& sqls, CalendarDb& db) {
  for (const char* sql : {"DELETE FROM Sync;", "DELETE FROM Calendar", "DELETE FROM Colors", "DELETE FROM Events;",
                          "DELETE FROM ExtendedProperties;", "DELETE FROM Reminders;"})
    sqls.push_back(sql);
  std::vector<std::vector<std::string>> rows;
  // Instances is named only if it exists at this moment, because the lookup runs before
  // CreateTable. When the lookup fails, its delete is simply left out.
  if (db.SearchRecord("select name from sqlite_master where name = 'Instances';", rows) && !rows.empty())
    sqls.push_back("DELETE FROM Instances;");
  // Every table the batch names exists when the caller runs it.
  CreateTable(db);
}

bool CalendarTableProxy::InsertLocalCalendar(SystemTool::IO::JsonDocument& calendar, std::vector<std::string>& sqls) {
  return InsertLocalCalendar(calendar, sqls, CalendarDb::GetInstance());
}

// When InsertLocal yields no statement, nothing is appended and the result is still true, so the
// return value does not tell whether a calendar was added.
bool CalendarTableProxy::InsertLocalCalendar(SystemTool::IO::JsonDocument& calendar, std::vector<std::string>& sqls,
                                             CalendarDb& db) {
  CalendarTableCalendar record(db);
  record.Prase(calendar);
  std::string insert;
  if (!record.InsertLocal(insert)) return true;
  sqls.push_back(insert);
  const std::string moduleData = record.ToJson();
  std::string name = record.displayName.value_or("");
  // The hash of the display name acts as the key of a local calendar: the insert below is skipped
  // if a Sync row with that contentHash exists, so a second calendar of the same name gets no Sync
  // row of its own.
  const std::string hash = CalendarCrypto::GetInstance().GetMd5String(name);
  std::ostringstream out;
  // This must follow the calendar insert in the batch, because the tableId is looked up by display
  // name when the statement runs: Calendar row 9 gives "9_calendar". '%s000' is the Unix time in
  // seconds with three zeros added, so second 1700000000 gives the localId
  // "1700000000000_pc_calendar". With localStatus 1 and legacy 0 the row counts as waiting for
  // upload.
  out << "insert into Sync (localId ,tableId, contentHash, moduleData, localStatus, localVersion, dataClass , legacy) "
         "Select strftime('%s000', 'now') || '_pc_calendar', (select _id from Calendar where Calendar.displayName = ";
  Tool::CheckSQLValue(out, record.displayName, "", true);
  out << ")||'_calendar', " << SystemTool::SqlText::Literal(hash) << ", " << SystemTool::SqlText::Literal(moduleData)
      << ", 1, strftime('%s000', 'now'), 10 , 0 where not exists (select _id from Sync where contentHash = "
      << SystemTool::SqlText::Literal(hash) << ");";
  sqls.push_back(out.str());
  return true;
}

}  // namespace Calendar
