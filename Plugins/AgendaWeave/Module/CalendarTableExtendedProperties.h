#pragma once
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableBase.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"

namespace Calendar {

// The ExtendedProperties table: name and value pairs of an event.
class CalendarTableExtendedProperties : public CalendarTableBase {
 public:
  // A sub-select handed in through sql gives the event's row id; an empty sql writes event_id.
  bool Insert(std::string& sql) override;
  // The insert with bound values: event_id, or the row id that statement eventInsert of the same
  // batch inserted (eventIdQuery gives it where the statement runs as a text).
  SystemTool::SqlStatement InsertStatement() const;
  SystemTool::SqlStatement InsertStatement(std::size_t eventInsert, const std::string& eventIdQuery) const;
  // Needs event_id; false (logged) without it.
  bool Update(std::string& sql) override;
  bool Delete(std::string&) override { return true; }
  bool GetCreateTable(std::vector<std::string>& sqls) override;
  bool GetCreateTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTable(std::vector<std::string>&) override { return true; }

  Tool::OptInt _id, event_id;
  Tool::OptText name, value;
};

}  // namespace Calendar
