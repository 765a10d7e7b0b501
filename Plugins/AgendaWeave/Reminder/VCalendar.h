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
  void GetRecentAlarm(std::vector<VAlarm>& out) const;

 private:
  icalcomponent* root = nullptr;
  std::vector<VEvent> events;
};

}  // namespace Calendar
