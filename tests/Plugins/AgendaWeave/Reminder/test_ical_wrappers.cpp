// The iCalendar wrappers over small texts dated from today: which events count as active, the
// alarms of their occurrences in the next 30 days (against python3-recurring-ical-events), libical's
// error state between texts, and all-day values in two zones.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/VCalendar.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/Plugins/AgendaWeave/support/PythonOracle.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::VAlarm;
using Calendar::VCalendar;

// Seconds in a UTC day. Day arithmetic on epoch seconds is exact here because Unix time has no
// leap seconds and UTC has no daylight saving changes.
constexpr int64_t kDay = 86400;

// 00:00:00 UTC of today's UTC date, plus days.
int64_t UtcMidnight(int days = 0) {
  // The remainder by kDay is the time since midnight: at 2024-05-01 23:59:59 UTC it is 86399, and
  // taking it off gives 1714521600, the start of that day.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now - now % kDay + days * kDay;
}

// YYYYMMDD of today's UTC date plus days.
std::string Day(int days) {
  // Formatted with gmtime_r rather than localtime_r, so the date stays the UTC one whichever zone
  // a test has set, and agrees with UtcMidnight for the same number of days.
  const std::time_t t = static_cast<std::time_t>(UtcMidnight(days));
  std::tm fields{};
  ::gmtime_r(&t, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &fields);
  return text;
}

// The body goes in as it stands, so it must be whole lines ending in CRLF; otherwise END:VCALENDAR
// would run on from its last line. This function shares its name with the namespace Calendar,
// which is still found before "::" because lookup there ignores functions.
std::string Calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//olmar tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// The trigger is the entire property line without its line end, which lets a case add parameters
// such as VALUE=DATE-TIME or RELATED=END.
std::string Alarm(const std::string& action, const std::string& trigger) {
  return "BEGIN:VALARM\r\nACTION:" + action + "\r\nDESCRIPTION:Reminder\r\n" + trigger + "\r\nEND:VALARM\r\n";
}

const std::string kDisplay15 = Alarm("DISPLAY", "TRIGGER:-PT15M");

// A VEVENT starting at 04:00 UTC (noon at UTC+8) on today plus days.
std::string Event(int days, const std::string& extra, const std::string& alarms, const std::string& uid = "e1") {
  // The event lasts one hour, and no expected value uses that hour: the durations compared in
  // these tests belong to the alarms. Both extra and alarms must be empty or end in CRLF, since
  // the next property follows directly.
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + Day(days) +
         "T040000Z\r\nDTEND:" + Day(days) + "T050000Z\r\nSUMMARY:Standup\r\n" + extra + alarms + "END:VEVENT\r\n";
}

// Drops the result of GetRecentAlarm, so a failure shows here only as missing alarms;
// RulesFromOutsideAreBounded checks the returned value itself.
std::vector<VAlarm> AlarmsOf(const std::string& text) {
  VCalendar calendar(text);
  std::vector<VAlarm> alarms;
  calendar.GetRecentAlarm(alarms);
  return alarms;
}

// "day:duration:trigger offset:subId" per alarm, day counted from today (UTC) at 04:00.
std::vector<std::string> Describe(const std::vector<VAlarm>& alarms) {
  // An alarm 15 minutes before tomorrow's 04:00 start, with a duration of -900 and no subId,
  // becomes "1:-900:-900:".
  std::vector<std::string> out;
  for (const VAlarm& a : alarms) {
    // Division truncates toward zero, so a start off the 04:00 mark shows its remainder instead of
    // passing as a whole day: 04:01 yesterday is -86340 seconds and prints as "0+-86340", while
    // 04:00 two days ago prints as plain "-2".
    const int64_t sinceToday = a.startTime - UtcMidnight() - 4 * 3600;
    out.push_back(std::to_string(sinceToday / kDay) + (sinceToday % kDay ? "+" + std::to_string(sinceToday % kDay) : "") +
                  ":" + std::to_string(a.duration) + ":" + std::to_string(a.triggerTime - a.startTime) + ":" + a.subId);
  }
  return out;
}

// Both ends are included, so Days(0, 29, ...) gives 30 rows, one for each day of the window.
std::vector<std::string> Days(int from, int to, const std::string& suffix) {
  std::vector<std::string> out;
  for (int d = from; d <= to; ++d) out.push_back(std::to_string(d) + suffix);
  return out;
}

