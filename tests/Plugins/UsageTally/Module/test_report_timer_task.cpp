// The hourly task over a fresh "Report.db": its schedule shortened to milliseconds, its clock
// fixed, the rows it moves and deletes read back with sqlite3.
#include <gtest/gtest.h>

#include <Poco/LocalDateTime.h>
#include <Poco/Util/TimerTask.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/UsageTally/Module/ReportTimerTask.h"
#include "base/IO/JsonDocument.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceReport::ReportTimerTask;
using Steady = std::chrono::steady_clock;

// A zone with summer time: midnight of a July day is 22:00 UTC of the day before.
const char* const kSummerTimeZone = "Europe/Berlin";
// 1720994400 seconds is 2024-07-14 22:00 UTC, which is 00:00 on 15 July at UTC+2. The value for 14
// July is exactly 86,400,000 ms less, as no clock change lies between the two.
const char* const kJuly15Midnight = "1720994400000";
const char* const kJuly14Midnight = "1720908000000";

// The process's time zone for the test's life.
class TimeZone {
 public:
  // The earlier value is copied into a string before setenv runs, because setenv may invalidate
  // the pointer that getenv returned. The tzset call then makes the C library take up the new
  // zone.
  explicit TimeZone(const char* zone) {
    const char* earlier = std::getenv("TZ");
    m_had = earlier != nullptr;
    if (earlier) m_earlier = earlier;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (m_had)
      ::setenv("TZ", m_earlier.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string m_earlier;
  // Tells a TZ that was unset from one set to empty text; the destructor must unset the first and
  // write back the second.
  bool m_had = false;
};

// The date is built at each call, not here, so it takes the offset of the zone in force when the
// task asks. Captures are by value because the parameters are gone by then.
ReportTimerTask::LocalClock FixedClock(int year, int month, int day, int hour = 10, int minute = 30) {
  return [=] { return Poco::LocalDateTime(year, month, day, hour, minute, 0); };
}

// The value as JsonDocument writes the object: the form every other OperLog value has.
std::string CounterValue(int succeeded, int total, int type = 0) {
  SystemTool::IO::JsonDocument doc;
  // This is FixedClock(2024, 7, 16) at its default 10:30, so the expected text matches only rows
  // moved under that clock.
  doc.SetKeyValue("report_create_time", "2024-07-16 10:30:00");
  doc.SetKeyValue("succeed_count", succeeded);
  doc.SetKeyValue("total_count", total);
  // Type 0 leaves the key out altogether, as expected for event W688|10086.
  if (type) doc.SetKeyValue("type", type);
  return doc.ToJson();
}

class HourlyTask : public usagetest::StoreFixture {
 protected:
  // Makes one whole run on the calling thread, without a timer, so its results can be checked as
  // soon as this returns. The do-nothing task only fills the reference parameter; Poco counts
  // references to it, so it lives on the heap in a Ptr.
  void Run(ReportTimerTask& task) {
    struct NoTask : Poco::Util::TimerTask {
      void run() override {}
    };
    Poco::Util::TimerTask::Ptr unused(new NoTask);
    task.onTimerCommon(*unused);
  }
  // The sort makes the result independent of the order in which rows were moved, and ifnull shows
  // a NULL extData5 as 'none', apart from empty text.
  const char* const kMoved = "select eventID, value, createTime, pType, extData3, extData4, "
                             "ifnull(extData5, 'none') from OperLog order by createTime, eventID, extData4;";
};

TEST_F(HourlyTask, PastCountersBecomeOperLogRows) {
  // Declared before the task so that the zone is set when the task first reads local time and is
  // restored only after the task is gone.
  const TimeZone zone(kSummerTimeZone);
  // The columns give the total before the successes, while CounterValue takes the successes first:
  // the row (23, 7, 6) is expected as CounterValue(6, 7, 3). For W688|10085 the modelIDs 21, 22
  // and 23 become types 1, 2 and 3.
  Query("insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum, extData4) values"
        "('2024-07-16', 'W688|10085', 21, 5, 4, 'u1'),"
        "('2024-07-15', 'W688|10085', 21, 3, 2, 'u1'),"
        "('2024-07-15', 'W688|10085', 22, 1, 1, 'u2'),"
        "('2024-07-14', 'W688|10085', 23, 7, 6, 'u1'),"
        "('2024-07-15', 'W688|10086', 1, 2, 0, 'u1');");
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, FixedClock(2024, 7, 16));
  task.SynInfoReport();
  struct Row {
    std::string eventId, value, createTime, user;
  };
  // Listed in the order kMoved sorts by: 14 July first, then 15 July by event and user.
  const std::vector<Row> expected = {
      {"W688|10085", CounterValue(6, 7, 3), kJuly14Midnight, "u1"},
      {"W688|10085", CounterValue(2, 3, 1), kJuly15Midnight, "u1"},
      {"W688|10085", CounterValue(1, 1, 2), kJuly15Midnight, "u2"},
      {"W688|10086", CounterValue(0, 2), kJuly15Midnight, "u1"},
  };
  std::string rows;
  for (const Row& r : expected) rows += r.eventId + "|" + r.value + "|" + r.createTime + "|0|1.0.0.0|" + r.user + "|none\n";
  EXPECT_EQ(Query(kMoved), rows);
  // The clock says 16 July, so that day's counter is still growing and must stay.
  EXPECT_EQ(Query("select reportDate, modelID, totalNum from SyncInfo;"), "2024-07-16|21|5\n");
  // JsonDocument wrote both sides of the comparison above, so an error in its output would match
  // itself. Python's parser reads the values independently, and None stands for the absent type.
  EXPECT_EQ(usagetest::PythonEach(usagetest::Lines(Query("select value from OperLog order by createTime, eventID, extData4;")),
                                  "v.get('type'), v['total_count'], v['succeed_count']"),
            (std::vector<std::string>{"3 7 6", "1 3 2", "2 1 1", "None 2 0"}));
}

// The first report leaves the counter at 1 of 1. The hook adds a second after the task has read
// the rows but before it changes them, so the moved value must be 2 of 2. A value taken from the
// earlier read would lose one count.
TEST_F(HourlyTask, AnUpdateAfterTheQueryIsMovedWithItsRow) {
  const TimeZone zone(kSummerTimeZone);
  // Stored by the day-counter kind, as the queue thread stores it.
  const auto syncResult = usagetest::Record("W688|10085", R"({"moduleID":21,"result":1})",
                                            usagetest::LocalMs("2024-07-15 12:00:00"), true);
  ASSERT_TRUE(worker->Report(syncResult));
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, FixedClock(2024, 7, 16));
  task.betweenQueryAndBatch = [&] { ASSERT_TRUE(worker->Report(syncResult)); };
  task.SynInfoReport();
  EXPECT_EQ(Query("select value from OperLog;"), CounterValue(2, 2, 1) + "\n");
  EXPECT_EQ(Query("select count(*) from SyncInfo;"), "0\n");
}

