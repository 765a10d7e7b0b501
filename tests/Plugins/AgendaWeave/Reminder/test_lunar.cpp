// Gregorian and lunar dates both ways over the whole range of the tables, against ICU's Chinese
// calendar, the tables' own agreement, the offsets of days a month lacks, and what happens outside
// the tables.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Lunar.h"
#include "tests/Plugins/AgendaWeave/support/PythonOracle.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::Lunar;
using Calendar::LunarToSolar;
using Calendar::Solar;
using Calendar::SolarFromInt;
using Calendar::SolarToInt;
using Calendar::SolarToLunar;
namespace data = Calendar::Lunar_Data;

const int64_t kFirstDay = SolarToInt(1888, 2, 12);
const int64_t kLastDay = SolarToInt(2111, 12, 31);

std::string Text(const Solar& s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", s.solarYear, s.solarMonth, s.solarDay);
  return buffer;
}

std::string Text(const Lunar& l) {
  return std::to_string(l.lunarYear) + " " + std::to_string(l.lunarMonth) + " " + std::to_string(l.isLeap ? 1 : 0) +
         " " + std::to_string(l.lunarDay);
}

TEST(LunarDayNumbers, KnownDaysAndLeapDay) {
  EXPECT_EQ(SolarToInt(2000, 1, 1), 730425);
  EXPECT_EQ(SolarToInt(1970, 1, 1), 719468);
  EXPECT_EQ(SolarToInt(0, 3, 1), 0);
  for (const auto& [year, month, day] : std::vector<std::tuple<int, int, int>>{{2000, 1, 1}, {1970, 1, 1}, {0, 3, 1}}) {
    const Solar back = SolarFromInt(SolarToInt(year, month, day));
    EXPECT_EQ(Text(back), Text(Solar{day, month, year}));
  }
  EXPECT_EQ(SolarToInt(2024, 3, 1) - SolarToInt(2024, 2, 29), 1);
  EXPECT_EQ(SolarToInt(2023, 3, 1) - SolarToInt(2023, 2, 28), 1);
  // Far years count in 64 bits: 400 years are 146,097 days wherever they lie.
  for (const int year : {2000, 6000000, 2147483000}) {
    EXPECT_EQ(SolarToInt(year + 400, 3, 1) - SolarToInt(year, 3, 1), 146097) << year;
    EXPECT_EQ(Text(SolarFromInt(SolarToInt(year, 12, 31))), Text(Solar{31, 12, year})) << year;
  }
  EXPECT_EQ(SolarToInt(6000000, 3, 1), 6000000LL * 365 + 6000000 / 4 - 6000000 / 100 + 6000000 / 400);
}

// Each year's month lengths fill the gap to the next lunar new year; leap months lie in 2..11.
TEST(LunarTables, AgreeWithEachOther) {
  for (int i = 1; i < data::kLunarTableSize - 1; ++i) {
    const int bits = data::lunar_month_days[i];
    const int leap = Calendar::GetBitInt(bits, 4, 13);
    int days = 0;
    for (int k = 0; k < (leap ? 13 : 12); ++k) days += Calendar::GetBitInt(bits, 1, 12 - k) ? 30 : 29;
    auto dayOf = [](int packed) {
      return SolarToInt(Calendar::GetBitInt(packed, 12, 9), Calendar::GetBitInt(packed, 4, 5),
                        Calendar::GetBitInt(packed, 5, 0));
    };
    EXPECT_EQ(days, dayOf(data::solar_1_1[i + 1]) - dayOf(data::solar_1_1[i])) << "lunar year " << 1887 + i;
    EXPECT_TRUE(leap == 0 || (leap >= 2 && leap <= 11)) << "lunar year " << 1887 + i;
    EXPECT_EQ(bits >> 17, 0);
    if (!leap) {
      EXPECT_EQ(bits & 1, 0);
    }
  }
}

TEST(LunarConversion, EveryDayThereAndBack) {
  int failures = 0;
  for (int64_t g = kFirstDay; g <= kLastDay && failures < 10; ++g) {
    const Solar solar = SolarFromInt(g);
    const Lunar lunar = SolarToLunar(solar);
    const Solar back = LunarToSolar(lunar);
    if (Text(back) != Text(solar) || lunar.lunarDay < 1 || lunar.lunarDay > 30) {
      ADD_FAILURE() << Text(solar) << " -> " << Text(lunar) << " -> " << Text(back);
      ++failures;
    }
  }
}