class IcalWrappers : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, because LocalTimeOfTheUtcWallClock and the all-day tests
  // switch to other zones and the order of tests must not matter.
  void SetUp() override {
    calendartest::OpenLog();
    calendartest::SetZone("Asia/Shanghai");
  }
};

// The flag and the rows are expected independently: a calendar may be active and still have no
// alarm in the window. The rows are in the form Describe writes.
struct WrapperCase {
  const char* name;
  std::string text;
  bool active;
  std::vector<std::string> alarms;
};

TEST_F(IcalWrappers, ActiveEventsAndTheirAlarms) {
  const std::string daily = "RRULE:FREQ=DAILY\r\n";
  // The cases fix three edges. An event or an UNTIL 2 days back is still active and one 4 days
  // back is not, while a COUNT that has run out leaves the event active. A single past event keeps
  // its alarm, but a rule gives rows from day 0 only, up to day 29. Of the exception case's days 0
  // to 3 only day 2 goes, though it is named twice. An absolute trigger at 03:30 for a 04:00 start
  // gives an offset of -1800, with a duration of 1.
  const std::vector<WrapperCase> cases = {
      {"only an audio and an e-mail alarm", Calendar(Event(1, "", Alarm("AUDIO", "TRIGGER:-PT5M") + Alarm("EMAIL", "TRIGGER:-PT5M"))),
       false, {}},
      {"started 2 days ago", Calendar(Event(-2, "", kDisplay15)), true, {"-2:-900:-900:"}},
      {"started 4 days ago", Calendar(Event(-4, "", kDisplay15)), false, {}},
      {"until 2 days ago", Calendar(Event(-9, "RRULE:FREQ=DAILY;UNTIL=" + Day(-2) + "T040000Z\r\n", kDisplay15)), true, {}},
      {"until 4 days ago", Calendar(Event(-9, "RRULE:FREQ=DAILY;UNTIL=" + Day(-4) + "T040000Z\r\n", kDisplay15)), false, {}},
      {"a count all in the past", Calendar(Event(-10, "RRULE:FREQ=DAILY;COUNT=3\r\n", kDisplay15)), true, {}},
      {"a count running into the window", Calendar(Event(-5, "RRULE:FREQ=DAILY;COUNT=40\r\n", kDisplay15)), true,
       Days(0, 29, ":-900:-900:")},
      {"daily from today stops before day 30", Calendar(Event(0, daily, kDisplay15)), true, Days(0, 29, ":-900:-900:")},
      {"an exception date given twice counts once",
       Calendar(Event(0, "RRULE:FREQ=DAILY;COUNT=4\r\nEXDATE:" + Day(2) + "T040000Z\r\nEXDATE:" + Day(2) + "T040000Z\r\n",
                      kDisplay15)),
       true, {"0:-900:-900:", "1:-900:-900:", "3:-900:-900:"}},
      {"two display alarms in document order, identical ones twice",
       Calendar(Event(1, "", Alarm("DISPLAY", "TRIGGER:-PT1H") + kDisplay15 + kDisplay15)), true,
       {"1:-3600:-3600:", "1:-900:-900:", "1:-900:-900:"}},
      {"an absolute trigger keeps its UTC time",
       Calendar(Event(1, "", Alarm("DISPLAY", "TRIGGER;VALUE=DATE-TIME:" + Day(1) + "T033000Z"))), true,
       {"1:1:-1800:"}},
      {"a recurrence id names every alarm",
       Calendar(Event(1, "RECURRENCE-ID:" + Day(1) + "T040000Z\r\n", kDisplay15)), true,
       {"1:-900:-900:" + Day(1) + "T040000Z"}},
      {"two events, one after the other",
       Calendar(Event(2, "", kDisplay15, "a") + Event(1, "", Alarm("DISPLAY", "TRIGGER:PT0S"), "b")), true,
       {"2:-900:-900:", "1:0:0:"}},
      {"a top component that is an event has no events", Event(1, "", kDisplay15), false, {}},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    VCalendar calendar(c.text);
    // Validity is about parsing alone: the bare VEVENT of the last case is valid too, though it is
    // inactive and yields nothing.
    EXPECT_TRUE(calendar.IsValid());
    EXPECT_EQ(calendar.IsActive(), c.active);
    std::vector<VAlarm> alarms;
    calendar.GetRecentAlarm(alarms);
    // Order counts in this comparison. Alarms come event by event as the text has them, not by
    // time, which is why the case with two events expects day 2 before day 1.
    EXPECT_EQ(Describe(alarms), c.alarms);
    for (const VAlarm& a : alarms) {
      EXPECT_EQ(a.title, "Standup");
      EXPECT_EQ(a.isDate, 0);
    }
  }
}

