// The rule engine: the edge cases of each frequency as one table at UTC+8, the records it logs,
// its bounds, and one table of rules asked of dateutil and libical in three zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/Plugins/AgendaWeave/support/PythonOracle.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::Expand;
using calendartest::LocalMs;
using calendartest::LocalText;
using Strings = std::vector<std::string>;

// An hour in milliseconds, the unit of the engine's instants. The tests give events this length,
// so a wrong end shows up as a difference other than 3600000.
constexpr int64_t kHour = 3600000;

// Turns each begin into local text to the minute. Order and repeats are kept as the engine
// produced them, because the expected lists depend on both; seconds don't show in the text.
Strings LocalBegins(const std::vector<RFC2445::EventInstance>& instances) {
  Strings out;
  for (const auto& instance : instances) out.push_back(LocalText(instance.begin));
  return out;
}

// Puts the log and the zone in a known state before each test. LocalMs and LocalText work in the
// zone set last, and other tests in this program choose New York or UTC.
class RuleEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    calendartest::OpenLog();
    calendartest::SetZone("Asia/Shanghai");
  }
};

// One row of the table: a rule, its start and the begins it must give. An empty list means that
// not even the start survives, while a list with the start alone means the rule added nothing to
// it.
struct EdgeCase {
  const char* rule;
  const char* start;  // local, YYYYMMDDTHHMMSS
  // Handed to Expand as its last argument. When set, yearly repeats follow the lunar date of the
  // start: 10 February 2024 is followed by 29 January 2025.
  bool lunar;
  // Not always ascending, and repeats stay in. BYDAY=FR,MO puts 26 January before 22 January, and
  // INTERVAL=0 gives 17 January twice because the same week is walked again.
  Strings begins;     // local, in the order produced
};

