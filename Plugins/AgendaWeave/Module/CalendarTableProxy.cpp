#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Module/CalendarLinkedAccountTables.h"
#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"
#include "Plugins/AgendaWeave/UpdateDb/OriginalDb.h"
#include "Plugins/AgendaWeave/UpdateDb/V2Update.h"
#include "Plugins/AgendaWeave/UpdateDb/V3Update.h"
#include "Plugins/AgendaWeave/UpdateDb/V4Update.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

std::vector<std::string> SchemaStatements() {
  std::vector<std::string> sqls;
  CalendarTableCalendar::GetCreateTable(sqls);
  CalendarTableColors::GetCreateTable(sqls);
  CalendarTableEvents::GetCreateTable(sqls);
  CalendarTableExtendedProperties::GetCreateTable(sqls);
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
// tableId number and the reminders of one minute would otherwise scan whole tables. Run after
// the chain, which rebuilds caldavReminder on older files.
std::vector<std::string> IndexStatements() {
  return {
      "CREATE INDEX IF NOT EXISTS idx_instances_event_id ON Instances(event_id);",
      "CREATE INDEX IF NOT EXISTS idx_instances_begin ON Instances(\"begin\");",
      "CREATE INDEX IF NOT EXISTS idx_events_original_sync_id ON Events(originalSyncId);",
      "CREATE INDEX IF NOT EXISTS idx_sync_table_id ON Sync(CAST(tableId AS int));",
      "CREATE INDEX IF NOT EXISTS idx_caldav_reminder_trigger_time ON caldavReminder(trigger_time);",
  };
}

}  // namespace

bool CalendarTableProxy::CreateTable() { return CreateTable(CalendarDb::GetInstance()); }

bool CalendarTableProxy::CreateTable(CalendarDb& db) {
  std::vector<std::string> sqls = SchemaStatements();
  if (!db.BatchExcute(sqls)) OLOG_ERROR("create database error");

  std::vector<std::shared_ptr<UpdateDbBase>> chain = {
      std::make_shared<OriginalDb>(db), std::make_shared<V2Update>(db), std::make_shared<V3Update>(db),
      std::make_shared<V4Update>(db)};
  int version = 0;
  for (auto& step : chain) step->SetTargetVersion(++version);
  for (auto& step : chain) step->Update();

  std::vector<std::string> indexes = IndexStatements();
  if (!db.BatchExcute(indexes)) OLOG_ERROR("create index error");
  return true;
}

}  // namespace Calendar