// libical refuses to position a COUNT rule and leaves its error number set; a later text must
// still parse as valid.
TEST_F(IcalWrappers, ErrorsDoNotCarryOverToTheNextText) {
  // The VEVENT is never closed before END:VCALENDAR. The object stays alive while the later texts
  // are parsed, so they meet whatever error state it left.
  VCalendar broken("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.IsActive());
  std::vector<VAlarm> none;
  broken.GetRecentAlarm(none);
  EXPECT_TRUE(none.empty());

  // The three occurrences fall on days -1, 0 and 1. The first lies before today, which leaves two
  // rows.
  const auto counted = AlarmsOf(Calendar(Event(-1, "RRULE:FREQ=DAILY;COUNT=3\r\n", kDisplay15)));
  EXPECT_EQ(Describe(counted), (std::vector<std::string>{"0:-900:-900:", "1:-900:-900:"}));

  // Parsed after both the malformed text and the COUNT rule, so an error number left by either
  // would show here.
  VCalendar good(Calendar(Event(1, "", kDisplay15)));
  EXPECT_TRUE(good.IsValid());
  EXPECT_TRUE(good.IsActive());
}

// Rules a server sends: nothing finer than daily, no zone changing more often than yearly, and a
// cap on what one rule yields and on the steps taken for it. Each would otherwise walk for hours
// or write millions of rows.
std::string List(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? "," : "") + std::to_string(i);
  return out;
}

// Both offsets are +0800, so the rule never moves the clock and only its frequency is under test.
// Noon in this zone is 04:00 UTC tomorrow. The uid is also part of the TZID, which lets a case
// recognise its own zone in the log.
std::string ZoneCalendar(const std::string& rule, const std::string& uid) {
  return Calendar("BEGIN:VTIMEZONE\r\nTZID:Zone-" + uid + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n" + rule +
                  "\r\nTZOFFSETFROM:+0800\r\nTZOFFSETTO:+0800\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                  "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;TZID=Zone-" + uid + ":" + Day(1) +
                  "T120000\r\nSUMMARY:Standup\r\n" + kDisplay15 + "END:VEVENT\r\n");
}

