/*
 * Parses one iCalendar text into a libical tree and wraps its VEVENTs. The wrappers point into
 * that tree, so it is kept until the destructor. Construction ends with no tree after a parse
 * error, a tree without events when a time zone is refused, or a tree with its events. In the
 * first two cases IsActive gives false and GetRecentAlarm adds nothing and gives true.
 */
#include "Plugins/AgendaWeave/Reminder/VCalendar.h"

#include "base/LogHeader.h"

namespace Calendar {

namespace {

// More than one value in a time-of-day list: several changes on a day, which no zone has.
bool SeveralValues(const short* list) {
  // Unused slots hold the MAX marker: {2, MAX} is one value, {2, 14, MAX} is several.
  return list[0] != ICAL_RECURRENCE_ARRAY_MAX && list[1] != ICAL_RECURRENCE_ARRAY_MAX;
}

}  // namespace

bool VCalendar::RefusedZone(icalcomponent* root) {
  for (icalcomponent* zone = icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT); zone;
       zone = icalcomponent_get_next_component(root, ICAL_VTIMEZONE_COMPONENT))
    for (icalcomponent* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT))
      for (icalproperty* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p;
           p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        // libical numbers the frequencies from SECONDLY up to YEARLY, so a MONTHLY rule fails this
        // test, as does a yearly one with BYHOUR=1,2.
        if (rule.freq >= ICAL_YEARLY_RECURRENCE && !SeveralValues(rule.by_hour) && !SeveralValues(rule.by_minute) &&
            !SeveralValues(rule.by_second))
          continue;
        icalproperty* id = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
        const char* tzid = id ? icalproperty_get_tzid(id) : nullptr;
        const char* text = icalproperty_get_value_as_string(p);
        OLOG_WARN("time zone[%1%] changes more often than yearly [%2%]: its events kept without reminders",
                  tzid ? tzid : "", text ? text : "");
        return true;
      }
  return false;
}

VCalendar::VCalendar(const std::string& text) {
  // An error an earlier call left behind must not mark this text invalid.
  icalerror_clear_errno();
  root = icalparser_parse_string(text.c_str());
  // The parser can return a tree and still report an error; such a text is dropped whole.
  if (*icalerrno_return() != ICAL_NO_ERROR) {
    if (root) icalcomponent_free(root);
    root = nullptr;
    icalerror_clear_errno();
    return;
  }
  if (!root || RefusedZone(root)) return;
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

bool VCalendar::GetRecentAlarm(std::vector<VAlarm>& out, const ReminderBudget& budget) const {
  for (const VEvent& event : events) {
    // Looked at before each event; alarms found so far stay in out.
    if (budget.Spent()) return false;
    if (event.CheckActive() && !event.GetRecentAlarm(out, budget)) return false;
  }
  return true;
}

}  // namespace Calendar
