/*
 * Converts dates between the solar and the lunar calendar by way of a running day number. One
 * table gives the solar date on which each lunar year begins, the other the lengths of its months
 * and the place of its leap month; both are indexed by the year less kLunarBaseYear. Input outside
 * the accepted ranges gives a default-constructed result, which callers must tell from a real
 * date.
 */
#include "Plugins/AgendaWeave/Reminder/Lunar.h"

namespace Calendar {

namespace {

using Lunar_Data::kFirstLunarYear;
using Lunar_Data::kLastLunarYear;
using Lunar_Data::kLunarBaseYear;
using Lunar_Data::lunar_month_days;
using Lunar_Data::solar_1_1;

constexpr int kLongMonth = 30;
constexpr int kShortMonth = 29;
// A year with a leap month has thirteen.
constexpr int kMostMonths = 13;

// With the year in the highest bits, packed dates compare in calendar order. 2024-02-10 gives
// 1036288 + 64 + 10 = 1036362.
int PackSolar(int year, int month, int day) { return year * 512 + month * 32 + day; }

int64_t FirstDayNumber(int index) {
  const int first = solar_1_1[index];
  return SolarToInt(GetBitInt(first, 12, 9), GetBitInt(first, 4, 5), GetBitInt(first, 5, 0));
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leapYear ? 29 : kDays[month - 1];
}

// Bit 12 belongs to the year's first month, index 0, and bit 0 to index 12; a leap month has an
// index of its own.
int MonthLength(int bits, int monthIndex) { return GetBitInt(bits, 1, 12 - monthIndex) == 1 ? kLongMonth : kShortMonth; }

}  // namespace

int GetBitInt(int data, int length, int shift) {
  const unsigned mask = ((1u << length) - 1u) << shift;
  return static_cast<int>(static_cast<unsigned>(data) & mask) >> shift;
}

int64_t SolarToInt(int year, int month, int day) {
  // In 64 bits throughout: 365 times a far year does not fit an int.
  const int64_t m = (static_cast<int64_t>(month) + 9) % 12;
  // Years are counted from March, so January and February (m 10 and 11) belong to the year before
  // and a leap day comes last. 2024-02-29 gives 739250 and 2024-03-01 gives 739251.
  const int64_t y = static_cast<int64_t>(year) - m / 10;
  return 365 * y + y / 4 - y / 100 + y / 400 + (306 * m + 5) / 10 + (static_cast<int64_t>(day) - 1);
}

Solar SolarFromInt(int64_t g) {
  int64_t y = (10000 * g + 14780) / 3652425;
  int64_t r = g - (365 * y + y / 4 - y / 100 + y / 400);
  // The estimate of y can be one too high. For 739250 it is 2024 with r = -1; stepping back gives
  // 2023 and r = 365, hence mi = 11 and 29 February 2024.
  if (r < 0) {
    --y;
    r = g - (365 * y + y / 4 - y / 100 + y / 400);
  }
  const int64_t mi = (100 * r + 52) / 3060;
  Solar solar;
  solar.solarMonth = static_cast<int>((mi + 2) % 12 + 1);
  solar.solarYear = static_cast<int>(y + (mi + 2) / 12);
  solar.solarDay = static_cast<int>(r - (306 * mi + 5) / 10 + 1);
  return solar;
}

Solar LunarToSolar(Lunar lunar) {
  if (lunar.lunarYear < kFirstLunarYear || lunar.lunarYear > kLastLunarYear || lunar.lunarMonth < 1 ||
      lunar.lunarMonth > 12 || lunar.lunarDay < 1 || lunar.lunarDay > kLongMonth)
    return Solar{};
  const int i = lunar.lunarYear - kLunarBaseYear;
  const int bits = lunar_month_days[i];
  const int leap = GetBitInt(bits, 4, 13);
  // Plain offsets from the year's first day: a leap flag means the year's own leap month whatever
  // the month says, and day 30 of a 29-day month is the day after its 29th.
  int n = 0;
  // n is the number of months before the wanted one. With leap month 4, month 4 has n = 3, leap
  // month 4 has n = 4 and month 5 has n = 5.
  if (lunar.isLeap)
    n = leap;
  else if (leap == 0 || lunar.lunarMonth <= leap)
    n = lunar.lunarMonth - 1;
  else
    n = lunar.lunarMonth;
  int64_t offset = lunar.lunarDay;
  for (int k = 0; k < n; ++k) offset += MonthLength(bits, k);
  return SolarFromInt(FirstDayNumber(i) + offset - 1);
}

Lunar SolarToLunar(Solar solar) {
  if (solar.solarYear < kFirstLunarYear || solar.solarYear > kLastLunarYear || solar.solarMonth < 1 ||
      solar.solarMonth > 12 || solar.solarDay < 1 || solar.solarDay > DaysInMonth(solar.solarYear, solar.solarMonth))
    return Lunar{};
  const int packed = PackSolar(solar.solarYear, solar.solarMonth, solar.solarDay);
  const int i = solar_1_1[solar.solarYear - kLunarBaseYear] <= packed ? solar.solarYear - kLunarBaseYear
                                                                       : solar.solarYear - kLunarBaseYear - 1;
  // Before the first lunar new year of the tables: element 0 describes no year.
  if (i < 1) return Lunar{};
  int64_t offset = SolarToInt(solar.solarYear, solar.solarMonth, solar.solarDay) - FirstDayNumber(i) + 1;
  const int bits = lunar_month_days[i];
  int k = 1;
  for (;; ++k) {
    const int length = MonthLength(bits, k - 1);
    // Stopping at the thirteenth month keeps MonthLength from being asked for index 13, whose
    // shift would be negative.
    if (offset <= length || k == kMostMonths) break;
    offset -= length;
  }
  const int leap = GetBitInt(bits, 4, 13);
  Lunar lunar;
  // With leap = 4, k = 4 is month 4, k = 5 is leap month 4 and k = 6 is month 5.
  lunar.isLeap = leap != 0 && k == leap + 1;
  lunar.lunarMonth = leap != 0 && k > leap ? k - 1 : k;
  lunar.lunarDay = static_cast<int>(offset);
  lunar.lunarYear = i + kLunarBaseYear;
  return lunar;
}

}  // namespace Calendar
