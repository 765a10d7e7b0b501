// Reminder kinds over instance rows of a real file at UTC+8: which minute each reminder is due
// in, and its id, title, sub-head and module text worded from the test config.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"
#include "base/BaseHeader.h"
#include "base/SqlText.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::ReminderBase;
using Calendar::ReminderFactroy;
using calendartest::LocalMs;

constexpr int64_t kMinuteMs = 60000;
// 2024-05-01T00:00:00Z.
constexpr int64_t kMayFirstUtc = 1714521600000LL;

// One table row: the event and instance to store, the minute of the pass, and what the kind must
// answer. When due is false the texts are not compared, so those rows leave them empty. The last
// three fields have defaults, so a row names them only when the zone, the alarm mark or the note
// type matters.
struct KindCase {
  const char* name;
  const char* calendar;
  std::string title;
  int64_t begin;
  // The event's own start, while begin is the start of the stored instance. They differ only in
  // the anniversary row: 2019-05-01 against 2024-05-01 gives the "5 years" of its sub-head.
  int64_t dtStart;
  const char* allDay;
  const char* reminders;
  int64_t minute;  // the pass's minute
  bool due;
  std::string offset;  // the id's tail
  std::string heading;
  std::string subHead;
  std::string module;  // "*" : "1 <event> <begin>"
  // Decides which midnight an all-day event counts from. With begin at 00:00 UTC and -540 (nine
  // hours after), "UTC" means local midnight, so the reminder is due at 01:00 UTC, which is 09:00
  // at UTC+8; "Asia/Shanghai" leaves begin as it is, so it is due at 09:00 UTC.
  const char* timezone = "Asia/Shanghai";
  const char* hasAlarm = "1";
  const char* noteType = "";
};

class ReminderKinds : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    calendartest::SetZone("Asia/Shanghai");
    CalendarTables::SetUp();
  }

  // Runs one row from empty tables through the same steps a pass takes: select the rows, pick the
  // kind, ask whether it is due, then read the texts. The event is stored as 7 and its instance as
  // 31, numbers the expected id and module text rely on.
  void Check(const KindCase& c) {
    SCOPED_TRACE(c.name);
    // A row left by the previous case could fall into the same window and break the single-row
    // check below.
    Run(std::vector<std::string>{"DELETE FROM Events;", "DELETE FROM Instances;"});
    // Only the title is quoted by SqlText; the other texts are pasted between quotes, so a
    // reminder list or zone in the table must not contain a single quote.
    Run("INSERT INTO Events (_id, calendar_id, title, dtStart, allDay, lunarEvent, reminderList, noteType, noteGuid, "
        "hasAlarm, timezone) VALUES (7, " + CalendarId(c.calendar) + ", " + SystemTool::SqlText::Literal(c.title) + ", " +
        std::to_string(c.dtStart) + ", '" + c.allDay + "', 0, '" + c.reminders + "', '" + c.noteType + "', 'n-42', '" +
        c.hasAlarm + "', '" + c.timezone + "');");
    Run("INSERT INTO Instances VALUES(31, 7, " + std::to_string(c.begin) + ", " + std::to_string(c.begin + 3600000) +
        ", 0, 0, 0, 0);");
    ReminderFactroy factory(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
    std::vector<std::vector<std::string>> rows;
    factory.SelectEventInWeek(c.minute, rows);
    // A reminder that is not due may be turned down in two places: the query returns no row, or
    // NeedReminder refuses the row it got. Both are accepted here, while a due case without a row
    // fails on the next line.
    if (!c.due && rows.empty()) return;
    // A failed ASSERT leaves only this helper, so the table loop still goes on to the next case.
    ASSERT_EQ(rows.size(), 1u);
    // The kind is chosen by the calendar's display name as the query returned it, which is how
    // "birthday" and "Birthday" come to be worded differently.
    ReminderBase* kind = factory.GetReminder(rows[0][ReminderBase::kDisplayName], c.minute);
    ASSERT_EQ(kind->NeedReminder(rows[0]), c.due);
    if (!c.due) return;
    EXPECT_EQ(kind->GetId(rows[0]), "olmar_app_calendar_31_" + c.offset);
    EXPECT_EQ(kind->GetTitle(rows[0]), c.heading);
    EXPECT_EQ(kind->GetSubHead(rows[0]), c.subHead);
    EXPECT_EQ(kind->GetModule(rows[0]), c.module == "*" ? "1 7 " + std::to_string(c.begin) : c.module);
  }
};