// The insert gives no extData4. In SQL a comparison with NULL by = is never true, so a delete
// matching the user that way would leave such a row behind, and the second run would move it
// again.
TEST_F(HourlyTask, RowsWithoutAUserAreMovedOnce) {
  const TimeZone zone(kSummerTimeZone);
  Query("insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum) values"
        "('2024-07-15', 'W688|10086', 1, 2, 1);");
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, FixedClock(2024, 7, 16));
  task.SynInfoReport();
  task.SynInfoReport();
  EXPECT_EQ(Query("select eventID, value, extData4 from OperLog;"), "W688|10086|" + CounterValue(1, 2) + "|\n");
  EXPECT_EQ(Query("select count(*) from SyncInfo;"), "0\n");
}

TEST_F(HourlyTask, ABadRowStaysAndTheRunGoesOn) {
  const TimeZone zone(kSummerTimeZone);
  // SQLite accepts the text 'abc' even in an integer column, which gives the task a row it cannot
  // convert. The old DayReport row shows whether the run still reaches its last step.
  Query("insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum, extData4) values"
        "('2024-07-15', 'W688|10085', 'abc', 1, 1, 'u1'),"
        "('2024-07-15', 'W688|10086', 1, 2, 1, 'u1');"
        "insert into DayReport(reportDate, eventID) values('2024-01-01', 'W688|10030');");
  // Made before the run, so that lines left by earlier tests do not satisfy the checks.
  const usagetest::LogSince log;
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, FixedClock(2024, 7, 16));
  Run(task);
  EXPECT_TRUE(log.Has("SyncInfo row left in place")) << log.Text();
  EXPECT_TRUE(log.Has("Report end")) << log.Text();
  EXPECT_EQ(Query("select eventID from OperLog;"), "W688|10086\n");
  EXPECT_EQ(Query("select modelID from SyncInfo;"), "abc\n");
  EXPECT_EQ(Query("select count(*) from DayReport;"), "0\n");
}

