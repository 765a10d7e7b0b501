#pragma once
// One reminder pass's candidate instance rows and its kind objects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/ReminderBase.h"
#include "Plugins/AgendaWeave/Reminder/ReminderBudget.h"

namespace Calendar {

class CalendarDb;

class ReminderFactroy {
 public:
  // Over the process's store and the config.ini beside the host program.
  ReminderFactroy();
  ReminderFactroy(CalendarDb& db, std::string settingsPath);
  ~ReminderFactroy();

  // The instance rows beginning from a day before minute's UTC day to eight days after it.
  void SelectEventInWeek(int64_t minute, std::vector<std::vector<std::string>>& rows);
  // A new kind for a calendar's display name, owned by the factory.
  ReminderBase* GetReminder(const std::string& displayName, int64_t minute);
  // The user's calendar reminder switch, asked of the host at every call so that a change
  // takes effect in the next pass.
  bool GetNotifyStatus();

  // Rewrites the alarm rows of the linked-account events that are new, changed, or computed more
  // than 20 days ago (by ReminderClock), in the order of their ids, until the budget is spent: the
  // rest wait for the next pass. An event that alone spends a whole budget is kept without
  // reminders. False when events were left.
  bool UpdateCaldavReminder(const ReminderBudget& budget = ReminderBudget());
  // The alarm rows whose trigger time lies in minute (milliseconds).
  void GetTriggeredCaldavReminder(int64_t minute, std::vector<std::vector<std::string>>& rows);

 private:
  CalendarDb& m_db;
  std::string m_settingsPath;
  std::vector<std::unique_ptr<ReminderBase>> m_reminders;
};

}  // namespace Calendar