TEST_F(IcalWrappers, RulesFromOutsideAreBounded) {
  std::string fifty;
  for (int i = 1; i <= 50; ++i) fifty += Alarm("DISPLAY", "TRIGGER:-PT" + std::to_string(i) + "M");
  // 24 hours by 60 minutes is 1,440 times a day. With FREQ=DAILY from 04:00 the first day alone
  // holds 1,200, more than the cap of 1,000; with FREQ=YEARLY on one date it makes a zone that
  // looks yearly by its FREQ but changes 1,440 times.
  const std::string everyMinute = "BYHOUR=" + List(0, 23) + ";BYMINUTE=" + List(0, 59);
  // Only the number of alarms is compared. An empty logged text means the log is not checked, not
  // that it must be silent.
  struct Case {
    const char* name;
    std::string text;
    bool active;
    std::size_t alarms;
    std::string logged;
  };
  // A refused rule takes the event with it: not even its first start gives an alarm, and the
  // calendar is inactive. A rule that is merely cut short leaves the event active. In the last
  // case 100,000 occurrences at 1,440 a day would reach only about 69 days past the start of 1970,
  // so no alarm falls in the window.
  const std::vector<Case> cases = {
      {"secondly, a billion from 1970",
       Calendar("BEGIN:VEVENT\r\nUID:s1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:19700101T000000Z\r\n"
                "RRULE:FREQ=SECONDLY;COUNT=1000000000\r\nSUMMARY:Standup\r\n" + kDisplay15 + "END:VEVENT\r\n"),
       false, 0, "event[s1] repeats more often than daily"},
      {"secondly without end", Calendar(Event(0, "RRULE:FREQ=SECONDLY\r\n", kDisplay15, "s2")), false, 0,
       "event[s2] repeats more often than daily"},
      {"minutely with 50 alarms", Calendar(Event(0, "RRULE:FREQ=MINUTELY\r\n", fifty, "m1")), false, 0,
       "event[m1] repeats more often than daily"},
      {"hourly", Calendar(Event(0, "RRULE:FREQ=HOURLY;INTERVAL=5\r\n", kDisplay15, "h1")), false, 0,
       "event[h1] repeats more often than daily"},
      {"a zone with a secondly rule", ZoneCalendar("RRULE:FREQ=SECONDLY", "z1"), false, 0,
       "time zone[Zone-z1] changes more often than yearly"},
      {"a yearly zone changing every minute of a day",
       ZoneCalendar("RRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1;" + everyMinute, "z2"), false, 0,
       "time zone[Zone-z2] changes more often than yearly"},
      {"a zone of ordinary yearly changes", ZoneCalendar("RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", "z3"), true, 1, ""},
      {"daily at every minute: 1,000 occurrences kept",
       Calendar(Event(0, "RRULE:FREQ=DAILY;" + everyMinute + "\r\n", kDisplay15, "d1")), true,
       Calendar::ReminderBudget::kMaxOccurrences, "event[d1] rule stopped after 1000 occurrences"},
      {"daily at every minute, a count from 1970: stops long before today",
       Calendar("BEGIN:VEVENT\r\nUID:d2\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:19700101T000000Z\r\n"
                "RRULE:FREQ=DAILY;COUNT=1000000000;" + everyMinute + "\r\nSUMMARY:Standup\r\n" + kDisplay15 +
                "END:VEVENT\r\n"),
       true, 0, "event[d2] rule stopped after 100000 steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the parse, so the limit covers parsing, IsActive and the expansion of the rules
    // together.
    const auto before = std::chrono::steady_clock::now();
    VCalendar calendar(c.text);
    ASSERT_TRUE(calendar.IsValid());
    EXPECT_EQ(calendar.IsActive(), c.active);
    std::vector<VAlarm> alarms;
    // Refusing an event or stopping a rule at its cap is not a failure: the call still returns
    // true, with fewer alarms or none.
    EXPECT_TRUE(calendar.GetRecentAlarm(alarms));
    EXPECT_EQ(alarms.size(), c.alarms);
    // A backstop only: the bounds above are what keep it short, a loaded machine makes it slower.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    if (!c.logged.empty()) calendartest::ExpectLogged(c.logged);
  }
}

// An all-day event stored at midnight UTC is shown at local midnight, in whatever zone this is.
void ExpectAllDayAtLocalMidnight(const std::string& zone, int64_t utcOffset) {
  // The zone has to be set before the text is read, since the expected start depends on it. The
  // function returns void because ASSERT_EQ can only be used in such a function.
  calendartest::SetZone(zone);
  const std::string text = Calendar("BEGIN:VEVENT\r\nUID:d\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:" + Day(1) +
                                    "\r\nSUMMARY:Holiday\r\n" + kDisplay15 +
                                    Alarm("DISPLAY", "TRIGGER;VALUE=DATE-TIME:" + Day(1) + "T010000Z") +
                                    "END:VEVENT\r\n");
  // Alarms come in document order: the relative one is at index 0, the absolute one at 01:00 UTC
  // at index 1.
  const auto alarms = AlarmsOf(text);
  ASSERT_EQ(alarms.size(), 2u);
  for (const VAlarm& a : alarms) {
    EXPECT_EQ(a.isDate, 1);
    // The offset is seconds east of UTC, hence the subtraction: at +28800 local midnight is 16:00
    // UTC of the day before, and at -14400 it is 04:00 UTC of the same date.
    EXPECT_EQ(a.startTime, UtcMidnight(1) - utcOffset);
  }
  EXPECT_EQ(alarms[0].triggerTime, UtcMidnight(1) - utcOffset - 900);
  // An absolute trigger keeps its own UTC time.
  EXPECT_EQ(alarms[1].triggerTime, UtcMidnight(1) + 3600);
}

TEST(IcalAllDay, AsiaShanghai) { ExpectAllDayAtLocalMidnight("Asia/Shanghai", 8 * 3600); }

TEST(IcalAllDay, AmericaNewYork) {
  // Set here as well as in the helper, because localtime_r below works in the zone of the process.
  calendartest::SetZone("America/New_York");
  // Tomorrow's offset in New York: -4 or -5 hours.
  const std::time_t noon = static_cast<std::time_t>(UtcMidnight(1) + 12 * 3600);
  std::tm local{};
  ::localtime_r(&noon, &local);
  // tm_gmtoff is in seconds east of UTC, so it is negative here: -14400 or -18000.
  ExpectAllDayAtLocalMidnight("America/New_York", local.tm_gmtoff);
}

TEST_F(IcalWrappers, LocalTimeOfTheUtcWallClock) {
  // The argument is midnight as a UTC clock shows it; the result, 1714492800, is the moment a
  // clock in Shanghai shows that same midnight, 16:00 UTC on 30 April.
  EXPECT_EQ(VAlarm::ConverToLocalTime(1714521600), 1714521600 - 8 * 3600);  // 2024-05-01
  calendartest::SetZone("UTC");
  EXPECT_EQ(VAlarm::ConverToLocalTime(1714521600), 1714521600);
}

// Run under faketime by the test below, its clock standing at one second before midnight: day 0
// is still today and the window still ends before day 30.
TEST(IcalChild, DISABLED_ThirtyDayLimitAtTheLastSecond) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Guards against a run with the real clock, where the check below would say nothing about the
  // edge.
  ASSERT_GE(now % kDay, kDay - 5) << "not started just before midnight";
  const auto alarms = AlarmsOf(Calendar(Event(-1, "RRULE:FREQ=DAILY\r\n", kDisplay15)));
  // Thirty days counted from this second would reach the end of day 30 and take in its 04:00
  // occurrence. The rows must stop at day 29, so the window has to be counted from midnight.
  EXPECT_EQ(Describe(alarms), Days(0, 29, ":-900:-900:"));
}

