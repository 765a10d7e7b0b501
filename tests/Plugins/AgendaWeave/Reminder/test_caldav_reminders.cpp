// Linked-account alarms on a real file at UTC+8: the alarm rows kept for iCalendar and Graph
// contents (new, recent and old computations by an injected clock, removed events, unreadable
// contents, a failing batch), the alarms of one minute, and their texts.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Reminder.h"
#include "Plugins/AgendaWeave/Reminder/ReminderBudget.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"
#include "base/BaseHeader.h"
#include "base/SqlText.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::ReminderFactroy;
using Strings = std::vector<std::string>;

constexpr int64_t kDay = 86400;

// The date is taken in UTC because the event texts end in Z. At UTC+8 the local date runs a day
// ahead for eight hours of each UTC day.
std::string UtcDay(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  ::gmtime_r(&t, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &fields);
  return text;
}

// The tests share the member now, in seconds: the injected clock reads it on each call, so raising
// now moves the clock of the code under test, and the expected starts are computed from the same
// value.
class CaldavReminders : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    calendartest::SetZone("Asia/Shanghai");
    now = static_cast<int64_t>(std::time(nullptr));
    // The clock works in milliseconds and now in seconds. The function holds a pointer to this
    // fixture, so TearDown has to take it out before the object is gone.
    Calendar::ReminderClock::Set([this] { return now * 1000; });
    CalendarTables::SetUp();
  }
  void TearDown() override { Calendar::ReminderClock::Set(nullptr); }

  // An iCalendar event at 04:00 UTC, days from today, with a display alarm 15 minutes before.
  std::string Ical(int days, const std::string& title) const {
    // Subtracting now % kDay gives today's UTC midnight, so days 1 is tomorrow's UTC date whatever
    // the hour of the run.
    const std::string day = UtcDay(now - now % kDay + days * kDay);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:" + day + "T040000Z\r\nSUMMARY:" + title +
           "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
  // The same moment as DTSTART in Ical, 04:00 UTC, which is 12:00 at UTC+8. The two must change
  // together; the alarm is due 900 seconds earlier.
  int64_t IcalStart(int days) const { return now - now % kDay + days * kDay + 4 * 3600; }

  // A lastUpdate of 0 stands for reminders not computed yet, and synced 3 for a removed event. The
  // content goes through Literal because titles such as Bob's review carry a quote.
  void AddEvent(int id, const std::string& content, int64_t lastUpdate, const std::string& synced = "0") {
    Sql("INSERT INTO caldavEvent (_id, accountURL, eventURL, content, synced, active, reminder_lastupdate) VALUES (" +
        std::to_string(id) + ", 'cal-1', 'url-" + std::to_string(id) + "', " + SystemTool::SqlText::Literal(content) +
        ", " + synced + ", 1, " + std::to_string(lastUpdate) + ");");
  }
  // Start and duration are derived from the trigger so that the row agrees with itself: trigger
  // 1000 gives start 1900 and duration -900. The title is pasted in as it is and must not contain
  // a quote.
  void AddAlarm(int eventId, const std::string& title, int64_t trigger) {
    Sql("INSERT INTO caldavReminder (event_id, subid, title, description, isdate, dtstart, trigger_type, trigger_time, "
        "duration) VALUES (" + std::to_string(eventId) + ", '', '" + title + "', '', 0, " + std::to_string(trigger + 900) +
        ", 1, " + std::to_string(trigger) + ", -900);");
  }
  // "event:title:start:type:trigger:duration" per alarm row.
  Strings AlarmRows() const {
    Strings out;
    for (const auto& r : Rows("SELECT event_id, title, dtstart, trigger_type, trigger_time, duration FROM caldavReminder "
                              "ORDER BY event_id, trigger_time;"))
      out.push_back(r[0] + ":" + r[1] + ":" + r[2] + ":" + r[3] + ":" + r[4] + ":" + r[5]);
    return out;
  }
  // "id:active:lastupdate" per event row, the lastupdate as "now", "0" or "kept".
  Strings EventMarks() const {
    Strings out;
    for (const auto& r : Rows("SELECT _id, active, reminder_lastupdate FROM caldavEvent ORDER BY _id;")) {
      // Comparing for equality works because the injected clock stands still during a pass: a mark
      // equal to now was written by the latest pass.
      const int64_t at = std::stoll(r[2]);
      out.push_back(r[0] + ":" + r[1] + ":" + (at == now ? "now" : at == 0 ? "0" : "kept"));
    }
    return out;
  }

  ReminderFactroy Factory() { return ReminderFactroy(*db, OLMAR_EXCUTABLE_PATH + "config.ini"); }

  int64_t now = 0;
};

