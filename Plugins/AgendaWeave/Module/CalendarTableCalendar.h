#pragma once
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableBase.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace Calendar {

class CalendarDb;

// The Calendar table: one row per calendar.
class CalendarTableCalendar : public CalendarTableBase {
 public:
  // IsExist asks this database (the plug-in's own unless given).
  CalendarTableCalendar();
  explicit CalendarTableCalendar(CalendarDb& db);

  // Reads a calendar's moduleData; always true.
  bool Prase(SystemTool::IO::JsonDocument& doc);

  bool Insert(std::string& sql) override;
  bool Update(std::string& sql) override;
  bool Delete(std::string& sql) override;
  // The table's statement and its six default calendars.
  bool GetCreateTable(std::vector<std::string>& sqls) override;
  // Change triggers that nothing installs.
  bool GetCreateTrigger(std::vector<std::string>& sqls) override;
  bool GetClearTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTable(std::vector<std::string>&) override { return true; }

  // A calendar of the same account, type, name and owner is stored already.
  bool IsExist();
  // An insert kept out by a calendar of the same display name; false (nothing built) when IsExist.
  bool InsertLocal(std::string& sql);
  // The calendar as moduleData.
  std::string ToJson();

  Tool::OptInt _id;
  Tool::OptText accountName, accountType, name, displayName, _sync_id;
  Tool::OptInt isModified;
  Tool::OptText mutators;
  Tool::OptInt calendar_access_level, sync_events;
  Tool::OptText calendar_location, calendar_timezone, ownerAccount;
  Tool::OptInt isPrimary, maxReminders;
  Tool::OptText deleted, visible, colorIndex, color, cal_sync10;

 private:
  std::string Values() const;
  CalendarDb& m_db;
};

}  // namespace Calendar
