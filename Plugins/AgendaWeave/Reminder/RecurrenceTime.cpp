/*
 * Converts between instants in milliseconds and the local calendar for the recurrence code.
 * DayAndMinute and LocalFields go from instant to local fields, LocalInstantMs goes back, and both
 * directions rely on the process's clock helpers for the zone. Milliseconds within a second are
 * lost on the way.
 */
#include "Plugins/AgendaWeave/Reminder/RecurrenceTime.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <exception>
#include <string>

#include "base/Clock/LocalTime.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

// The years the date library accepts.
constexpr int kFirstYear = 1400;
constexpr int kLastYear = 9999;

}  // namespace

std::tm LocalFields(int64_t ms) {
  std::tm fields{};
  SystemTool::Clock::LocalTimeOf(static_cast<std::time_t>(ms / 1000), fields);
  return fields;
}

void DayAndMinute(int64_t ms, int64_t& julianDay, int64_t& minute) {
  std::tm local{};
  if (!SystemTool::Clock::LocalTimeOf(static_cast<std::time_t>(ms / 1000), local)) {
    julianDay = 0;
    minute = 0;
    OLOG_ERROR("caculate julian day error [%1%][%2%]", ms, "no local time");
    return;
  }
  minute = local.tm_hour * 60 + local.tm_min;
  const int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  const int64_t month = local.tm_mon + 1;
  const int64_t day = local.tm_mday;
  if (year < kFirstYear || year > kLastYear) {
    // The cast can wrap an excessive year into a valid one (67536 becomes 2000), in which case
    // nothing is thrown and this text is logged. The minute set above stays valid.
    std::string text = "year is out of valid range";
    try {
      boost::gregorian::date rejected(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day));
      (void)rejected;
    } catch (const std::exception& error) {
      text = error.what();
    }
    OLOG_ERROR("caculate julian day error [%1%][%2%]", ms, text);
    julianDay = 0;
    return;
  }
  // Counts years from March, so a leap day falls at the year's end. For 1 January 2000: a = 1, y =
  // 6799, m = 10, and the sum is 2451545.
  const int64_t a = (14 - month) / 12;
  const int64_t y = year + 4800 - a;
  const int64_t m = month + 12 * a - 3;
  julianDay = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

int64_t LocalInstantMs(int year, int month, int day, const std::tm& timeOfDay) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = timeOfDay.tm_hour;
  fields.tm_min = timeOfDay.tm_min;
  fields.tm_sec = timeOfDay.tm_sec;
  // The zone decides whether that day keeps summer time: the wall-clock time stays.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(SystemTool::Clock::SecondsOfLocal(fields)) * 1000LL;
}

}  // namespace Calendar