TEST(IcalClock, ThirtyDayLimitJustBeforeMidnight) {
  REQUIRE_PROGRAM("faketime");
  std::string out;
  // TZ=UTC makes faketime read the given time as UTC. The AddressSanitizer option turns off its
  // check that its runtime is loaded first, which faketime's preloaded library would fail.
  const int status = testsupport::RunProgram(
      // The clock stands still at that second, however slowly the child starts.
      {"env", "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0", "faketime", "-f", "2024-05-01 23:59:59",
       testsupport::BinDir() + testsupport::SelfName(), "--gtest_filter=IcalChild.DISABLED_ThirtyDayLimitAtTheLastSecond",
       "--gtest_also_run_disabled_tests"},
      &out);
  EXPECT_EQ(status, 0) << out;
  // A filter that matches no test can also exit with 0, so the output must show that exactly one
  // test ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// --- against python3-recurring-ical-events ---------------------------------------------------

// Occurrences in [today, today + 30 days) UTC and, per alarm of each, "start:trigger" in epoch
// seconds; floating times read as local time.
const char* const kOracle = R"PY(
import sys, json, datetime, icalendar, recurring_ical_events
UTC = datetime.timezone.utc
today = datetime.datetime.now(UTC).date()
begin = datetime.datetime(today.year, today.month, today.day, tzinfo=UTC)
end = begin + datetime.timedelta(days=30)
def epoch(v):
    if isinstance(v, datetime.datetime):
        return int(v.timestamp())
    return int(datetime.datetime(v.year, v.month, v.day, tzinfo=UTC).timestamp())
for text in json.load(sys.stdin):
    out = []
    events = recurring_ical_events.of(icalendar.Calendar.from_ical(text)).between(begin, end)
    for ev in sorted(events, key=lambda e: epoch(e.decoded("DTSTART"))):
        start = epoch(ev.decoded("DTSTART"))
        finish = epoch(ev.decoded("DTEND")) if "DTEND" in ev else start
        for alarm in ev.walk("VALARM"):
            trigger = alarm["TRIGGER"]
            if isinstance(trigger.dt, datetime.timedelta):
                base = finish if trigger.params.get("RELATED") == "END" else start
                out.append("%d:%d" % (start, base + int(trigger.dt.total_seconds())))
            else:
                out.append("%d:%d" % (start, epoch(trigger.dt)))
    print(",".join(out))
)PY";

