#pragma once
// Gregorian and Chinese lunisolar dates, both ways, for the lunar years 1888..2111 that the two
// tables describe. Pure arithmetic on whole dates: no clock, no zone, no state.
#include <cstdint>

namespace Calendar {

struct Solar {
  int solarDay = 0;
  int solarMonth = 0;
  int solarYear = 0;
};

struct Lunar {
  bool isLeap = false;
  int lunarDay = 0;
  int lunarMonth = 0;
  int lunarYear = 0;
};

namespace Lunar_Data {
// Element 0 is the base year; lunar year Y is at Y - kLunarBaseYear.
constexpr int kLunarBaseYear = 1887;
constexpr int kLunarTableSize = 225;
constexpr int kFirstLunarYear = kLunarBaseYear + 1;
constexpr int kLastLunarYear = kLunarBaseYear + kLunarTableSize - 1;
extern const int lunar_month_days[kLunarTableSize];
extern const int solar_1_1[kLunarTableSize];
}  // namespace Lunar_Data

int GetBitInt(int data, int length, int shift);
// Day number with day 0 on 1 March of year 0.
int64_t SolarToInt(int year, int month, int day);
Solar SolarFromInt(int64_t dayNumber);
// Outside the tables (a lunar year they do not describe, a month outside 1..12, a day outside
// 1..30) the result has year 0, which no real date has; the tables are never read out of bounds.
// Inside them the date is the year's first day plus its offset, so a day that its month lacks
// is the day after the month's end.
Solar LunarToSolar(Lunar lunar);
Lunar SolarToLunar(Solar solar);

}  // namespace Calendar
