/*
 * Decides whether one VEVENT can still give display alarms and expands them into VAlarm records.
 * The constructor reads the properties once and keeps pointers into the component's tree.
 * CheckActive is the cheap test that needs no walk through the rule; GetRecentAlarm walks the
 * occurrences and passes those it keeps to Emit, which adds one record for each alarm that has a
 * trigger. An event without a rule goes to Emit directly.
 */
#include "Plugins/AgendaWeave/Reminder/VEvent.h"

#include "base/LogHeader.h"

// The result is positive when b is the later time, so this orders by time. std::set needs it for
// exDates, and it stands in the global namespace because that is where lookup for icaltimetype
// goes.
bool operator<(const icaltimetype& a, const icaltimetype& b) { return icaltime_compare(b, a) > 0; }

namespace Calendar {

namespace {

const char* const kActiveWindow = "-P3D";
const char* const kAlarmWindow = "P30D";

// An alarm without ACTION gives NONE and is therefore not kept as a display alarm.
icalproperty_action ActionOf(icalcomponent* alarm) {
  icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
  return action ? icalproperty_get_action(action) : ICAL_ACTION_NONE;
}

}  // namespace

VEvent::VEvent(icalcomponent* component_) : component(component_), dtStart(icalcomponent_get_dtstart(component_)) {
  if (const char* text = icalcomponent_get_uid(component)) uid = text;
  rrule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY);
  // A rule finer than daily comes from a server, not a person; walked from an old start, or with
  // its alarms, it takes hours and writes millions of rows.
  if (rrule && icalproperty_get_rrule(rrule).freq < ICAL_DAILY_RECURRENCE) {
    const char* rule = icalproperty_get_value_as_string(rrule);
    OLOG_WARN("event[%1%] repeats more often than daily [%2%]: kept without reminders", uid, rule ? rule : "");
    refused = true;
  }
  recurrenceId = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
  if (const char* text = icalcomponent_get_summary(component)) summary = text;
  if (const char* text = icalcomponent_get_description(component)) description = text;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY))
    exDates.insert(icalproperty_get_exdate(p));
  for (icalcomponent* alarm = icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT); alarm;
       alarm = icalcomponent_get_next_component(component, ICAL_VALARM_COMPONENT))
    if (ActionOf(alarm) == ICAL_ACTION_DISPLAY) alarms.push_back(alarm);
}

// A single event stays active until its start is more than three days old: at noon on the 10th, a
// start at 13:00 on the 7th passes and one at 11:00 does not. For a recurring event the rule's end
// takes the place of the start. A rule without UNTIL, endless or with COUNT, passes without a look
// at its occurrences.
bool VEvent::CheckActive() const {
  if (alarms.empty() || refused) return false;
  const icaltimetype now = icaltime_current_time_with_zone(icaltime_get_timezone(dtStart));
  const icaltimetype windowStart = icaltime_add(now, icaldurationtype_from_string(kActiveWindow));
  if (!rrule) return icaltime_compare(windowStart, dtStart) <= 0;
  const icalrecurrencetype recur = icalproperty_get_rrule(rrule);
  if (icaltime_is_null_time(recur.until)) return true;
  return icaltime_compare(windowStart, recur.until) <= 0;
}

// Adds the records of one occurrence. A trigger with a null time is relative: for a 09:00
// occurrence, -PT15M gives duration -900 and a trigger time of 08:45. Otherwise the trigger's own
// time is used and duration holds the absolute marker.
void VEvent::Emit(const icaltimetype& occurrence, int isDate, icaltimezone* zone, const std::string& subId,
                  std::vector<VAlarm>& out) const {
  for (icalcomponent* alarm : alarms) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger) {
      OLOG_WARN("alarm without trigger [%1%]", summary);
      continue;
    }
    const int64_t start = icaltime_as_timet_with_zone(occurrence, zone);
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(value.time)) {
      out.emplace_back(summary, description, isDate, start, VAlarm::kAbsoluteTrigger,
                       static_cast<int64_t>(icaltime_as_timet(value.time)));
    } else {
      out.emplace_back(summary, description, isDate, start, icaldurationtype_as_int(value.duration),
                       static_cast<int64_t>(icaltime_as_timet_with_zone(icaltime_add(occurrence, value.duration), zone)));
    }
    out.back().subId = subId;
  }
}