// A named departure must keep differing from the oracle. If the two come to agree the test fails,
// so the flag and the name have to be brought up to date.
struct OracleText {
  const char* name;
  std::string text;
  bool same;  // false: a departure, named
};

// JSON allows no raw line breaks inside a string, so the CRLFs that iCalendar needs are escaped.
// Other control characters pass through as they are, so the texts must not contain any.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

TEST_F(IcalWrappers, AgreeWithRecurringIcalEventsExceptTheNamedDepartures) {
  std::string python;
  REQUIRE_PYTHON_MODULE(python, "recurring_ical_events");
  // For the RELATED=END case the oracle counts 10 minutes back from the 05:00 end and gets 04:50,
  // where counting from the start gives 03:50. In the RDATE case it finds a second occurrence on
  // day 3.
  const std::vector<OracleText> texts = {
      {"daily, open", Calendar(Event(-3, "RRULE:FREQ=DAILY\r\n", kDisplay15)), true},
      {"every other day with an exception date",
       Calendar(Event(0, "RRULE:FREQ=DAILY;INTERVAL=2\r\nEXDATE:" + Day(4) + "T040000Z\r\n", kDisplay15)), true},
      {"weekly on two days, until day 20",
       Calendar(Event(-7, "RRULE:FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=" + Day(20) + "T040000Z\r\n", kDisplay15)), true},
      {"a count into the window", Calendar(Event(-5, "RRULE:FREQ=DAILY;COUNT=12\r\n", kDisplay15)), true},
      {"zoned start", Calendar("BEGIN:VEVENT\r\nUID:z\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;TZID=Asia/Shanghai:" + Day(1) +
                               "T120000\r\nRRULE:FREQ=DAILY;COUNT=5\r\n" + kDisplay15 + "END:VEVENT\r\n"),
       true},
      {"RDATE: extra dates are not read", Calendar(Event(1, "RDATE:" + Day(3) + "T090000Z\r\n", kDisplay15)), false},
      {"RECURRENCE-ID: an override does not replace its occurrence",
       Calendar(Event(0, "RRULE:FREQ=DAILY;COUNT=3\r\n", kDisplay15, "s") +
                "BEGIN:VEVENT\r\nUID:s\r\nDTSTAMP:20240101T000000Z\r\nRECURRENCE-ID:" + Day(1) + "T040000Z\r\nDTSTART:" +
                Day(1) + "T080000Z\r\nDTEND:" + Day(1) + "T090000Z\r\n" + kDisplay15 + "END:VEVENT\r\n"),
       false},
      {"AUDIO and EMAIL alarms are left out",
       Calendar(Event(1, "", kDisplay15 + Alarm("AUDIO", "TRIGGER:-PT5M") + Alarm("EMAIL", "TRIGGER:-PT1H"))), false},
      {"RELATED=END: offsets count from the start",
       Calendar(Event(1, "", Alarm("DISPLAY", "TRIGGER;RELATED=END:-PT10M"))), false},
      {"floating times are read as UTC",
       Calendar("BEGIN:VEVENT\r\nUID:f\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + Day(1) + "T120000\r\n" + kDisplay15 +
                "END:VEVENT\r\n"),
       false},
  };
  // All texts go to one Python process as a single array. It prints one line for each, empty when
  // there are no alarms, so reading a line per text keeps both sides in step.
  std::string input = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) input += (i ? "," : "") + JsonString(texts[i].text);
  input += "]";
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({python, "-c", kOracle}, &out, input), 0) << out;
  std::istringstream lines(out);
  for (const OracleText& t : texts) {
    SCOPED_TRACE(t.name);
    std::string theirs;
    std::getline(lines, theirs);
    std::string ours;
    // Builds the same "start:trigger" list as the script and compares it as text, so order
    // matters. The script sorts by start, which a text marked as the same must match by yielding
    // its alarms in time order.
    for (const VAlarm& a : AlarmsOf(t.text))
      ours += (ours.empty() ? "" : ",") + std::to_string(a.startTime) + ":" + std::to_string(a.triggerTime);
    if (t.same)
      EXPECT_EQ(ours, theirs);
    else
      EXPECT_NE(ours, theirs) << "now agrees";
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
