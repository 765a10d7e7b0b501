#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The Sync table: one bookkeeping row per syncable calendar or event.
class CalendarTableSync {
 public:
  // Appends the table's statement and the five default rows that register the default local
  // calendars (after the Calendar rows they name).
  static bool GetCreateTable(std::vector<std::string>& sqls);
};

}  // namespace Calendar