// Positive minutes lie before the start and negative ones after it. 1500 is 25 hours, so 15:00 on
// 1 May is announced at 14:00 on 30 April; -1500 falls at 16:00 on 2 May. 3780 before an all-day
// start is 63 hours, 09:00 UTC on 28 April, and is worded as a 3-day notice.
TEST_F(ReminderKinds, DueMinutesAndTexts) {
  const int64_t at15 = LocalMs("20240501T150000");
  const int64_t allDayUtc = kMayFirstUtc;  // an all-day event kept at midnight UTC
  std::string sixty;
  // The title limit counts characters, not bytes: these 180 bytes must come back as 150, and a cut
  // at byte 50 would split a character.
  for (int i = 0; i < 60; ++i) sixty += "\xE6\x97\xA5";  // 60 characters of three bytes
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\xE6\x97\xA5";
  const std::vector<KindCase> cases = {
      {"15 minutes before 15:00", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":15}])",
       LocalMs("20240501T144500"), true, "15", "Review", "Today 15:00", "*"},
      {"a minute early is not due", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":15}])",
       LocalMs("20240501T144400"), false, "", "", "", ""},
      {"1500 minutes: the day before, entry 1", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":1500}])",
       LocalMs("20240430T140000"), true, "1500", "Review", "Tomorrow 15:00", "*"},
      {"4320 minutes: entry 3", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":4320}])",
       LocalMs("20240428T150000"), true, "4320", "Review", "2024/05/01 15:00", "*"},
      {"eight days ahead is outside the window", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":11520}])",
       LocalMs("20240423T150000"), false, "", "", "", ""},
      {"after the start: the nearest entry", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":-1500}])",
       LocalMs("20240502T160000"), true, "-1500", "Review", "Today 15:00", "*"},
      {"the first of equal entries; one without minutes is at the start", "Local calendar", "Review", at15, at15, "0",
       R"([{"minutes":30},{"minutes":30},{"other":1}])", at15, true, "0", "Review", "Today 15:00", "*"},
      {"all day kept in UTC, -540: 09:00 local", "Local calendar", "Holiday", allDayUtc, allDayUtc, "1",
       R"([{"minutes":-540}])", kMayFirstUtc + 3600000, true, "-540", "Holiday", "Today all day", "*", "UTC"},
      {"all day in its own zone, -540: 09:00 UTC", "Local calendar", "Holiday", allDayUtc, allDayUtc, "1",
       R"([{"minutes":-540}])", kMayFirstUtc + 9 * 3600000, true, "-540", "Holiday", "Today all day", "*"},
      {"all day, 900: entry 1", "Local calendar", "Holiday", allDayUtc, allDayUtc, "1", R"([{"minutes":900}])",
       kMayFirstUtc - 900 * kMinuteMs, true, "900", "Holiday", "Tomorrow all day", "*"},
      {"all day, 3780: the count before entry 3", "Local calendar", "Holiday", allDayUtc, allDayUtc, "1",
       R"([{"minutes":3780}])", kMayFirstUtc - 3780 * kMinuteMs, true, "3780", "Holiday", "3-day notice 2024/05/01", "*"},
      {"an empty list", "Local calendar", "Review", at15, at15, "0", "[]", at15, false, "", "", "", ""},
      {"no alarm", "Local calendar", "Review", at15, at15, "0", R"([{"minutes":0}])", at15, false, "", "", "", "",
       "Asia/Shanghai", "0"},
      {"a lower-case birthday is the default kind", "birthday", "Ann", at15, at15, "0", R"([{"minutes":0}])", at15, true,
       "0", "Ann", "Today 15:00", "*"},
      {"birthday on the day", "Birthday", "Ann", allDayUtc, allDayUtc, "1", R"([{"minutes":-540}])",
       kMayFirstUtc + 9 * 3600000, true, "-540", "Ann has a birthday today", "Send Ann your wishes", "*"},
      {"birthday the day before", "Birthday", "Ann", allDayUtc, allDayUtc, "1", R"([{"minutes":900}])",
       kMayFirstUtc - 900 * kMinuteMs, true, "900", "Birthday of Ann", "Tomorrow all day", "*"},
      {"anniversary on the day, five years on", "Olmar Anniversary", "Wedding", allDayUtc,
       LocalMs("20190501T000000"), "1", R"([{"minutes":-540}])", kMayFirstUtc + 9 * 3600000, true, "-540",
       "Wedding", "Today all day: 5 years", "*"},
      {"a note", "Notes", "Call", at15, at15, "0", R"([{"minutes":0}])", at15, true, "0", "Call", "Today 15:00",
       "2 1 n-42", "Asia/Shanghai", "1", "note"},
      {"a to-do", "Notes", "Call", at15, at15, "0", R"([{"minutes":0}])", at15, true, "0", "Call", "Today 15:00",
       "2 2 n-42", "Asia/Shanghai", "1", "todo"},
      {"sixty characters become fifty", "Local calendar", sixty, at15, at15, "0", R"([{"minutes":0}])", at15, true, "0",
       fifty, "Today 15:00", "*"},
      {"no title", "Local calendar", "", at15, at15, "0", R"([{"minutes":0}])", at15, true, "0", "(No title)",
       "Today 15:00", "*"},
  };
  // "birthday" names no built-in calendar: give it one.
  Run("INSERT INTO Calendar (displayName, accountType) VALUES ('birthday', 'LOCAL');");
  for (const KindCase& c : cases) Check(c);
  // Looked for once after the whole table, since every case stores its event under the id 7.
  calendartest::ExpectLogged("event [7] has no reminders");
}

// An all-day reminder kept in UTC follows the computer's zone: 09:00 in New York.
TEST_F(ReminderKinds, AllDayInNewYork) {
  // Replaces the zone chosen in SetUp. New York is at UTC-4 in May, so local midnight is 04:00 UTC
  // and nine hours later is 13:00 UTC, the 13 hours added below.
  calendartest::SetZone("America/New_York");
  Check({"all day kept in UTC, -540, New York", "Local calendar", "Holiday", kMayFirstUtc, kMayFirstUtc, "1",
         R"([{"minutes":-540}])", kMayFirstUtc + 13 * 3600000, true, "-540", "Holiday", "Today all day", "*", "UTC"});
}

TEST_F(ReminderKinds, AFailedQueryIsLoggedAndGivesNoRows) {
  Run("DROP TABLE Instances;");
  ReminderFactroy factory(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
  std::vector<std::vector<std::string>> rows;
  factory.SelectEventInWeek(kMayFirstUtc, rows);
  EXPECT_TRUE(rows.empty());
  // For this minute the window reaches one day back (86400000 ms) and eight days ahead (691200000
  // ms), with the upper end excluded. The lower end is not simply the minute less 24 hours: the
  // -1500 case above needs a row that began 25 hours earlier.
  calendartest::ExpectLogged("FROM Instances JOIN Events ON Instances.\"begin\" >= 1714435200000 AND \"begin\" < 1715212800000");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
