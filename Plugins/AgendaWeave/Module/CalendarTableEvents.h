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

// The Events table: one row per event. The event's calendar is found by its display name,
// account name and colour; noteGuid and noteType are written as null.
class CalendarTableEvents : public CalendarTableBase {
 public:
  // Reads an event's moduleData; false (nothing changed) for an empty document.
  bool Prase(SystemTool::IO::JsonDocument& doc);

  bool Insert(std::string& sql) override;
  bool Update(std::string& sql) override;
  // The same statements with bound values.
  SystemTool::SqlStatement InsertStatement();
  SystemTool::SqlStatement UpdateStatement();
  // The event and its exceptions (originalSyncId, eventStatus 2).
  bool Delete(std::string& sql) override;
  bool GetCreateTable(std::vector<std::string>& sqls) override;
  // Change triggers that nothing installs.
  bool GetCreateTrigger(std::vector<std::string>& sqls) override;
  bool GetClearTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTable(std::vector<std::string>&) override { return true; }

  Tool::OptInt _id;
  Tool::OptText title, createTime, modifyTime;
  Tool::OptInt64 dtStart, dtEnd, originalDtStart, originalDtEnd;
  Tool::OptInt lunarEvent, BirthdayState, birthLeapMonth, birthFebAddDays, BirthdayAlertState, isShowLunar;
  Tool::OptText timezone;
  Tool::OptInt allDay, hasAlarm;
  Tool::OptText description, rule, duration, reminderList;
  Tool::OptInt reminderAlertType, isModified;
  Tool::OptText location, locationDetail;
  Tool::OptInt eventStatus;
  Tool::OptInt64 originalInstanceTime;
  Tool::OptText originalSyncId;
  Tool::OptInt dirty;
  Tool::OptText eventTimezone;
  Tool::OptInt accessLevel, hasExtendedProperties;
  Tool::OptText extendedProperties;
  Tool::OptInt deleted;
  Tool::OptText displayName, accountName, color;
  Tool::OptInt synced{0};

 private:
  SystemTool::SqlStatement Bound(const Tool::StatementForm& form) const;
};

}  // namespace Calendar
