#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The Calendar table: one row per calendar.
class CalendarTableCalendar {
 public:
  // Appends the table's statement and its six default calendars.
  static bool GetCreateTable(std::vector<std::string>& sqls);
};

}  // namespace Calendar