bool VEvent::GetRecentAlarm(std::vector<VAlarm>& out, const ReminderBudget& budget) const {
  if (alarms.empty() || refused) return true;
  const int isDate = icaltime_is_date(dtStart);
  icaltimezone* zone = const_cast<icaltimezone*>(icaltime_get_timezone(dtStart));
  std::string subId;
  // The subId is the value part of the printed property: "RECURRENCE-ID:20240105T090000Z" gives
  // "20240105T090000Z". It stays empty for an event without this property.
  if (recurrenceId) {
    const std::string printed = icalproperty_as_ical_string(recurrenceId);
    const std::size_t colon = printed.find(':');
    subId = colon == std::string::npos ? printed : printed.substr(colon + 1);
    // The printed property ends its line.
    while (!subId.empty() && (subId.back() == '\n' || subId.back() == '\r')) subId.pop_back();
  }
  if (!rrule) {
    Emit(dtStart, isDate, zone, subId, out);
    return true;
  }
  const icaltimetype today = icaltime_today();
  const icaltimetype limit = icaltime_add(today, icaldurationtype_from_string(kAlarmWindow));
  const icalrecurrencetype recur = icalproperty_get_rrule(rrule);
  icalrecur_iterator* iterator = icalrecur_iterator_new(recur, dtStart);
  // A rule libical cannot iterate gives no reminders, yet counts as finished: false is kept for a
  // spent budget.
  if (!iterator) {
    icalerror_clear_errno();
    return true;
  }
  // libical cannot position every rule (it refuses COUNT rules): those run from DTSTART and skip
  // what lies before today, and the refusal leaves no error behind for later texts.
  const bool positioned = icalrecur_iterator_set_start(iterator, today) != 0;
  // The walk restarts with a new iterator, so that it begins at DTSTART whatever the refused
  // positioning did to the first one.
  if (!positioned) {
    icalerror_clear_errno();
    icalrecur_iterator_free(iterator);
    iterator = icalrecur_iterator_new(recur, dtStart);
    if (!iterator) {
      icalerror_clear_errno();
      return true;
    }
  }
  // The clock is read every so many steps only: a step costs far less than a clock read.
  constexpr int kStepsPerLook = 64;
  int steps = 0;
  int kept = 0;
  bool inTime = true;
  for (icaltimetype o = icalrecur_iterator_next(iterator); !icaltime_is_null_time(o);
       o = icalrecur_iterator_next(iterator)) {
    // Skipped occurrences count as steps too, so a long run of past or excluded dates cannot keep
    // the loop going.
    if (++steps > ReminderBudget::kMaxIterations) {
      OLOG_WARN("event[%1%] rule stopped after %2% steps", uid, ReminderBudget::kMaxIterations);
      break;
    }
    if (steps % kStepsPerLook == 0 && budget.Spent()) {
      inTime = false;
      break;
    }
    if (exDates.count(o)) continue;
    // Occurrences come in rising order, so the first one past the limit ends the walk.
    if (icaltime_compare(o, limit) > 0) break;
    if (!positioned && icaltime_compare(o, today) < 0) continue;
    // Counted after the skips above: excluded and past dates use up none of the allowed
    // occurrences.
    if (++kept > ReminderBudget::kMaxOccurrences) {
      OLOG_WARN("event[%1%] rule stopped after %2% occurrences", uid, ReminderBudget::kMaxOccurrences);
      break;
    }
    Emit(o, isDate, zone, subId, out);
  }
  icalrecur_iterator_free(iterator);
  // Stopping at either cap still gives true; only running out of time gives false.
  return inTime;
}

}  // namespace Calendar