TEST_F(CaldavReminders, AlarmRowsFollowTheEvents) {
  // The dash goes in at 6 before the one at 4, so the first insert does not shift the second:
  // 20240503 becomes 202405-03, then 2024-05-03.
  const std::string graph =
      "{\"id\":\"g1\",\"subject\":\"Sync call\",\"body\":{\"content\":\"\"},\"start\":{\"dateTime\":\"" +
      UtcDay(now + 2 * kDay).insert(6, "-").insert(4, "-") +
      "T02:00:00.0000000\"},\"isAllDay\":false,\"isReminderOn\":true,\"reminderMinutesBeforeStart\":30}";
  const int64_t graphStart = now - now % kDay + 2 * kDay + 2 * 3600;
  AddEvent(1, Ical(1, "Bob's review"), 0);
  AddEvent(2, graph, 0);
  // The planted alarm at 1000 shows whether a row was recomputed. An event computed 10 days ago
  // keeps it; the one computed 21 days ago has it replaced by the alarm from its content.
  AddEvent(3, Ical(1, "Recent"), now - 10 * kDay);
  AddAlarm(3, "earlier", 1000);
  AddEvent(4, Ical(1, "Old"), now - 21 * kDay);
  AddAlarm(4, "earlier", 1000);
  // A removed event loses its alarms even though its content would give one, and its mark stays 0.
  AddEvent(5, Ical(1, "Removed"), 0, "3");
  AddAlarm(5, "earlier", 1000);
  AddEvent(6, "neither form", 0);
  AddEvent(7, Ical(-4, "Long past"), 0);

  ReminderFactroy factory(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
  factory.UpdateCaldavReminder();
  const std::string first = std::to_string(IcalStart(1));
  const std::string alarm = std::to_string(IcalStart(1) - 900);
  EXPECT_EQ(AlarmRows(), (Strings{"1:Bob's review:" + first + ":1:" + alarm + ":-900",
                                  "2:Sync call:" + std::to_string(graphStart) + ":1:" + std::to_string(graphStart - 1800) +
                                      ":-1800",
                                  "3:earlier:1900:1:1000:-900", "4:Old:" + first + ":1:" + alarm + ":-900"}));
  // Mark 0 means the event is taken up again by the next pass, as with the removed event 5 and the
  // unreadable event 6. Event 7, whose start is four days past, is marked inactive instead.
  EXPECT_EQ(EventMarks(), (Strings{"1:1:now", "2:1:now", "3:1:kept", "4:1:now", "5:1:0", "6:1:0", "7:0:now"}));

  // Later passes: the removed event's delete again, the unreadable content tried again.
  AddAlarm(5, "again", 2000);
  // A minute later the events computed in the first pass still count as recent, so their rows
  // stay. The four rows left at the end are one for each of events 1 to 4.
  now += 60;
  factory.UpdateCaldavReminder();
  EXPECT_EQ(Value("SELECT count(*) FROM caldavReminder WHERE event_id = 5;"), "0");
  EXPECT_EQ(Value("SELECT reminder_lastupdate FROM caldavEvent WHERE _id = 6;"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavReminder;"), "4");
}

// A VCALENDAR of VEVENTs after its zones, each with a display alarm 15 minutes before.
std::string Texts(const std::vector<std::string>& events, const std::string& zones = "") {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + zones;
  // SUMMARY is appended straight after the caller's lines, so an entry has to end with a line
  // break or its last property would run into the summary.
  for (std::size_t i = 0; i < events.size(); ++i)
    out += "BEGIN:VEVENT\r\nUID:v" + std::to_string(i) + "\r\n" + events[i] +
           "SUMMARY:Heavy\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
  return out + "END:VCALENDAR\r\n";
}

// Lists hours 0 to 23 and minutes 0 to 59, which turns a daily rule into 24 * 60 = 1,440
// occurrences a day without using a MINUTELY frequency.
std::string EveryMinuteOfADay() {
  std::string hours, minutes;
  for (int h = 0; h < 24; ++h) hours += (h ? "," : "") + std::to_string(h);
  for (int m = 0; m < 60; ++m) minutes += (m ? "," : "") + std::to_string(m);
  return "BYHOUR=" + hours + ";BYMINUTE=" + minutes;
}

// A rule counted from 1970 that takes its full share of steps and yields nothing.
const std::string kStepHeavy = "DTSTART:19700101T000000Z\r\nRRULE:FREQ=DAILY;COUNT=1000000000;" + EveryMinuteOfADay() + "\r\n";

TEST_F(CaldavReminders, RulesFromOutsideWriteBoundedRows) {
  const std::string tomorrow = "DTSTART:" + UtcDay(now + kDay) + "T040000Z\r\n";
  // With the alarm that Texts adds itself, the event that uses this carries 51 alarms for one
  // start.
  std::string fifty;
  for (int i = 1; i <= 50; ++i)
    fifty += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT" + std::to_string(i) + "M\r\nEND:VALARM\r\n";
  AddEvent(1, Texts({"DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=1000000000\r\n"}), 0);
  AddEvent(2, Texts({tomorrow + "RRULE:FREQ=SECONDLY\r\n"}), 0);
  AddEvent(3, Texts({tomorrow + "RRULE:FREQ=MINUTELY\r\n" + fifty}), 0);
  AddEvent(4, Texts({"DTSTART;TZID=Evil:" + UtcDay(now + kDay) + "T120000\r\n"},
                    "BEGIN:VTIMEZONE\r\nTZID:Evil\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=SECONDLY\r\n"
                    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
           0);
  // The rule yields 1,440 occurrences a day, but the event ends up with 1,000 rows and stays
  // active: a long result is cut off, not refused.
  AddEvent(5, Texts({"DTSTART:" + UtcDay(now) + "T000000Z\r\nRRULE:FREQ=DAILY;" + EveryMinuteOfADay() + "\r\n"}), 0);
  // At 1,440 occurrences a day a count of 1,000,000,000 lasts some 694,000 days from 1970, so the
  // rule is still running today. Reaching today uses up its steps; unlike the refused rules it
  // stays active, without rows.
  AddEvent(6, Texts({kStepHeavy}), 0);
  AddEvent(7, Ical(1, "Ordinary"), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Factory().UpdateCaldavReminder());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));  // a backstop only
  Strings counts;
  // The left join keeps the events without alarms in the result, counted as 0.
  for (const auto& r : Rows("SELECT e._id, count(r._id) FROM caldavEvent e LEFT JOIN caldavReminder r ON r.event_id = "
                            "e._id GROUP BY e._id ORDER BY e._id;"))
    counts.push_back(r[0] + ":" + r[1]);
  EXPECT_EQ(counts, (Strings{"1:0", "2:0", "3:0", "4:0", "5:1000", "6:0", "7:1"}));
  // Refused rules and zones are kept, marked inactive so that no pass takes them up again.
  EXPECT_EQ(EventMarks(), (Strings{"1:0:now", "2:0:now", "3:0:now", "4:0:now", "5:1:now", "6:1:now", "7:1:now"}));
  calendartest::ExpectLogged("time zone[Evil] changes more often than yearly");
}

TEST_F(CaldavReminders, APassOutOfTimeGoesOnInTheNextMinute) {
  // Each look at this clock costs a millisecond: a rule's full share of steps is some 1,600 looks,
  // so three of them spend a 2-second budget however fast the machine is.
  int64_t ticks = 0;
  // ticks runs on from pass to pass while each call hands out a new budget of 2,000. Three heavy
  // rules need about 3 * 1,600 = 4,800 looks, so event 2 cannot finish in any pass.
  const auto budget = [&] { return Calendar::ReminderBudget(2000, [&] { return ticks++; }); };
  AddEvent(1, Ical(1, "First"), 0);
  AddEvent(2, Texts({kStepHeavy, kStepHeavy, kStepHeavy}), 0);
  AddEvent(3, Ical(1, "Third"), 0);
  auto factory = Factory();
  struct Step {
    const char* name;
    bool complete;
    Strings marks;
    Strings titles;
  };
  // Running out of time is judged by position. In the first pass event 2 comes after event 1, so
  // it is left unmarked for another try. In the second pass event 1 is recent and event 2 starts
  // with the whole budget; failing even then, it is marked inactive, or it would hold up event 3
  // in every later pass.
  const std::vector<Step> steps = {
      {"the heavy event runs out after another: left with the rest", false, {"1:1:now", "2:1:0", "3:1:0"}, {"First"}},
      {"alone it spends a whole budget: kept without reminders", false, {"1:1:now", "2:0:now", "3:1:0"}, {"First"}},
      {"the rest", true, {"1:1:now", "2:0:now", "3:1:now"}, {"First", "Third"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The return value tells whether the pass got through its events, so it is false even in the
    // pass that settles event 2, as event 3 is still waiting.
    EXPECT_EQ(factory.UpdateCaldavReminder(budget()), s.complete);
    EXPECT_EQ(EventMarks(), s.marks);
    Strings titles;
    for (const auto& r : Rows("SELECT title FROM caldavReminder ORDER BY event_id;")) titles.push_back(r[0]);
    EXPECT_EQ(titles, s.titles);
  }
  calendartest::ExpectLogged("event[2] of [cal-1] takes more than a reminder pass");
  calendartest::ExpectLogged("reminder pass out of time");
}

TEST_F(CaldavReminders, AFailedBatchStoresNothing) {
  AddEvent(1, Ical(1, "Review"), 0);
  AddEvent(2, Ical(1, "Removed"), 0, "3");
  AddAlarm(2, "earlier", 1000);
  // The trigger lets deletes through and aborts inserts, so the batch fails at event 1's new alarm
  // while event 2's old alarm is also due for deletion.
  Sql("CREATE TRIGGER refuse_alarms BEFORE INSERT ON caldavReminder BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string before = Sql("SELECT * FROM caldavReminder; SELECT * FROM caldavEvent;");
  auto factory = Factory();
  factory.UpdateCaldavReminder();
  // Comparing both tables covers the delete and the marks too. If the marks outlived the failed
  // insert, event 1 would count as computed and go without its alarm.
  EXPECT_EQ(Sql("SELECT * FROM caldavReminder; SELECT * FROM caldavEvent;"), before);
  calendartest::ExpectLogged("reminder update error");
}

TEST_F(CaldavReminders, TheAlarmsOfOneMinute) {
  AddEvent(1, Ical(1, "Review"), 0);
  // 10:15:00, 10:15:30 and 10:16:00 of 2024-05-01 at UTC+8.
  const int64_t at1015 = calendartest::LocalMs("20240501T101500") / 1000;
  AddAlarm(1, "on the minute", at1015);
  AddAlarm(1, "half past", at1015 + 30);
  AddAlarm(1, "next minute", at1015 + 60);
  auto factory = Factory();
  std::vector<std::vector<std::string>> rows;
  // The minute includes its start and excludes its end: 10:15:00 and 10:15:30 are found, 10:16:00
  // belongs to the next call. Stored triggers are in seconds, the argument in milliseconds.
  factory.GetTriggeredCaldavReminder(at1015 * 1000, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "url-1");
  EXPECT_EQ(rows[0][2], "on the minute");
  EXPECT_EQ(rows[1][2], "half past");
  EXPECT_EQ(rows[1][9], "1");
  // With the table gone the query itself fails. The caller gets no rows and a log entry, not an
  // exception.
  Sql("DROP TABLE caldavReminder;");
  rows.clear();
  factory.GetTriggeredCaldavReminder(at1015 * 1000, rows);
  EXPECT_TRUE(rows.empty());
  calendartest::ExpectLogged("select triggered reminder error");
}

// The row has the column order that GetTriggeredCaldavReminder delivers; its positions 2 and 9,
// title and event_id, are checked in the test above.
struct AlarmTextCase {
  const char* name;
  Strings row;  // eventURL, subid, title, description, dtstart, trigger_type, trigger_time, duration, isdate, event_id
  std::string id;
  std::string title;
  std::string subHead;
  std::string module;
};

TEST_F(CaldavReminders, AlarmTexts) {
  Sql("INSERT INTO caldavAccount (_id, source, account) VALUES (1, 'exchange', 'a'), (2, 'google', 'b');"
      "INSERT INTO caldavCalendar (account_id, accountURL, source) VALUES (1, 'ms-cal', 'exchange'), "
      "(2, 'g-cal', 'google');"
      "INSERT INTO caldavEvent (_id, accountURL, eventURL, content) VALUES (8, 'ms-cal', 'AAMk''x', '{}'), "
      "(9, 'g-cal', '/dav/e9.ics', '');");
  const int64_t ten = calendartest::LocalMs("20240501T100000") / 1000;
  const std::string start = std::to_string(ten);
  const std::string allDay = std::to_string(calendartest::LocalMs("20240501T000000") / 1000);
  // The day word follows start plus duration, not the clock or trigger_time. Start 10:00 less
  // 90,000 seconds is 09:00 the day before, hence "Tomorrow"; midnight plus 54,000 is 15:00 the
  // same day, hence "Today". A trigger_time of 0 changes nothing. The id ends in event_id and
  // isdate, so the all-day row gives 9_1. The module text names the source, with caldav where no
  // calendar is found, and ends with the start in milliseconds.
  const std::vector<AlarmTextCase> cases = {
      {"15 minutes before, Microsoft", {"AAMk'x", "occ-1", "Bob's review", "", start, "1", std::to_string(ten - 900), "-900", "0", "8"},
       "olmar_app_calendar_8_0", "Bob's review", "Today 10:00", "1 exchange_split_AAMk'x_split_occ-1 " + start + "000"},
      {"25 hours before", {"/dav/e9.ics", "", "Standup", "", start, "1", std::to_string(ten - 90000), "-90000", "0", "9"},
       "olmar_app_calendar_9_0", "Standup", "Tomorrow 10:00", "1 google_split_localId_9_split_ " + start + "000"},
      {"absolute at 09:00", {"/dav/e9.ics", "", "Standup", "", start, "0", std::to_string(ten - 3600), "1", "0", "9"},
       "olmar_app_calendar_9_0", "Standup", "Today 10:00", "1 google_split_localId_9_split_ " + start + "000"},
      {"all day, 15 hours after its start", {"/dav/e9.ics", "", "Holiday", "", allDay, "0", "0", "54000", "1", "9"},
       "olmar_app_calendar_9_1", "Holiday", "Today all day", "1 google_split_localId_9_split_ " + allDay + "000"},
      {"15 minutes after a timed start", {"/dav/e9.ics", "", "", "", start, "0", "0", "900", "0", "9"},
       "olmar_app_calendar_9_0", "(No title)", "Today 10:00", "1 google_split_localId_9_split_ " + start + "000"},
      {"an event of no stored calendar", {"unknown", "s", "T", "", start, "1", "0", "-900", "0", "3"},
       "olmar_app_calendar_3_0", "T", "Today 10:00", "1 caldav_split_localId_3_split_s " + start + "000"},
  };
  auto factory = Factory();
  for (const AlarmTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases are asked at 10:00, so a difference in the texts comes from the row alone.
    Calendar::ReminderBase* kind = factory.GetReminder("caldav", ten * 1000);
    EXPECT_TRUE(kind->NeedReminder(c.row));
    EXPECT_EQ(kind->GetId(c.row), c.id);
    EXPECT_EQ(kind->GetTitle(c.row), c.title);
    EXPECT_EQ(kind->GetSubHead(c.row), c.subHead);
    EXPECT_EQ(kind->GetModule(c.row), c.module);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
