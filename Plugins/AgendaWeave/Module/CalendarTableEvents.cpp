#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"

namespace Calendar {

bool CalendarTableEvents::GetCreateTable(std::vector<std::string>& sqls) {
  // extendedProperties, the 38th column, comes with the version-3 step.
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Events (_id integer not null primary key AUTOINCREMENT, calendar_id integer, "
      "isModified integer, deleted integer, title text, createTime text, modifyTime text, dtStart integer, "
      "dtEnd integer, originalDtStart integer, originalDtEnd integer, lunarEvent integer, BirthdayState integer, "
      "birthLeapMonth integer, birthFebAddDays integer, BirthdayAlertState integer, isShowLunar integer, "
      "timezone text, allDay integer, hasAlarm integer, description text, rule text, duration text, "
      "reminderList text, reminderAlertType integer, eventStatus integer, originalInstanceTime integer, "
      "originalSyncId text, dirty integer, location text, locationDetail text, eventTimezone text, "
      "accessLevel integer, hasExtendedProperties integer, synced integer, noteGuid text, noteType text);");
  return true;
}

}  // namespace Calendar
