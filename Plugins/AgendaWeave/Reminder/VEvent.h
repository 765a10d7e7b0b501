#pragma once
// One VEVENT of a linked-account iCalendar text and the display alarms of its occurrences from
// today to 30 days ahead. libical state is process-wide: used on the reminder thread only.
#include <libical/ical.h>

#include <set>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/ReminderBudget.h"
#include "Plugins/AgendaWeave/Reminder/VAlarm.h"

bool operator<(const icaltimetype& a, const icaltimetype& b);

namespace Calendar {

class VEvent {
 public:
  // component lives in its VCalendar's tree, which must outlive this object.
  explicit VEvent(icalcomponent* component);
  VEvent(const VEvent&) = default;

  // False for an event whose rule repeats more often than daily: it is kept without reminders.
  bool CheckActive() const;
  // At most ReminderBudget's occurrences and steps of the rule; false when the budget ran out
  // first (what was found stays in out).
  bool GetRecentAlarm(std::vector<VAlarm>& out, const ReminderBudget& budget = ReminderBudget()) const;

 private:
  void Emit(const icaltimetype& occurrence, int isDate, icaltimezone* zone, const std::string& subId,
            std::vector<VAlarm>& out) const;

  icalcomponent* component = nullptr;
  icaltimetype dtStart;
  std::set<icaltimetype> exDates;
  std::vector<icalcomponent*> alarms;
  icalproperty* rrule = nullptr;
  icalproperty* recurrenceId = nullptr;
  bool refused = false;
  std::string uid;
  std::string summary;
  std::string description;
};

}  // namespace Calendar
