// The expansions that step by calendar months and years. Dates are built on the local calendar at
// the start's local time of day, so a start on the 15th repeats on the 15th in every zone.
#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstdlib>
#include <exception>

#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "Plugins/AgendaWeave/Reminder/RecurrenceTime.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace RFC2445 {

namespace {

namespace greg = boost::gregorian;

// The one negative ordinal accepted in BYDAY; "-2FR" matches neither branch of ReadByDay and is
// dropped.
constexpr int kLastWeekday = -1;
constexpr int kLastDay = -1;
constexpr int kMonthsPerYear = 12;

// The weekday after the first occurrence of num's decimal text in piece, or -1.
int WeekdayAfterOrdinal(const std::string& piece, int num) {
  // Searching for the number's own text steps over a sign or leading zero: for "+2TU", num is 2,
  // the digits are found at index 1 and "TU" remains to look up.
  const std::string digits = std::to_string(num);
  const std::size_t at = piece.find(digits);
  if (at == std::string::npos) return -1;
  const auto found = WEEKDAYS.find(piece.substr(at + digits.size()));
  return found == WEEKDAYS.end() ? -1 : found->second;
}

int WholeWeekday(const std::string& piece) {
  const auto found = WEEKDAYS.find(piece);
  return found == WEEKDAYS.end() ? -1 : found->second;
}

// BYDAY as one ordinal for a list of weekdays: the last ordinal that came with a known weekday, or 1.
void ReadByDay(const std::string& value, std::vector<int>& days, int& n) {
  n = 1;
  if (value.find(',') == std::string::npos) {
    const int num = std::atoi(value.c_str());
    // Text without a leading number, such as "TU", makes atoi return 0 and goes to the
    // whole-weekday branch, which leaves n at 1. "2TU" gives day 2 with n = 2.
    if (num > 0 || num == kLastWeekday) {
      const int day = WeekdayAfterOrdinal(value, num);
      if (day >= 0) {
        days.push_back(day);
        n = num;
      }
    } else if (WholeWeekday(value) >= 0) {
      days.push_back(WholeWeekday(value));
    }
    return;
  }
  std::vector<std::string> pieces;
  SystemTool::CommonTool::Split(value, ",", pieces);
  for (const std::string& piece : pieces) {
    const int num = std::atoi(piece.c_str());
    if (num > 0 || num == kLastWeekday) {
      const int day = WeekdayAfterOrdinal(piece, num);
      if (day >= 0) {
        days.push_back(day);
        n = num;
      }
    } else if (WholeWeekday(piece) >= 0) {
      days.push_back(WholeWeekday(piece));
    }
  }
}

void ReadByMonthDay(const std::string& value, std::vector<int>& days) {
  std::vector<std::string> pieces;
  if (value.find(',') != std::string::npos)
    SystemTool::CommonTool::Split(value, ",", pieces);
  else
    pieces.push_back(value);
  for (const std::string& piece : pieces) {
    const int num = std::atoi(piece.c_str());
    // Zero, text and days outside the range are dropped one by one, so the list can end up empty;
    // RuleMonthly then returns just the start.
    if (num == kLastDay || (num >= 1 && num <= 31)) days.push_back(num);
  }
}

// The month that lies monthsAfter months after (year, month): the date library refuses years
// outside its range by throwing.
greg::date FirstOfMonth(int year, int month, int64_t monthsAfter) {
  // Counts months from year 0 so that year carries need no loop. November 2024 plus 3 is 24288 +
  // 10 + 3 = 24301, which divides into year 2025, remainder 1: February 2025.
  const int64_t index = static_cast<int64_t>(year) * kMonthsPerYear + (month - 1) + monthsAfter;
  int64_t y = index / kMonthsPerYear;
  int64_t m = index % kMonthsPerYear;
  // Division truncates toward zero, so a negative index leaves a negative remainder; this moves it
  // back into 0..11 and borrows a year.
  if (m < 0) {
    m += kMonthsPerYear;
    --y;
  }
  // Must precede the casts below: year 67536 would wrap to 2000 in an unsigned short and pass as
  // valid. The callers catch this exception and end their expansion.
  if (y < 1400 || y > 9999) throw std::out_of_range("Year is out of valid range: 1400..9999");
  return greg::date(static_cast<unsigned short>(y), static_cast<unsigned short>(m + 1), 1);
}

int64_t InstantOf(const greg::date& date, const std::tm& timeOfDay) {
  return Calendar::LocalInstantMs(date.year(), date.month(), date.day(), timeOfDay);
}

}  // namespace

