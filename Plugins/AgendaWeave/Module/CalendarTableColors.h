#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The Colors table: the colour palette of each calendar account.
class CalendarTableColors {
 public:
  // Appends the table's statement and its 74 default colours.
  static bool GetCreateTable(std::vector<std::string>& sqls);
};

}  // namespace Calendar
