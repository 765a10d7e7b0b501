#pragma once
// Local-time pieces the recurrence expansions share: one local conversion per instant, local dates
// turned back into instants at a kept time of day.
#include <cstdint>
#include <ctime>

namespace Calendar {

// The local broken-down time of ms / 1000 (truncated); all zero when it has none.
std::tm LocalFields(int64_t ms);

// The Julian day number of the local date of ms (0, logged, outside the years 1400..9999) and its
// local hour * 60 + minute, from one conversion.
void DayAndMinute(int64_t ms, int64_t& julianDay, int64_t& minute);

// The instant, in whole seconds * 1000, of the local date year-month-day at the hour, minute and
// second of timeOfDay; the zone's own offset for that day applies.
int64_t LocalInstantMs(int year, int month, int day, const std::tm& timeOfDay);

}  // namespace Calendar
