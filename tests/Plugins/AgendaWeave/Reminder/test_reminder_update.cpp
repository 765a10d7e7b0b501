// The instance builder on a real file at UTC+8: the marks, series with their exception rows,
// removed events, durations, a failing batch, and the timer's request flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::ReminderUpdate;
using calendartest::LocalMs;
using calendartest::LocalText;
using Strings = std::vector<std::string>;

constexpr int64_t kHour = 3600000;

// One Events row with its Sync row, filled by position, so a new field belongs at the end or the
// scenario tables shift.
struct EventRow {
  int id;
  int64_t guid;           // its Sync row's guid (0: never uploaded)
  const char* start;      // local YYYYMMDDTHHMMSS
  const char* rule;
  const char* synced;
  // Ties an exception to its series: it holds the series' Sync guid as text, "5001" for kSeries.
  // Empty means the row is no exception.
  const char* originalSyncId = "";
  // The start of the occurrence being replaced, in milliseconds. It has to equal the series'
  // computed begin exactly; one millisecond more and the occurrence stays.
  int64_t originalTime = 0;
  // On an exception, "1" keeps its own instance in place of the original occurrence, and "0"
  // removes the occurrence without putting anything there.
  const char* eventStatus = "";
  int lunar = 0;
  int64_t endOffset = kHour;  // dtEnd = start + this; 0 stores dtEnd 0
  const char* duration = "";
};

class InstanceBuilder : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    calendartest::SetZone("Asia/Shanghai");
    CalendarTables::SetUp();
  }

  // Stores the event and the Sync row that gives it a cloud id, joined through the local id
  // "<id>_pc_event". The DELETE clears a Sync row already held under that local id, so one event
  // never ends up with two guids.
  void Add(const EventRow& e) {
    const int64_t start = LocalMs(e.start);
    const std::string id = std::to_string(e.id);
    Run({"INSERT INTO Events (_id, calendar_id, dtStart, dtEnd, rule, duration, lunarEvent, synced, originalSyncId, "
         "originalInstanceTime, eventStatus) VALUES (" +
             id + ", 1, " + std::to_string(start) + ", " + std::to_string(e.endOffset ? start + e.endOffset : 0) +
             ", '" + e.rule + "', '" + e.duration + "', " + std::to_string(e.lunar) + ", '" + e.synced + "', '" +
             e.originalSyncId + "', " + std::to_string(e.originalTime) + ", '" + e.eventStatus + "');",
         "DELETE FROM Sync WHERE localId = '" + id + "_pc_event';",
         "INSERT INTO Sync (guid, localId, tableId, dataClass, localStatus, legacy) VALUES (" +
             std::to_string(e.guid) + ", '" + id + "_pc_event', '" + id + "_pc_event', 20, 0, 0);"});
  }

  // An Instances row as an earlier pass would have left it.
  void AddInstance(int eventId, const char* begin) {
    const int64_t at = LocalMs(begin);
    Run("INSERT INTO Instances VALUES(NULL, " + std::to_string(eventId) + ", " + std::to_string(at) + ", " +
        std::to_string(at + kHour) + ", 0, 0, 0, 0);");
  }

  // "event@local begin" per Instances row, by event and begin.
  Strings Instances() const {
    // Sorted, so the order in which the builder inserts does not matter, but duplicates stay
    // visible. The text stops at minutes, so a begin wrong by seconds would not show here.
    Strings out;
    for (const auto& row : Rows("SELECT event_id, \"begin\" FROM Instances ORDER BY event_id, \"begin\";"))
      out.push_back(row[0] + "@" + LocalText(std::stoll(row[1])));
    return out;
  }

  // "id:synced" per Events row.
  Strings Marks() const {
    // A deleted event is missing from this list, which is how the scenarios tell a removed row
    // from one whose mark was cleared to 0.
    Strings out;
    for (const auto& row : Rows("SELECT _id, synced FROM Events ORDER BY _id;")) out.push_back(row[0] + ":" + row[1]);
    return out;
  }
};

// The starting rows and the complete tables expected after one pass. Anything the builder leaves
// behind or adds beyond instances and marks fails the comparison.
struct Scenario {
  const char* name;
  std::vector<EventRow> events;
  std::vector<std::pair<int, const char*>> earlierInstances;
  Strings instances;
  Strings marks;
};

// The series: 10:00 on 1, 2 and 3 March 2024, cloud id 5001.
const EventRow kSeries{1, 5001, "20240301T100000", "FREQ=DAILY;COUNT=3", "1"};
// Event 2, moved to 15:00 on 2 March. With originalTime at 10:00 that day it stands for the second
// occurrence of kSeries.
EventRow Exception(const char* status, int64_t originalTime, const char* originalSyncId = "5001") {
  return EventRow{2, 5002, "20240302T150000", "", "1", originalSyncId, originalTime, status};
}

