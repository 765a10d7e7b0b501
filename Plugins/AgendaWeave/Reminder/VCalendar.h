#pragma once
// One linked-account iCalendar text parsed with libical, and its events.
#include <libical/ical.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/VAlarm.h"
#include "Plugins/AgendaWeave/Reminder/VEvent.h"

namespace Calendar {

class VCalendar {
 public:
  explicit VCalendar(const std::string& text);
  ~VCalendar();
  VCalendar(const VCalendar&) = delete;
  VCalendar& operator=(const VCalendar&) = delete;

  bool IsValid() const { return root != nullptr; }
  bool IsActive() const;
  // False when the budget ran out before every event was expanded.
  bool GetRecentAlarm(std::vector<VAlarm>& out, const ReminderBudget& budget = ReminderBudget()) const;

 private:
  // A time zone whose rules change more often than yearly: libical would expand it change by
  // change whenever a time is converted. Its text is kept without events, so without reminders.
  static bool RefusedZone(icalcomponent* root);

  icalcomponent* root = nullptr;
  std::vector<VEvent> events;
};

}  // namespace Calendar
