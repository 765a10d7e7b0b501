/*
 * Builds one alarm record and, for all-day events only, moves its start and any relative trigger
 * from UTC to the same wall-clock time in the local zone.
 */
#include "Plugins/AgendaWeave/Reminder/VAlarm.h"

#include <ctime>
#include <utility>

#include "base/Clock/LocalTime.h"

namespace Calendar {

VAlarm::VAlarm(std::string title_, std::string description_, int isDate_, int64_t startTime_, int duration_,
               int64_t triggerTime_)
    : title(std::move(title_)),
      description(std::move(description_)),
      isDate(isDate_),
      startTime(startTime_),
      duration(duration_),
      triggerTime(triggerTime_) {
  if (!isDate) return;
  startTime = ConverToLocalTime(startTime);
  if (duration != kAbsoluteTrigger) triggerTime = ConverToLocalTime(triggerTime);
}

int64_t VAlarm::ConverToLocalTime(int64_t t) {
  const std::time_t seconds = static_cast<std::time_t>(t);
  std::tm fields{};
  if (::gmtime_r(&seconds, &fields) == nullptr) return t;
  // gmtime_r leaves 0 here, which would read summer dates as standard time; -1 leaves the choice
  // to the conversion.
  fields.tm_isdst = -1;
  const std::time_t local = SystemTool::Clock::SecondsOfLocal(fields);
  return local == static_cast<std::time_t>(-1) ? t : static_cast<int64_t>(local);
}

}  // namespace Calendar
