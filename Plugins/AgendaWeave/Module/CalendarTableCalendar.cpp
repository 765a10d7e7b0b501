#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"

#include "base/SqlText.h"

namespace Calendar {

namespace {

struct DefaultCalendar {
  const char* displayName;
  const char* accountName;
  const char* ownerAccount;
  const char* colorIndex;
  int color;
};

const DefaultCalendar kDefaults[] = {
    {"Local calendar", "Local account", "Local account", "1", -8476161},
    {"olmar work", "olmar Default", "Local account", "8", -1159088},
    {"Birthday", "Birthday", "Birthday", "5", -604328},
    {"Olmar Anniversary", "Olmar Anniversary", "Olmar Anniversary", "7", -415335},
    {"Olmar Days Matter", "Olmar Days Matter", "Olmar Days Matter", "4", -5773462},
    {"Notes", "dizivodev", "dizivodev", "8", -1137948},
};

}  // namespace

bool CalendarTableCalendar::GetCreateTable(std::vector<std::string>& sqls) {
  using SystemTool::SqlText::Literal;
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Calendar (_id integer not null primary key AUTOINCREMENT, _sync_id text, "
      "isModified integer, sync_events integer, deleted text, accountName text, accountType text, name text, "
      "displayName text, mutators text, calendar_access_level integer, calendar_location, calendar_timezone text, "
      "ownerAccount text, isPrimary integer, maxReminders integer, visible integer, colorIndex text, color integer, "
      "cal_sync10 text);");
  for (const DefaultCalendar& c : kDefaults) {
    sqls.push_back(
        "INSERT INTO Calendar (sync_events, accountName, accountType, displayName, calendar_access_level, "
        "ownerAccount, maxReminders, visible, colorIndex, color, cal_sync10) Select 1, " +
        Literal(c.accountName) + ", 'LOCAL', " + Literal(c.displayName) + ", 700, " + Literal(c.ownerAccount) +
        ", 5, 1, " + Literal(c.colorIndex) + ", " + std::to_string(c.color) +
        ", 0 WHERE NOT EXISTS (select _id from Calendar where displayName = " + Literal(c.displayName) +
        " and accountType = 'LOCAL');");
  }
  return true;
}

}  // namespace Calendar
