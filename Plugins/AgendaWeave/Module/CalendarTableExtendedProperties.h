#pragma once
#include <string>
#include <vector>

namespace Calendar {

// The ExtendedProperties table: name and value pairs of an event.
class CalendarTableExtendedProperties {
 public:
  // Appends the table's statement.
  static bool GetCreateTable(std::vector<std::string>& sqls);
};

}  // namespace Calendar
