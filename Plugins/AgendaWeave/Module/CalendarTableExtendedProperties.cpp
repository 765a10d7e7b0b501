#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"

namespace Calendar {

bool CalendarTableExtendedProperties::GetCreateTable(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS ExtendedProperties (_id integer primary key not null, event_id integer, "
      "name text, value text);");
  return true;
}

}  // namespace Calendar
