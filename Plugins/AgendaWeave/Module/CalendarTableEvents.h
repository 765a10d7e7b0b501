#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The Events table: one row per event.
class CalendarTableEvents {
 public:
  // Appends the table's statement.
  static bool GetCreateTable(std::vector<std::string>& sqls);
};

}  // namespace Calendar
