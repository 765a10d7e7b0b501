#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The four linked-account tables and their triggers: the schema builds them and the version-4
// step rebuilds them with the very same statements.
struct CalendarLinkedAccountTables {
  // The CREATE statements of caldavAccount, caldavCalendar, caldavEvent and caldavReminder.
  static void AppendTables(std::vector<std::string>& sqls);
  // The triggers delete_caldavAccount, insert_caldavCalendar, insert_caldavReminder and
  // delete_caldavEvent.
  static void AppendTriggers(std::vector<std::string>& sqls);
};

}  // namespace Calendar
