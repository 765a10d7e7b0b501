#pragma once
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"
#include "Plugins/AgendaWeave/UpdateDb/UpdateDbBase.h"

namespace Calendar {

// Version 4: the linked-account tables rebuilt in their current shape, with their triggers; the
// accounts of an older file are dropped with them.
class V4Update : public UpdateDbBase {
 public:
  using UpdateDbBase::UpdateDbBase;
  ~V4Update() override {}
  bool HandleDB() override {
    std::vector<std::string> sqls = {"DROP TABLE IF EXISTS caldavAccount;", "DROP TABLE IF EXISTS caldavCalendar;",
                                     "DROP TABLE IF EXISTS caldavEvent;", "DROP TABLE IF EXISTS caldavReminder;"};
    CalendarLinkedAccountTables::AppendTables(sqls);
    CalendarLinkedAccountTables::AppendTriggers(sqls);
    return RunStep(std::move(sqls));
  }
};

}  // namespace Calendar
