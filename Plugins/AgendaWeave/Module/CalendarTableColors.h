#pragma once
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableBase.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"

namespace Calendar {

// The Colors table: the colour palette of each calendar account.
class CalendarTableColors : public CalendarTableBase {
 public:
  bool Insert(std::string& sql) override;
  // Both need the account's name and type; false (logged) without them.
  bool Update(std::string& sql) override;
  bool Delete(std::string& sql) override;
  // The table's statement and its 74 default colours.
  bool GetCreateTable(std::vector<std::string>& sqls) override;
  bool GetCreateTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTrigger(std::vector<std::string>&) override { return true; }
  bool GetClearTable(std::vector<std::string>&) override { return true; }

  Tool::OptInt _id, color, color_type, color_index;
  Tool::OptText account_name, account_type;
};

}  // namespace Calendar