// Walks month by month from the start's month and turns each listed day into a local date, then
// into an instant at the start's time of day. The start is always the first instance and counts
// toward count, even if it does not match the rule itself.
std::vector<EventInstance> Rule::RuleMonthly(int64_t start, int64_t end, int count, int interval, int64_t until) {
  std::vector<EventInstance> out{CreateInstance(start, end)};
  const bool byDay = HasProperty("BYDAY");
  if (!byDay && !HasProperty("BYMONTHDAY")) {
    OLOG_ERROR("event rule error");
    return out;
  }
  const std::tm local = Calendar::LocalFields(start);
  int64_t limit = until;
  // Without UNTIL the expansion ends two years after the start, also when COUNT asks for more. A
  // monthly rule on the 15th, starting 15 January 2025, gives 25 instances, because one exactly at
  // the limit is kept.
  if (limit == 0) {
    std::tm later = local;
    later.tm_year += 2;
    later.tm_isdst = -1;
    limit = Calendar::LocalInstantMs(later.tm_year + 1900, later.tm_mon + 1, later.tm_mday, later);
  }
  std::vector<int> days;
  int n = 1;
  // BYDAY wins when both properties are present; BYMONTHDAY is then ignored.
  const std::string value = byDay ? Property("BYDAY") : Property("BYMONTHDAY");
  if (byDay)
    ReadByDay(value, days, n);
  else
    ReadByMonthDay(value, days);
  if (days.empty()) {
    OLOG_ERROR("property error [%s]", value);
    return out;
  }
  if (count <= 1) return out;

  const int64_t duration = end - start;
  int produced = 1;
  // The try surrounds the whole loop, so a step beyond the date library's years ends the expansion
  // but keeps the instances gathered so far.
  try {
    for (int64_t j = 0; j < count; ++j) {
      // j is 64-bit, so the product with a large INTERVAL does not overflow before FirstOfMonth
      // checks the year.
      const greg::date first = FirstOfMonth(local.tm_year + 1900, local.tm_mon + 1, j * interval);
      const greg::date last = first.end_of_month();
      for (int d : days) {
        greg::date candidate = first;
        if (!byDay) {
          // A lone BYMONTHDAY=31 gives nothing in April: the day is not pulled back to the 30th,
          // unlike in RuleYearly. Only -1 follows the length of the month.
          if (d == kLastDay)
            candidate = last;
          else if (d > last.day())
            break;
          else
            candidate = greg::date(first.year(), first.month(), static_cast<unsigned short>(d));
        } else if (n == kLastWeekday) {
          // Steps back from the month's last day to the wanted weekday. April 2025 ends on a
          // Wednesday (3); for Friday (5), (3 - 5 + 7) % 7 = 5 days back is the 25th.
          const int wl = last.day_of_week().as_number();
          candidate = last - greg::days((wl - d + 7) % 7);
        } else {
          const int w1 = first.day_of_week().as_number();
          // A weekday on or after that of the 1st already has its first occurrence in the opening
          // seven days, hence one week less. April 2025 opens on a Tuesday (2): the second Tuesday
          // is 1 * 7 + 0 days on, the 8th; the second Monday is 2 * 7 - 1 days on, the 14th.
          candidate = first + greg::days((static_cast<int64_t>(n) - (d >= w1 ? 1 : 0)) * 7 + (d - w1));
          // A fifth weekday that the month lacks spills into the next one: a fifth Friday of April
          // 2025 would be 2 May. The break leaves just the weekday loop, so later months are still
          // tried.
          if (candidate.month() != first.month() || candidate.year() != first.year()) break;
        }
        const int64_t at = InstantOf(candidate, local);
        if (at > limit) return out;
        // The start is already in the list and in produced, so adding it here would duplicate it.
        if (at == start) continue;
        out.push_back(CreateInstance(at, at + duration));
        if (++produced >= count) return out;
      }
    }
  } catch (const std::exception& error) {
    OLOG_ERROR("month step out of range [%1%]", error.what());
  }
  return out;
}