TEST_F(HourlyTask, ExpiredDayMarksGo) {
  Query("insert into DayReport(reportDate, eventID) values"
        "('2023-11-30', 'a'), ('2023-12-31', 'b'), ('2024-01-01', 'c'), ('2024-02-29', 'd');"
        "insert into OperLog(eventID) values('W1|1');"
        "insert into SyncInfo(reportDate, eventID, modelID, totalNum, successNum) values('2023-01-01', 'e', 1, 1, 1);");
  // From 1 March 2024, 60 days back (29 in February, 31 in January) is 1 January, which stays; 31
  // December is 61 days back and goes. At half past midnight in a zone an hour or more ahead of
  // UTC, the UTC date is still 29 February, and a limit taken from it would keep 31 December too.
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, FixedClock(2024, 3, 1, 0, 30));
  task.DeleteExpiredData(ReportTimerTask::kDayReportKeepDays);
  EXPECT_EQ(Query("select reportDate from DayReport order by reportDate;"), "2024-01-01\n2024-02-29\n");
  EXPECT_EQ(Query("select count(*) from OperLog;"), "1\n");
  // The SyncInfo row is older than every deleted mark, yet it stays: this call clears DayReport
  // alone.
  EXPECT_EQ(Query("select count(*) from SyncInfo;"), "1\n");
}

// Each run reads the clock twice (the counters, the expired marks); the clock records when.
class RecordingClock {
 public:
  // The returned function keeps a pointer to this object, so the clock must outlive the task; the
  // tests declare it first. A held call is recorded before it waits, and the wait gives up the
  // mutex, so WaitCalls and Calls still work during the hold.
  ReportTimerTask::LocalClock Clock() {
    return [this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_calls.push_back(Steady::now());
      m_changed.notify_all();
      if (m_holdAt == m_calls.size()) m_changed.wait(lock, [this] { return !m_holdAt; });
      return Poco::LocalDateTime(2024, 7, 16, 10, 30, 0);
    };
  }
  // The call with this number (from 1) waits until Release.
  void HoldAt(std::size_t call) {
    // Set this before the call is made: the number is compared once, as the call is recorded, so a
    // later setting misses it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdAt = call;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_holdAt = 0;
    }
    m_changed.notify_all();
  }
  // Gives false when the bound passes first. Calls made before the wait count too, as the
  // condition is tested on entry.
  bool WaitCalls(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_calls.size() >= count; });
  }
  // Returns a copy, since the timer's thread may still be adding to the list.
  std::vector<Steady::time_point> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Steady::time_point> m_calls;
  // 0 holds nothing, as the first call already has number 1.
  std::size_t m_holdAt = 0;
};

TEST_F(HourlyTask, ShortenedScheduleAndAStopDuringARun) {
  using std::chrono::milliseconds;
  constexpr long kFirst = 300;
  constexpr long kInterval = 400;
  RecordingClock clock;
  // The second run's first clock call holds that run.
  clock.HoldAt(3);
  ReportTimerTask task(kFirst, kInterval, clock.Clock());
  // Taken before Init, so the lower bounds hold however long Init takes: 300 ms to the first run
  // and 700 ms to the second.
  const Steady::time_point initAt = Steady::now();
  task.Init(nullptr);
  ASSERT_TRUE(clock.WaitCalls(3));
  const std::vector<Steady::time_point> calls = clock.Calls();
  EXPECT_GE(calls[0] - initAt, milliseconds(kFirst)) << "the first run waits for the first delay";
  EXPECT_GE(calls[2] - initAt, milliseconds(kFirst + kInterval)) << "the second run one interval later";
  EXPECT_LT(calls[2] - calls[0], milliseconds(kInterval * 3)) << "and not much later";

  const usagetest::LogSince log;
  task.Stop();  // returns while the run is held
  EXPECT_TRUE(log.Has("ReportTimerTask stop")) << log.Text();
  clock.Release();
  ASSERT_TRUE(clock.WaitCalls(4)) << "the held run goes on to its end";
  EXPECT_TRUE(log.Has("Report end")) << log.Text();
  // No event marks a run that does not come: three intervals pass without one.
  std::this_thread::sleep_for(milliseconds(kInterval * 3));
  // Two runs of two reads each; a third run would have made it at least 5.
  EXPECT_EQ(clock.Calls().size(), 4u);
}

// A timer that fires far too often (a fixed-rate timer catching up, or waits cut short by a faked
// clock): 10,000 ticks at once make one run, which reads the clock twice.
TEST_F(HourlyTask, ABurstOfTicksMakesOneRun) {
  RecordingClock clock;
  ReportTimerTask task(ReportTimerTask::kFirstDelayMs, ReportTimerTask::kIntervalMs, clock.Clock());
  task.Init(nullptr);
  struct NoTask : Poco::Util::TimerTask {
    void run() override {}
  };
  Poco::Util::TimerTask::Ptr unused(new NoTask);
  for (int i = 0; i < 10000; ++i) task.OnTick(*unused);
  task.Stop();
  // One run per tick would give 20,000. The count is read without waiting, so both reads must be
  // done by now.
  EXPECT_EQ(clock.Calls().size(), 2u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