// At UTC+8; Monday 15 January 2024 unless said otherwise.
TEST_F(RuleEngine, EdgeCasesOfEveryFrequency) {
  // The start comes first and uses up one of COUNT even when it doesn't match BYDAY. For
  // BYDAY=FR,MO from Wednesday 17 January, Monday the 15th lies before the start and is dropped,
  // so the 19th, 26th and 22nd follow. With UNTIL on the 24th, the 26th ends the expansion before
  // the 22nd is reached. Monthly rules differ: a day before the start is kept, as 5 January is for
  // a start on the 20th. A month without the wanted day still uses up COUNT: BYMONTHDAY=31;COUNT=4
  // spans January to April and gives two dates.
  const std::vector<EdgeCase> cases = {
      {"FREQ=DAILY;COUNT=3", "20240115T090000", false, {"2024-01-15 09:00", "2024-01-16 09:00", "2024-01-17 09:00"}},
      {"FREQ=DAILY;INTERVAL=2;COUNT=3", "20240115T090000", false,
       {"2024-01-15 09:00", "2024-01-17 09:00", "2024-01-19 09:00"}},
      {"FREQ=DAILY;UNTIL=20240101T000000Z", "20240115T090000", false, {}},
      {"FREQ=DAILY;COUNT=0", "20240115T090000", false, {}},
      {"freq=daily;count=2", "20240115T090000", false, {"2024-01-15 09:00", "2024-01-16 09:00"}},
      {"INTERVAL=2", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ = DAILY;COUNT=2", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ=HOURLY;COUNT=3", "20240115T090000", false, {}},
      {"FREQ=WEEKLY", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", "20240115T090000", false,
       {"2024-01-15 09:00", "2024-01-17 09:00", "2024-01-22 09:00"}},
      // From a Wednesday, in list order within each Sunday week.
      {"FREQ=WEEKLY;BYDAY=FR,MO;COUNT=4", "20240117T100000", false,
       {"2024-01-17 10:00", "2024-01-19 10:00", "2024-01-26 10:00", "2024-01-22 10:00"}},
      {"FREQ=WEEKLY;BYDAY=FR,MO;COUNT=4;UNTIL=20240124T000000Z", "20240117T100000", false,
       {"2024-01-17 10:00", "2024-01-19 10:00"}},
      {"FREQ=WEEKLY;BYDAY=MO;COUNT=1", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ=WEEKLY;BYDAY=2MO;COUNT=3", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ=WEEKLY;BYDAY=MO;INTERVAL=-1;COUNT=3", "20240115T090000", false, {"2024-01-15 09:00"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=0;COUNT=3", "20240115T090000", false,
       {"2024-01-15 09:00", "2024-01-17 09:00", "2024-01-17 09:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=15;COUNT=3", "20240115T100000", false,
       {"2024-01-15 10:00", "2024-02-15 10:00", "2024-03-15 10:00"}},
      // 07:00 at UTC+8 is the 14th in UTC: the days count on the local calendar.
      {"FREQ=MONTHLY;BYMONTHDAY=15;COUNT=3", "20240115T070000", false,
       {"2024-01-15 07:00", "2024-02-15 07:00", "2024-03-15 07:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=31;COUNT=4", "20240131T100000", false, {"2024-01-31 10:00", "2024-03-31 10:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3", "20240131T100000", false,
       {"2024-01-31 10:00", "2024-02-29 10:00", "2024-03-31 10:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=5;COUNT=3", "20240120T100000", false,
       {"2024-01-20 10:00", "2024-01-05 10:00", "2024-02-05 10:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=0,32,15;COUNT=2", "20240110T100000", false,
       {"2024-01-10 10:00", "2024-01-15 10:00"}},
      {"FREQ=MONTHLY;BYDAY=2TU;COUNT=3", "20240109T100000", false,
       {"2024-01-09 10:00", "2024-02-13 10:00", "2024-03-12 10:00"}},
      {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=3", "20240126T100000", false,
       {"2024-01-26 10:00", "2024-02-23 10:00", "2024-03-29 10:00"}},
      {"FREQ=MONTHLY;BYDAY=+1MO;COUNT=2", "20240101T100000", false, {"2024-01-01 10:00", "2024-02-05 10:00"}},
      {"FREQ=MONTHLY;BYDAY=MO;COUNT=3", "20240101T100000", false,
       {"2024-01-01 10:00", "2024-02-05 10:00", "2024-03-04 10:00"}},
      {"FREQ=MONTHLY;BYDAY=1MO,1FR;COUNT=4", "20240101T100000", false,
       {"2024-01-01 10:00", "2024-01-05 10:00", "2024-02-05 10:00", "2024-02-02 10:00"}},
      {"FREQ=MONTHLY;BYDAY=5SA;COUNT=4", "20240330T100000", false, {"2024-03-30 10:00", "2024-06-29 10:00"}},
      {"FREQ=MONTHLY;BYDAY=6MO;COUNT=3", "20240101T100000", false, {"2024-01-01 10:00"}},
      {"FREQ=MONTHLY", "20240115T100000", false, {"2024-01-15 10:00"}},
      {"FREQ=MONTHLY;BYDAY=XX", "20240115T100000", false, {"2024-01-15 10:00"}},
      {"FREQ=MONTHLY;BYMONTHDAY=15;COUNT=1", "20240115T100000", false, {"2024-01-15 10:00"}},
      {"FREQ=YEARLY;COUNT=5", "20240229T100000", false,
       {"2024-02-29 10:00", "2025-02-28 10:00", "2026-02-28 10:00", "2027-02-28 10:00", "2028-02-29 10:00"}},
      // 28 February stays 28 February in a leap year.
      {"FREQ=YEARLY;COUNT=2", "20230228T100000", false, {"2023-02-28 10:00", "2024-02-28 10:00"}},
      {"FREQ=YEARLY;COUNT=3", "20240210T090000", true, {"2024-02-10 09:00", "2025-01-29 09:00", "2026-02-17 09:00"}},
      // A start in leap month 2 of 2023 repeats in the ordinary month 2.
      {"FREQ=YEARLY;COUNT=2", "20230322T090000", true, {"2023-03-22 09:00", "2024-03-10 09:00"}},
      {"FREQ=YEARLY;INTERVAL=2;COUNT=3", "20240210T090000", true,
       {"2024-02-10 09:00", "2026-02-17 09:00", "2028-01-26 09:00"}},
      // Lunar 2023-12-30, New Year's Eve: a twelfth month of 29 days gives the day after its 29th,
      // and the years after it still come.
      {"FREQ=YEARLY;COUNT=6", "20240209T200000", true,
       {"2024-02-09 20:00", "2025-01-29 20:00", "2026-02-17 20:00", "2027-02-06 20:00", "2028-01-26 20:00",
        "2029-02-13 20:00"}},
      // The lunar flag matters for YEARLY only.
      {"FREQ=DAILY;COUNT=2", "20240210T090000", true, {"2024-02-10 09:00", "2024-02-11 09:00"}},
      // Tables end with lunar year 2111; before 1888 nothing converts.
      {"FREQ=YEARLY;UNTIL=21500101T000000Z", "21100301T090000", true, {"2110-03-01 09:00", "2111-02-18 09:00"}},
      {"FREQ=YEARLY;COUNT=3", "18800301T090000", true, {"1880-03-01 09:00"}},
  };
  for (const EdgeCase& c : cases) {
    // Names the row in a failure message, since all rows share the assertions below.
    SCOPED_TRACE(std::string(c.rule) + " from " + c.start + (c.lunar ? " lunar" : ""));
    // Read in the zone that SetUp chose, so 09:00 here is 01:00 UTC.
    const int64_t start = LocalMs(c.start);
    const auto instances = Expand(c.rule, start, start + kHour, c.lunar);
    // Compares the whole list, so a missing, additional or reordered begin fails. Sorting first
    // would hide the list order that the weekly rows pin down.
    EXPECT_EQ(LocalBegins(instances), c.begins);
    // Repeats keep the length of the first event. For rows that expect no instances this loop
    // checks nothing, and the comparison above does the work.
    for (const auto& instance : instances) EXPECT_EQ(instance.end - instance.begin, kHour);
  }
}

// Start and end are the same instant here, as only the number of instances and the log text
// matter. Each ExpectLogged follows the expansion that should have written its message.
TEST_F(RuleEngine, ErrorsAreLoggedAndLeaveTheFirstOccurrence) {
  const int64_t start = LocalMs("20240115T100000");
  // Without BYDAY a weekly rule has no day to repeat on; the brackets in the message are empty
  // because there is no value to quote. A monthly rule with neither BYDAY nor BYMONTHDAY reports a
  // different message.
  EXPECT_EQ(Expand("FREQ=WEEKLY", start, start).size(), 1u);
  calendartest::ExpectLogged("property error []");
  EXPECT_EQ(Expand("FREQ=MONTHLY", start, start).size(), 1u);
  calendartest::ExpectLogged("event rule error");
  EXPECT_EQ(Expand("FREQ=MONTHLY;BYDAY=XX", start, start).size(), 1u);
  calendartest::ExpectLogged("property error [XX]");
  // Day 40 is the sole entry, so nothing is left to repeat. In the table above, BYMONTHDAY=0,32,15
  // still repeats on the 15th.
  EXPECT_EQ(Expand("FREQ=MONTHLY;BYMONTHDAY=40", start, start).size(), 1u);
  calendartest::ExpectLogged("property error [40]");
  // A negative interval would walk the weeks backwards, so the expansion stops at the start
  // although COUNT asks for three.
  EXPECT_EQ(Expand("FREQ=WEEKLY;BYDAY=MO;INTERVAL=-1;COUNT=3", start, start).size(), 1u);
  calendartest::ExpectLogged("week out of range");
  // An unreadable UNTIL does not stop the rule: COUNT still yields four. The message shows the
  // value in capitals, in keeping with rules being accepted in lower case.
  EXPECT_EQ(Expand("FREQ=DAILY;COUNT=4;UNTIL=tomorrow", start, start).size(), 4u);
  calendartest::ExpectLogged("until format error [TOMORROW]");
}

// The begins fall on midnight UTC of the 29th, 30th, 31st and so on. UNTIL=20240131 therefore
// gives three, and one second before that midnight gives two. The form without Z is read as UTC
// too: as local time it would mean 16:00 UTC on the 30th and give two. COUNT=9 is high enough
// never to be the limit.
TEST_F(RuleEngine, UntilIsUtcAndInclusive) {
  // 2024-01-29 08:00 at UTC+8 is midnight UTC.
  const int64_t start = LocalMs("20240129T080000");
  // Pins the start to midnight UTC, on which all the counts below rest. With another zone they
  // would fail for a reason that has nothing to do with UNTIL.
  ASSERT_EQ(start, 1706486400000);
  for (const auto& [until, expected] : std::vector<std::pair<std::string, std::size_t>>{
           {"20240131", 3}, {"20240131T000000Z", 3}, {"20240131T000000", 3}, {"20240130T235959Z", 2},
           {"20240131T120000", 3}, {"20240201T000000Z", 4}})
    EXPECT_EQ(Expand("FREQ=DAILY;COUNT=9;UNTIL=" + until, start, start).size(), expected) << until;
  // The last begin with the date-only form is the instant 2024-01-31T00:00:00Z itself.
  EXPECT_EQ(Expand("FREQ=DAILY;UNTIL=20240131", start, start).back().begin, 1706659200000);
}

// Shows which limit wins when a rule has no end of its own, or one that lies very far off.
TEST_F(RuleEngine, DefaultCapsAndTheCountBound) {
  const int64_t start = LocalMs("20240115T090000");
  EXPECT_EQ(Expand("FREQ=DAILY", start, start).size(), 730u);
  // Weekly rules without COUNT stop after 106 weeks. The next check shows that an UNTIL almost
  // five years ahead does not lift this cap.
  EXPECT_EQ(Expand("FREQ=WEEKLY;BYDAY=MO", start, start).size(), 106u);
  EXPECT_EQ(Expand("FREQ=WEEKLY;BYDAY=MO;UNTIL=20290101T000000Z", start, start).size(), 106u);
  // Monthly without UNTIL: nothing after the start two years on (that day itself included).
  const auto monthly = Expand("FREQ=MONTHLY;BYMONTHDAY=15", LocalMs("20240115T100000"), 0);
  // January 2024 to January 2026 is 24 monthly steps plus the start, because the day exactly two
  // years on still counts.
  EXPECT_EQ(monthly.size(), 25u);
  EXPECT_EQ(LocalText(monthly.back().begin), "2026-01-15 10:00");
  // Yearly: 200 occurrences or none after 2099-12-31T16:00:00Z, whichever comes first.
  EXPECT_EQ(Expand("FREQ=YEARLY", LocalMs("20240615T100000"), 0).size(), 76u);
  // From 1850 the 200 occurrences run out in 2049, before the end date is reached. From 2024 the
  // end date comes first: 2024 to 2099 makes 76.
  EXPECT_EQ(Expand("FREQ=YEARLY", LocalMs("18500615T100000"), 0).size(), 200u);
  // 23:59:59 at UTC+8 is 15:59:59 UTC, one second before the bound, so the occurrence in 2099 is
  // still included.
  const auto lastYear = Expand("FREQ=YEARLY", LocalMs("20241231T235959"), 0);
  EXPECT_EQ(LocalText(lastYear.back().begin), "2099-12-31 23:59");
  // A huge COUNT is cut to the bound, with a warning.
  EXPECT_EQ(Expand("FREQ=DAILY;COUNT=2000000000", start, start).size(),
            static_cast<std::size_t>(RFC2445::Rule::kMaxCount));
  calendartest::ExpectLogged("count [2000000000] cut to [100000]");
  // UNTIL still applies when COUNT has been cut. The Mondays from 15 January to 26 February make
  // seven.
  const auto weeks = Expand("FREQ=WEEKLY;BYDAY=MO;COUNT=2000000000;UNTIL=20240301T000000Z", start, start);
  EXPECT_EQ(weeks.size(), 7u);
}

// Steps past the year 9999 end the expansion with what it has, and say so.
TEST_F(RuleEngine, StepsBeyondTheDateLibraryEndTheExpansion) {
  const int64_t start = LocalMs("20240101T100000");
  // The next step would be the year 11024. The three dates already found are returned rather than
  // thrown away.
  EXPECT_EQ(LocalBegins(Expand("FREQ=YEARLY;INTERVAL=3000;UNTIL=99991231T000000Z", start, start)),
            (Strings{"2024-01-01 10:00", "5024-01-01 10:00", "8024-01-01 10:00"}));
  calendartest::ExpectLogged("year step out of range");
  // 40000 months are 3333 years and 4 months, so the begins fall in January 2024, May 5357 and
  // September 8690. The next step leads to the year 12024, which ends the expansion before COUNT=5
  // is met.
  EXPECT_EQ(Expand("FREQ=MONTHLY;BYMONTHDAY=1;INTERVAL=40000;COUNT=5;UNTIL=99991231T000000Z", start, start).size(), 3u);
  calendartest::ExpectLogged("month step out of range");
}

TEST_F(RuleEngine, DayNumbersAndMinutes) {
  const int64_t newYear1970 = LocalMs("19700101T000000");
  // Day numbers follow the local date: this instant is still 31 December 1969 in UTC. The next
  // check, at 23:59, shows that the time of day does not change the number.
  EXPECT_EQ(RFC2445::Rule::JulianDay(newYear1970), 2440588);
  EXPECT_EQ(RFC2445::Rule::JulianDay(LocalMs("19700101T235900")), 2440588);
  EXPECT_EQ(RFC2445::Rule::JulianDay(LocalMs("20000101T120000")), 2451545);
  // Minutes are counted from local midnight: 9 * 60 + 30 = 570.
  EXPECT_EQ(RFC2445::Rule::Minute(LocalMs("20240115T093000")), 570);
  RFC2445::Rule rule;
  // newYear1970 is before the epoch at UTC+8: no day number.
  const auto early = rule.CreateInstance(newYear1970, LocalMs("20240115T093000"));
  // JulianDay itself gives 2440588 for this same instant, so the zero comes from how
  // CreateInstance treats a begin before the epoch. The end is worked out separately and keeps its
  // real day and minute.
  EXPECT_EQ(early.startDay, 0);
  EXPECT_EQ(early.startMinute, 0);
  EXPECT_EQ(early.endDay, RFC2445::Rule::JulianDay(LocalMs("20240115T000000")));
  EXPECT_EQ(early.endMinute, 570);
  // Year 10000 is beyond the date library.
  EXPECT_EQ(RFC2445::Rule::JulianDay(253402300800000LL), 0);
  calendartest::ExpectLogged("caculate julian day error [253402300800000]");
}

// Monthly and yearly dates keep the local wall-clock time across summer time.
TEST(RuleEngineNewYork, MonthlyAndYearlyKeepTheLocalTime) {
  // This test has no fixture, so it must set the zone itself before the first LocalMs.
  calendartest::SetZone("America/New_York");
  const int64_t start = LocalMs("20240115T070000");
  // 07:00 is 12:00 UTC in January and February but 11:00 UTC from 10 March. Equal local times
  // therefore mean that the steps are not a fixed number of hours.
  EXPECT_EQ(LocalBegins(Expand("FREQ=MONTHLY;BYMONTHDAY=15;COUNT=4", start, start)),
            (Strings{"2024-01-15 07:00", "2024-02-15 07:00", "2024-03-15 07:00", "2024-04-15 07:00"}));
  // 1 July 2024 is day 26 of lunar month 5, which falls on 21 June in 2025. The local hour is kept
  // on the lunar path as well.
  EXPECT_EQ(LocalBegins(Expand("FREQ=YEARLY;COUNT=2", LocalMs("20240701T070000"), 0, true)),
            (Strings{"2024-07-01 07:00", "2025-06-21 07:00"}));
  // Daily steps are 24 hours long: the wall-clock time moves with summer time.
  EXPECT_EQ(LocalBegins(Expand("FREQ=DAILY;COUNT=2", LocalMs("20240309T070000"), 0)),
            (Strings{"2024-03-09 07:00", "2024-03-10 08:00"}));
}

// --- The oracles -----------------------------------------------------------------------------

enum class Relation {
  kSame,     // the same begins, and the oracle has no more
  kCapped,   // ours stops at a default count or end; the oracle goes on
  kDiffers,  // a departure named in the case
};

// One rule put to the engine and to both oracles, with the relation expected to each. The
// relations hold for all three zones, except where the summer time flag overrides them.
struct OracleCase {
  const char* start;
  const char* rule;
  Relation dateutil;
  Relation libical;
  // Daily and weekly steps are 24 hours long: where they cross a change of summer time (New York,
  // 10 March 2024) the local time moves and the oracles differ.
  bool crossesSummerTime;
  // Shown in the failure trace; left empty where the engine and the oracles should agree.
  const char* why;
};

// Starts match their BYDAY or BYMONTHDAY (the oracles drop or keep a non-matching DTSTART).
const std::vector<OracleCase> kOracleCases = {
    {"20240115T090000", "FREQ=DAILY;COUNT=5", Relation::kSame, Relation::kSame, false, ""},
    {"20240301T090000", "FREQ=DAILY;COUNT=20", Relation::kSame, Relation::kSame, true, ""},
    {"20240115T090000", "FREQ=DAILY;INTERVAL=3;UNTIL=20240215T000000Z", Relation::kSame, Relation::kSame, false, ""},
    {"20240115T090000", "FREQ=DAILY", Relation::kCapped, Relation::kCapped, true, "730 days by default"},
    {"20240115T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10", Relation::kSame, Relation::kSame, false, ""},
    {"20240117T100000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6", Relation::kSame, Relation::kSame, false, ""},
    {"20240117T100000", "FREQ=WEEKLY;BYDAY=WE,FR,MO;COUNT=6", Relation::kDiffers, Relation::kDiffers, false,
     "COUNT reached in BYDAY list order: the last Monday is left for a later Wednesday"},
    {"20240115T090000", "FREQ=WEEKLY;BYDAY=MO;INTERVAL=2;UNTIL=20240601T000000Z", Relation::kSame, Relation::kSame,
     true, ""},
    {"20240115T090000", "FREQ=WEEKLY;BYDAY=MO", Relation::kCapped, Relation::kCapped, true, "106 weeks by default"},
    {"20240115T100000", "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=12", Relation::kSame, Relation::kSame, false, ""},
    {"20240131T100000", "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=4", Relation::kDiffers, Relation::kDiffers, false,
     "COUNT counts months: February and April use up two"},
    {"20240125T100000", "FREQ=MONTHLY;BYMONTHDAY=5,25;COUNT=4", Relation::kDiffers, Relation::kDiffers, false,
     "5 January, before the start, is kept"},
    {"20240109T100000", "FREQ=MONTHLY;BYDAY=2TU;COUNT=6", Relation::kSame, Relation::kSame, false, ""},
    {"20240126T100000", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=6", Relation::kSame, Relation::kSame, false, ""},
    {"20240101T100000", "FREQ=MONTHLY;BYDAY=MO;COUNT=3", Relation::kDiffers, Relation::kDiffers, false,
     "a weekday without ordinal is the month's first only"},
    {"20240330T100000", "FREQ=MONTHLY;BYDAY=5SA;UNTIL=20250101T000000Z", Relation::kSame, Relation::kSame, false, ""},
    {"20240115T100000", "FREQ=MONTHLY;BYMONTHDAY=15", Relation::kCapped, Relation::kCapped, false,
     "two years by default"},
    {"20240229T100000", "FREQ=YEARLY;COUNT=5", Relation::kDiffers, Relation::kDiffers, false,
     "29 February becomes 28 February in common years"},
    {"20230228T100000", "FREQ=YEARLY;COUNT=4", Relation::kSame, Relation::kSame, false, ""},
    {"20240615T100000", "FREQ=YEARLY;INTERVAL=2;UNTIL=20400101T000000Z", Relation::kSame, Relation::kSame, false, ""},
    {"20240615T100000", "FREQ=YEARLY", Relation::kCapped, Relation::kCapped, false, "ends in 2099 by default"},
};

// More begins than ours asked of each oracle, so one that goes on shows.
std::size_t Asked(std::size_t ours) { return ours + 1; }

// Compares begins as local text, so a failure shows readable dates. The oracle's list must have
// been asked for one more begin than ours, or kSame could not notice an oracle that goes on and
// kCapped could not be met.
void ExpectRelation(const std::vector<int64_t>& ours, const std::vector<int64_t>& oracle, Relation relation,
                    const std::string& who) {
  std::vector<std::string> mine, theirs;
  for (int64_t b : ours) mine.push_back(LocalText(b));
  for (int64_t b : oracle) theirs.push_back(LocalText(b));
  switch (relation) {
    case Relation::kSame:
      EXPECT_EQ(mine, theirs) << who;
      break;
    case Relation::kCapped:
      // Must stop here on failure: the next line takes the first mine.size() entries of theirs,
      // which would run past the end of a shorter list.
      ASSERT_GT(theirs.size(), mine.size()) << who;
      EXPECT_EQ(mine, Strings(theirs.begin(), theirs.begin() + static_cast<long>(mine.size()))) << who;
      break;
    case Relation::kDiffers:
      // Fails as soon as the two lists match, so a departure that no longer exists has to be taken
      // out of the table. How they differ is not checked.
      EXPECT_NE(mine, theirs) << who << " now agrees";
      break;
  }
}

class RuleOracles : public ::testing::TestWithParam<const char*> {};

// Expands the whole table first and puts it to dateutil in one call, while libical is asked case
// by case. Both get the same zone, start, rule and number of begins.
TEST_P(RuleOracles, AgreeExceptForTheNamedDepartures) {
  const std::string zone = GetParam();
  std::string python;
  REQUIRE_PYTHON_MODULE(python, "dateutil");
  // Must come before the loop: LocalMs reads each start in this zone, and the oracles are given
  // the zone by name.
  calendartest::SetZone(zone);
  const bool summerTime = zone == "America/New_York";
  std::vector<std::vector<int64_t>> ours;
  std::vector<calendartest::OracleQuestion> questions;
  for (const OracleCase& c : kOracleCases) {
    const int64_t start = LocalMs(c.start);
    std::vector<int64_t> begins = calendartest::Begins(Expand(c.rule, start, start + kHour));
    // The instance table keeps one row per begin, in order.
    std::sort(begins.begin(), begins.end());
    // unique removes adjacent repeats only, hence the sort before it. Sorting does not hide a real
    // difference: BYDAY=WE,FR,MO;COUNT=6 from 17 January ends on Wednesday the 31st here, where
    // calendar order would end on Monday the 29th.
    begins.erase(std::unique(begins.begin(), begins.end()), begins.end());
    // Filled in step with questions, so index i means the same case in ours, in the dateutil
    // answers and in kOracleCases.
    ours.push_back(begins);
    questions.push_back({zone, c.start, c.rule, Asked(begins.size())});
  }
  const auto dateutil = calendartest::DateutilBegins(python, questions);
  // The loop indexes dateutil by case number, so a short answer must end the test here.
  ASSERT_EQ(dateutil.size(), kOracleCases.size());
  for (std::size_t i = 0; i < kOracleCases.size(); ++i) {
    const OracleCase& c = kOracleCases[i];
    SCOPED_TRACE(std::string(c.rule) + " from " + c.start + " in " + zone + (*c.why ? std::string(": ") + c.why : ""));
    // Of the three zones only New York changes its clocks. FREQ=DAILY;COUNT=20 from 1 March moves
    // from 09:00 to 10:00 on the 10th there, while the oracles stay at 09:00, so an expected kSame
    // or kCapped turns into kDiffers.
    const bool fixedStepsShow = summerTime && c.crossesSummerTime;
    const Relation d = fixedStepsShow ? Relation::kDiffers : c.dateutil;
    const Relation l = fixedStepsShow ? Relation::kDiffers : c.libical;
    ExpectRelation(ours[i], dateutil[i], d, "dateutil");
    ExpectRelation(ours[i], calendartest::LibicalBegins(zone, c.start, c.rule, Asked(ours[i].size())), l, "libical");
  }
}

// One zone at a constant UTC+8, one with summer time and UTC itself, so that mistakes in local
// time and in fixed steps both have a place to show.
INSTANTIATE_TEST_SUITE_P(Zones, RuleOracles, ::testing::Values("Asia/Shanghai", "America/New_York", "UTC"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // America/New_York becomes America_New_York.
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

}  // namespace OLMAR_UNITY_ID
}  // namespace