// Each year is computed from the start rather than from the previous instance, so a shortened day
// does not carry over. Without UNTIL the fixed kYearlyLimit applies. No BY property is read here.
std::vector<EventInstance> Rule::RuleYearly(int64_t start, int64_t end, int count, int interval, int64_t until) {
  const int64_t limit = until != 0 ? until : kYearlyLimit;
  std::vector<EventInstance> out{CreateInstance(start, end)};
  const std::tm local = Calendar::LocalFields(start);
  const int64_t duration = end - start;
  try {
    for (int64_t k = 1; k < count; ++k) {
      // Only a day the target month lacks moves (29 February to 28 February).
      const greg::date first = FirstOfMonth(local.tm_year + 1900, local.tm_mon + 1, k * interval * kMonthsPerYear);
      // A start on 29 February 2024 gives 28 February in 2025 to 2027 and the 29th again in 2028,
      // because tm_mday itself stays unchanged.
      const int day = std::min<int>(local.tm_mday, first.end_of_month().day());
      const int64_t at = Calendar::LocalInstantMs(first.year(), first.month(), day, local);
      if (limit > 0 && at > limit) break;
      if (at == start) continue;
      out.push_back(CreateInstance(at, at + duration));
    }
  } catch (const std::exception& error) {
    OLOG_ERROR("year step out of range [%1%]", error.what());
  }
  return out;
}

// Converts the start to a lunar date once, then converts that same lunar day and month back to a
// solar date for each later lunar year. The solar date therefore moves from year to year while the
// local time of day stays.
std::vector<EventInstance> Rule::RuleLunarYearly(int64_t start, int64_t end, int count, int interval,
                                                 int64_t until) {
  const int64_t limit = until != 0 ? until : kYearlyLimit;
  const std::tm local = Calendar::LocalFields(start);
  // The braces fill Solar in its field order: day, month, year.
  const Calendar::Lunar lunar = Calendar::SolarToLunar({local.tm_mday, local.tm_mon + 1, local.tm_year + 1900});
  std::vector<EventInstance> out{CreateInstance(start, end)};
  if (lunar.lunarYear == 0) {
    OLOG_ERROR("lunar date out of range [%1%]", start);
    return out;
  }
  const int64_t duration = end - start;
  for (int64_t k = 1; k < count; ++k) {
    const int64_t year = lunar.lunarYear + k * interval;
    // Tested while year is still 64-bit, before the cast to int below. Without UNTIL, kYearlyLimit
    // ends the loop before the tables run out in 2111.
    if (year < Calendar::Lunar_Data::kFirstLunarYear || year > Calendar::Lunar_Data::kLastLunarYear) {
      OLOG_WARN("lunar year out of range [%1%]", year);
      break;
    }
    // A start in a leap month repeats in the ordinary month of that number.
    Calendar::Lunar next;
    next.isLeap = false;
    // Day 30 in a year whose month has 29 days lands on the first day of the following month. The
    // next year starts from day 30 again.
    next.lunarDay = lunar.lunarDay;
    next.lunarMonth = lunar.lunarMonth;
    next.lunarYear = static_cast<int>(year);
    const Calendar::Solar solar = Calendar::LunarToSolar(next);
    if (solar.solarYear == 0) break;
    const int64_t at = Calendar::LocalInstantMs(solar.solarYear, solar.solarMonth, solar.solarDay, local);
    if (limit > 0 && at > limit) break;
    out.push_back(CreateInstance(at, at + duration));
  }
  return out;
}

}  // namespace RFC2445