TEST(LunarConversion, WorkedDatesNewYearsAndLeapMonths) {
  struct Case {
    Solar solar;
    Lunar lunar;
  };
  const std::vector<Case> cases = {
      {{10, 2, 2024}, {false, 1, 1, 2024}},  {{9, 2, 2024}, {false, 30, 12, 2023}},
      {{22, 3, 2023}, {true, 1, 2, 2023}},   {{19, 4, 2023}, {true, 29, 2, 2023}},
      {{20, 4, 2023}, {false, 1, 3, 2023}},  {{23, 5, 2020}, {true, 1, 4, 2020}},
      {{21, 6, 2020}, {false, 1, 5, 2020}},  {{12, 2, 1888}, {false, 1, 1, 1888}},
      {{31, 12, 2111}, {false, 1, 12, 2111}}, {{21, 2, 2023}, {false, 2, 2, 2023}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(SolarToLunar(c.solar)), Text(c.lunar)) << Text(c.solar);
    EXPECT_EQ(Text(LunarToSolar(c.lunar)), Text(c.solar)) << Text(c.lunar);
  }
  EXPECT_EQ(Text(SolarToLunar({20, 2, 2023})), Text(Lunar{false, 1, 2, 2023}));
}

// The lunar date as offsets from ICU's month starts: the first day of the month the date names
// (counting the year's months as ICU has them: a leap flag means the year's leap month, or the
// first month in a year without one) plus day - 1 days, so a 30th that its month lacks is the day
// after the month's end.
const char* const kOffsetOracle = R"PY(
import sys, icu
F = icu.UCalendarDateFields
zone = icu.TimeZone.createTimeZone("Asia/Shanghai")
cal = icu.Calendar.createInstance(zone, icu.Locale("zh_CN@calendar=chinese"))
greg = icu.GregorianCalendar(zone)
for line in sys.stdin:
    y, m, leap, d = map(int, line.split())
    cal.clear()
    cal.set(F.EXTENDED_YEAR, y + 2637); cal.set(F.MONTH, 0); cal.set(22, 0); cal.set(F.DATE, 1)
    cal.set(F.HOUR_OF_DAY, 12)
    months = []  # (month, leap, first day) in the year's order
    while cal.get(F.EXTENDED_YEAR) - 2637 == y and len(months) < 13:
        months.append((cal.get(F.MONTH) + 1, cal.get(22), cal.getTime()))
        cal.add(F.MONTH, 1)
    leaps = [i for i, month in enumerate(months) if month[1]]
    if leap:
        n = leaps[0] if leaps else 0
    else:
        n = next(i for i, month in enumerate(months) if month[:2] == (m, 0))
    greg.setTime(months[n][2])
    greg.add(F.DATE, d - 1)
    print("%04d-%02d-%02d" % (greg.get(F.YEAR), greg.get(F.MONTH) + 1, greg.get(F.DATE)))
)PY";

std::string OracleLine(const Lunar& l) {
  return std::to_string(l.lunarYear) + " " + std::to_string(l.lunarMonth) + " " + (l.isLeap ? "1" : "0") + " " +
         std::to_string(l.lunarDay) + "\n";
}

// Days 29 and 30 of every month of ten lunar years, the leap months among them, against the offsets
// from ICU's month starts (the tables and ICU start every month of these years on the same day).
TEST(LunarConversion, DaysTwentyNineAndThirtyOverTenYearsAreOffsetsFromTheMonthStart) {
  std::string python;
  REQUIRE_PYTHON_MODULE(python, "icu");
  std::vector<Lunar> dates;
  for (int year = 2031; year <= 2040; ++year) {
    const int leap = Calendar::GetBitInt(data::lunar_month_days[year - data::kLunarBaseYear], 4, 13);
    for (int month = 1; month <= 12; ++month)
      for (const bool isLeap : {false, true}) {
        if (isLeap && month != leap) continue;
        for (const int day : {29, 30}) dates.push_back(Lunar{isLeap, day, month, year});
      }
  }
  std::string input;
  for (const Lunar& l : dates) input += OracleLine(l);
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({python, "-c", kOffsetOracle}, &out, input), 0) << out;
  std::istringstream lines(out);
  int shortMonths = 0;
  for (const Lunar& l : dates) {
    std::string icu;
    ASSERT_TRUE(std::getline(lines, icu)) << out;
    const Solar solar = LunarToSolar(l);
    EXPECT_EQ(Text(solar), icu) << Text(l);
    // A 30th that its month lacks reads back as the first of the next month.
    const Lunar back = SolarToLunar(solar);
    if (l.lunarDay == 30 && back.lunarDay == 1) {
      ++shortMonths;
    } else {
      EXPECT_EQ(Text(back), Text(l));
    }
  }
  EXPECT_GT(shortMonths, 40) << "ten years hold about 60 months of 29 days";
}

