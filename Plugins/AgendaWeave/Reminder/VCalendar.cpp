#include "Plugins/AgendaWeave/Reminder/VCalendar.h"

namespace Calendar {

VCalendar::VCalendar(const std::string& text) {
  // An error an earlier call left behind must not mark this text invalid.
  icalerror_clear_errno();
  root = icalparser_parse_string(text.c_str());
  if (*icalerrno_return() != ICAL_NO_ERROR) {
    if (root) icalcomponent_free(root);
    root = nullptr;
    icalerror_clear_errno();
    return;
  }
  if (!root) return;
  for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
       c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
    events.emplace_back(c);
}

VCalendar::~VCalendar() {
  if (root) icalcomponent_free(root);
}

bool VCalendar::IsActive() const {
  bool active = false;
  for (const VEvent& event : events)
    if (event.CheckActive()) active = true;
  return active;
}

void VCalendar::GetRecentAlarm(std::vector<VAlarm>& out) const {
  for (const VEvent& event : events)
    if (event.CheckActive()) event.GetRecentAlarm(out);
}

}  // namespace Calendar