// After a successful build the mark goes from 1 or 2 to 0, a mark of 3 deletes the event, and a
// row that cannot be built keeps its mark for a later pass.
TEST_F(InstanceBuilder, MarksSeriesAndExceptions) {
  const int64_t day2 = LocalMs("20240302T100000");
  // In the equal-begins scenario both rules expand to 4 March once and 11 March twice: the series
  // stores two rows, the exception all three. The lunar rows keep the lunar date, so New Year's
  // Day moves from 10 February 2024 to 29 January 2025.
  const std::vector<Scenario> scenarios = {
      {"a never uploaded event is rebuilt alone; an unmarked one is left",
       {{1, 0, "20240301T100000", "", "1"}, {3, 0, "20240305T100000", "", "0"}},
       {{3, "20240305T100000"}},
       {"1@2024-03-01 10:00", "3@2024-03-05 10:00"},
       {"1:0", "3:0"}},
      {"a moved occurrence replaces the series' one",
       {kSeries, Exception("1", day2)},
       {},
       {"1@2024-03-01 10:00", "1@2024-03-03 10:00", "2@2024-03-02 15:00"},
       {"1:0", "2:0"}},
      {"a removed occurrence disappears, with what an earlier pass built for it",
       {kSeries, Exception("0", day2)},
       {{2, "20240302T150000"}},
       {"1@2024-03-01 10:00", "1@2024-03-03 10:00"},
       {"1:0", "2:0"}},
      {"an original time one millisecond off removes nothing",
       {kSeries, Exception("1", day2 + 1)},
       {},
       {"1@2024-03-01 10:00", "1@2024-03-02 10:00", "1@2024-03-03 10:00", "2@2024-03-02 15:00"},
       {"1:0", "2:0"}},
      {"an exception whose series is not here is rebuilt alone",
       {Exception("1", day2, "9999")},
       {},
       {"2@2024-03-02 15:00"},
       {"2:0"}},
      {"a series marked 3 loses its row and its instances",
       {{1, 5001, "20240301T100000", "FREQ=DAILY;COUNT=3", "3"}},
       {{1, "20240301T100000"}},
       {},
       {}},
      {"a rule that yields nothing keeps its mark; the group's other rows are written",
       {{1, 5001, "20240301T100000", "FREQ=DAILY;COUNT=0", "1"}, Exception("1", day2)},
       {},
       {"2@2024-03-02 15:00"},
       {"1:1", "2:0"}},
      {"equal begins: one row for a series, all for an exception row",
       {{1, 5001, "20240304T100000", "FREQ=WEEKLY;BYDAY=MO,MO;COUNT=3", "1"},
        {2, 5002, "20240304T150000", "FREQ=WEEKLY;BYDAY=MO,MO;COUNT=3", "2", "5001", 0, "1"}},
       {},
       {"1@2024-03-04 10:00", "1@2024-03-11 10:00", "2@2024-03-04 15:00", "2@2024-03-11 15:00",
        "2@2024-03-11 15:00"},
       {"1:0", "2:0"}},
      {"a mark of two characters builds nothing and stays",
       {{1, 0, "20240301T100000", "", "12"}},
       {{1, "20240301T100000"}},
       {},
       {"1:12"}},
      {"a lunar yearly event",
       {{1, 0, "20240210T090000", "FREQ=YEARLY;COUNT=2", "1", "", 0, "", 1}},
       {},
       {"1@2024-02-10 09:00", "1@2025-01-29 09:00"},
       {"1:0"}},
      // Lunar 2023-12-30; the twelfth months of 2024..2028 have 29 days: the day after their 29th.
      {"a lunar yearly event on New Year's Eve, the 30th",
       {{1, 0, "20240209T200000", "FREQ=YEARLY;COUNT=6", "1", "", 0, "", 1}},
       {},
       {"1@2024-02-09 20:00", "1@2025-01-29 20:00", "1@2026-02-17 20:00", "1@2027-02-06 20:00",
        "1@2028-01-26 20:00", "1@2029-02-13 20:00"},
       {"1:0"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Run({"DELETE FROM Events;", "DELETE FROM Instances;", "DELETE FROM Sync WHERE dataClass = 20;"});
    for (const EventRow& e : s.events) Add(e);
    for (const auto& [id, begin] : s.earlierInstances) AddInstance(id, begin);
    ReminderUpdate builder(*db);
    // Holds for all scenarios, so an event whose rule yields nothing does not make the pass report
    // failure.
    EXPECT_TRUE(builder.Update());
    EXPECT_EQ(Instances(), s.instances);
    EXPECT_EQ(Marks(), s.marks);
  }
  // Comes from the COUNT=0 scenario, where event 1 keeps its mark.
  calendartest::ExpectLogged("create instance failed [eventid = 1]");
}

// A bare number is milliseconds, and a unit works with or without the leading P and T. P1DT2H30M
// adds up as 86400000 + 7200000 + 1800000 = 95400000. A minus sign puts the end before the begin,
// and unreadable text counts as 0 but still gives an instance.
TEST_F(InstanceBuilder, DurationsWhenTheEndIsZero) {
  const std::vector<std::pair<const char*, int64_t>> durations = {
      {"3600S", kHour},       {"2D", 172800000},   {"90000", 90000},         {"P3600S", kHour},
      {"PT1H", kHour},        {"P1D", 86400000},   {"P1W", 604800000},       {"P1DT2H30M", 95400000},
      {"-PT15M", -900000},    {"+PT15M", 900000},  {"", 0},                  {"PX", 0},
      {"P", 0},               {"PT", 0},
  };
  int id = 1;
  for (const auto& [text, ms] : durations) {
    // Ids rise with the list, so ordering the result by event_id lines row i up with duration i.
    EventRow e{id++, 0, "20240301T100000", "", "1"};
    // Stores dtEnd as 0, which makes the builder fall back on the duration text.
    e.endOffset = 0;
    e.duration = text;
    Add(e);
  }
  ReminderUpdate builder(*db);
  builder.Update();
  const auto rows = Rows("SELECT \"end\" - \"begin\" FROM Instances ORDER BY event_id;");
  ASSERT_EQ(rows.size(), durations.size());
  for (std::size_t i = 0; i < durations.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(durations[i].second)) << durations[i].first;
  calendartest::ExpectLogged("duration format error [PX]");
}

TEST_F(InstanceBuilder, AFailedBatchLeavesEverythingAsItWas) {
  Add(kSeries);
  Add(Exception("1", LocalMs("20240302T100000")));
  AddInstance(1, "20240220T100000");
  // Refuses inserts only, so deleting the old instance would still succeed by itself. The
  // comparison below therefore fails unless that delete and the cleared marks are undone together
  // with the refused insert.
  Run("CREATE TRIGGER refuse_instances BEFORE INSERT ON Instances BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string before = Sql("SELECT * FROM Instances ORDER BY _id; SELECT _id, synced FROM Events ORDER BY _id;");
  ReminderUpdate builder(*db);
  builder.Update();
  EXPECT_EQ(Sql("SELECT * FROM Instances ORDER BY _id; SELECT _id, synced FROM Events ORDER BY _id;"), before);
  calendartest::ExpectLogged("create instances failed");

  // Once the database takes it, the next pass does the work.
  Run("DROP TRIGGER refuse_instances;");
  // The marks are still 1, so the same builder finds the work again without being told. This time
  // the old instance of 20 February goes too.
  builder.Update();
  EXPECT_EQ(Instances(), (Strings{"1@2024-03-01 10:00", "1@2024-03-03 10:00", "2@2024-03-02 15:00"}));
  EXPECT_EQ(Marks(), (Strings{"1:0", "2:0"}));
}

// The first tick runs a pass unasked; a request made during a pass is served at the next tick.
TEST_F(InstanceBuilder, TimerTakesTheRequestOncePerTick) {
  constexpr long kPeriodMs = 40;
  Add({1, 0, "20240301T100000", "", "1"});
  ReminderUpdate builder(*db, kPeriodMs);
  std::atomic<int> passes{0};
  // Runs while the test thread waits, hence the atomic counter. The request is made inside pass 1
  // and must survive that pass; were it cleared at the end, event 2 would keep its mark and the
  // count would stay at 1.
  builder.SetPassObserver([&] {
    // The first pass finds a new mark and asks again while it runs.
    if (++passes == 1) {
      Add({2, 0, "20240302T100000", "", "1"});
      builder.AddTask();
    }
  });
  builder.StartTimer();
  EXPECT_TRUE(WaitUntil([&] { return passes.load() >= 2; }, 5000));
  // The count rises inside the observer, which does not prove that the pass has written its
  // results, so the marks are waited for separately.
  EXPECT_TRUE(WaitUntil([&] { return Marks() == Strings{"1:0", "2:0"}; }, 5000)) << ::testing::PrintToString(Marks());
  // Nothing asks again: ten periods pass without another pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * kPeriodMs));
  EXPECT_EQ(passes.load(), 2);
  builder.AddTask();
  EXPECT_TRUE(WaitUntil([&] { return passes.load() == 3; }, 5000));
  // The observer refers to passes, which is destroyed before builder, so the timer has to be
  // stopped before the test returns. The checks above use EXPECT and therefore cannot leave early
  // and skip this.
  builder.StopTimer();
  builder.AddTask();
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
  EXPECT_EQ(passes.load(), 3);
  // Pass 3 found no marks, and the instances were not built a second time.
  EXPECT_EQ(Instances(), (Strings{"1@2024-03-01 10:00", "2@2024-03-02 10:00"}));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