// Leap flags and month ends the tables may not hold, against the same offsets; where the tables
// place a leap month unlike ICU, the departure is named.
TEST(LunarConversion, LeapFlagsAndMonthEndsAreOffsetsFromTheMonthStart) {
  std::string python;
  REQUIRE_PYTHON_MODULE(python, "icu");
  struct Case {
    const char* name;
    Lunar lunar;
    bool same;  // false: a departure of the tables from ICU, named
  };
  const std::vector<Case> cases = {
      {"the leap second month of 2023", {true, 1, 2, 2023}, true},
      {"a leap flag on 2023's ninth month: its leap second month", {true, 1, 9, 2023}, true},
      {"a leap flag on 2023's first month: its leap second month", {true, 1, 1, 2023}, true},
      {"a leap flag in 2024, which has no leap month: its first month", {true, 5, 1, 2024}, true},
      {"the 30th of 2023's first month (29 days)", {false, 30, 1, 2023}, true},
      {"the 29th of 2023's first month", {false, 29, 1, 2023}, true},
      {"the 30th of 2023's second month (30 days)", {false, 30, 2, 2023}, true},
      {"the 30th of 2023's leap second month (29 days)", {true, 30, 2, 2023}, true},
      {"the 30th of 2023's twelfth month, New Year's Eve", {false, 30, 12, 2023}, true},
      {"the 30th of 2024's twelfth month (29 days)", {false, 30, 12, 2024}, true},
      {"the 30th of 2020's leap fourth month", {true, 30, 4, 2020}, true},
      {"the 30th of 2111's last month, in 2112", {false, 30, 12, 2111}, true},
      {"the leap eleventh month of 2033", {true, 1, 11, 2033}, true},
      {"1987: the tables put the leap month after the sixth", {true, 1, 6, 1987}, false},
      {"1987: a leap flag on the seventh, ICU's leap month", {true, 1, 7, 1987}, false},
  };
  std::string input;
  for (const Case& c : cases) input += OracleLine(c.lunar);
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({python, "-c", kOffsetOracle}, &out, input), 0) << out;
  std::istringstream lines(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string icu;
    ASSERT_TRUE(std::getline(lines, icu)) << out;
    const Solar solar = LunarToSolar(c.lunar);
    ASSERT_NE(solar.solarYear, 0) << "no date came back";
    if (c.same)
      EXPECT_EQ(Text(solar), icu);
    else
      EXPECT_NE(Text(solar), icu) << "now agrees";
  }
  const Solar last29 = LunarToSolar({false, 29, 12, 2111});
  const Solar last30 = LunarToSolar({false, 30, 12, 2111});
  EXPECT_EQ(SolarToInt(last30.solarYear, last30.solarMonth, last30.solarDay) -
                SolarToInt(last29.solarYear, last29.solarMonth, last29.solarDay),
            1);
}

TEST(LunarConversion, OutsideTheTablesGivesYearZero) {
  for (const Lunar& l : std::vector<Lunar>{{false, 1, 1, 1887}, {false, 1, 1, 2112}, {false, 1, 0, 2000},
                                           {false, 1, 13, 2000}, {false, 0, 1, 2000}, {false, 31, 1, 2000},
                                           {false, 1, 1, 0}, {false, 1, 1, -5}})
    EXPECT_EQ(LunarToSolar(l).solarYear, 0) << Text(l);
  for (const Solar& s : std::vector<Solar>{{11, 2, 1888}, {1, 1, 1888}, {1, 1, 2112}, {31, 12, 1700},
                                           {1, 13, 2000}, {0, 1, 2000}, {1, 1, -3}, {31, 6, 2023},
                                           {29, 2, 2023}, {30, 2, 2024}, {32, 1, 2000}, {31, 4, 2000}})
    EXPECT_EQ(SolarToLunar(s).lunarYear, 0) << Text(s);
  EXPECT_EQ(SolarToLunar({29, 2, 2024}).lunarYear, 2024);
  EXPECT_EQ(LunarToSolar({false, 1, 1, 2111}).solarYear, 2111);
  EXPECT_EQ(LunarToSolar({false, 29, 12, 2111}).solarYear, 2112);
}

