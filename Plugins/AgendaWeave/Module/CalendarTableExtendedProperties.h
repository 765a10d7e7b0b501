#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableBase.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"

namespace Calendar {

// The ExtendedProperties table: name and value pairs of an event.
class CalendarTableExtendedProperties : public CalendarTableBase {
 public:
  // A sub-select handed in through sql gives the event's row id; an empty sql writes event_id.
  bool Insert(std::string& sql) override;
  // An event's name and value pairs.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The inserts of all of an event's pairs, taken from pairs, in their order and with their own
  // row ids: one statement per kRowsPerInsert pairs, since each statement run costs as much as
  // several of its rows. The event is eventId, or else the row id that statement eventInsert of
  // the batch inserted (eventIdQuery gives it where a statement runs as a text).
  static void AppendInserts(Pairs& pairs, const Tool::OptInt& eventId, std::size_t eventInsert,
                            const std::string& eventIdQuery, std::vector<SystemTool::SqlStatement>& sqls);
  static constexpr std::size_t kRowsPerInsert = 64;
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