// ICU's astronomical Chinese calendar, day by day at noon in Asia/Shanghai. The tables bind:
// where they differ from ICU, the differences are these, each reviewed.
const char* const kOracle = R"PY(
import icu, calendar
F = icu.UCalendarDateFields
cal = icu.Calendar.createInstance(icu.TimeZone.createTimeZone("Asia/Shanghai"), icu.Locale("zh_CN@calendar=chinese"))
cal.setTime(calendar.timegm((1888, 2, 12, 4, 0, 0)) * 1.0)
out = []
for i in range(int(input())):
    out.append("%d %d %d %d" % (cal.get(F.EXTENDED_YEAR) - 2637, cal.get(F.MONTH) + 1, cal.get(22), cal.get(F.DATE)))
    cal.add(F.DATE, 1)
print("\n".join(out))
)PY";

// Reviewed: thirteen month starts one day apart (a new moon close to midnight), and four leap
// months placed differently: 1890 (ICU has a leap twelfth month of 1889, which no year of the
// tables has), 1917, 1922 and 1987 (the tables put the leap month one month before ICU's).
const char* const kPinnedDifferences =
    "1890-01-21..1890-04-18 88 days: 1890 1 0 1 / 1889 12 1 1\n"
    "1896-02-13..1896-03-13 30 days: 1896 1 0 1 / 1895 12 0 30\n"
    "1897-07-29..1897-08-27 30 days: 1897 7 0 1 / 1897 6 0 30\n"
    "1917-03-23..1917-05-20 59 days: 1917 2 1 1 / 1917 3 0 1\n"
    "1922-06-25..1922-08-22 59 days: 1922 5 1 1 / 1922 6 0 1\n"
    "1954-02-03..1954-03-04 30 days: 1954 1 0 1 / 1953 12 0 30\n"
    "1955-02-22..1955-03-23 30 days: 1955 2 0 1 / 1955 1 0 30\n"
    "1987-07-26..1987-09-22 59 days: 1987 6 1 1 / 1987 7 0 1\n"
    "1999-01-17..1999-02-15 30 days: 1998 12 0 1 / 1998 11 0 30\n"
    "2012-08-17..2012-09-15 30 days: 2012 7 0 1 / 2012 6 0 30\n"
    "2018-11-07..2018-12-06 30 days: 2018 9 0 30 / 2018 10 0 1\n"
    "2027-02-06..2027-03-07 30 days: 2027 1 0 1 / 2026 12 0 30\n"
    "2030-02-02..2030-03-03 30 days: 2029 12 0 30 / 2030 1 0 1\n"
    "2070-03-12..2070-04-10 30 days: 2070 2 0 1 / 2070 1 0 30\n"
    "2089-09-04..2089-10-03 30 days: 2089 7 0 30 / 2089 8 0 1\n"
    "2097-08-07..2097-09-05 30 days: 2097 6 0 30 / 2097 7 0 1\n"
    "2101-06-26..2101-07-25 30 days: 2101 5 0 30 / 2101 6 0 1\n";

TEST(LunarConversion, AgreesWithIcuChineseCalendar) {
  std::string python;
  REQUIRE_PYTHON_MODULE(python, "icu");
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({python, "-c", kOracle}, &out, std::to_string(kLastDay - kFirstDay + 1) + "\n"), 0)
      << out;
  std::istringstream lines(out);
  // Runs of consecutive days that differ: first day -> last day, count, both answers on the first.
  struct Run {
    std::string last;
    int days = 0;
    std::string ours;
    std::string icu;
  };
  std::map<std::string, Run> runs;
  std::string runStart;
  int64_t previous = -2;
  int64_t g = kFirstDay;
  for (std::string line; std::getline(lines, line); ++g) {
    const Solar solar = SolarFromInt(g);
    if (Text(SolarToLunar(solar)) == line) continue;
    if (g != previous + 1) {
      runStart = Text(solar);
      runs[runStart].ours = Text(SolarToLunar(solar));
      runs[runStart].icu = line;
    }
    Run& run = runs[runStart];
    run.last = Text(solar);
    ++run.days;
    previous = g;
  }
  EXPECT_EQ(g, kLastDay + 1) << "ICU answered " << g - kFirstDay << " days";
  std::ostringstream seen;
  for (const auto& [first, run] : runs)
    seen << first << ".." << run.last << " " << run.days << " days: " << run.ours << " / " << run.icu << "\n";
  EXPECT_EQ(seen.str(), kPinnedDifferences) << "differences from ICU (ours / ICU, year month leap day)";
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
