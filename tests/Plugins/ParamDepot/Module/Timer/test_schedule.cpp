/*
 * Checks the tick timer and the retry timer by what they put on the process-wide worker queue, and
 * the period and retry delays a ConfigTimer takes from the machine settings. In the two table
 * tests a LogWindow is opened before the case runs, so a record left by an earlier case cannot
 * satisfy a later one. The queue outlives the cases too, so it is drained before each schedule
 * case and before the race. Its messages are compared as "cmd priority failTimes", with "none" for
 * a wait that ran out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"
#include "Plugins/ParamDepot/Module/Timer/ConfigTimer.h"
#include "Plugins/ParamDepot/Module/Timer/TimerMsg.h"
#include "Plugins/ParamDepot/Module/Timer/TimerRetry.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/QueueTap.h"

namespace {
namespace OLMAR_UNITY_ID {

using ServiceConfigNS::ConfigTimer;
using ServiceConfigNS::tagServiceConfigMsg_;
using ServiceConfigNS::TimerMsg;
using ServiceConfigNS::TimerRetry;

const std::string kTick = ServiceConfigNS::MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG;
const std::string kDownload = ServiceConfigNS::MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG;
// 86,400,000 ms. With a period this long no second tick falls due during a case, so a further one
// must come from a call the case makes itself.
constexpr std::int64_t kDayMs = 86400LL * 1000;
// Long enough for a timer thread on a busy machine, short against a period or a delay not yet due.
constexpr int kSoonMs = 2000;
// Waited out in full wherever a case expects "none", so it adds straight to the run time.
constexpr int kQuietMs = 400;

// failTimes goes in as given, and the retry cases expect the same number back: Retry itself does
// not raise it.
tagServiceConfigMsg_ FailedDownload(std::int64_t failTimes) {
  tagServiceConfigMsg_ msg;
  msg.cmd = kDownload;
  msg.failTimes = failTimes;
  msg.taskPriority = 9;  // the queue must look it up again
  return msg;
}

// The delays as the retry policy reads them, indexes -1 to 3.
std::vector<std::int64_t> Delays(ConfigTimer& timer) {
  // Reads one index past either end of the three delays; the cases expect -1 there.
  std::vector<std::int64_t> out;
  for (int i = -1; i <= 3; ++i) out.push_back(timer.GetRetryVal(i));
  return out;
}

struct DelayCase {
  const char* name;
  std::string settings;
  // In seconds, while TimerMsg is given milliseconds.
  std::int64_t period;
  std::vector<std::int64_t> delays;  // GetRetryVal(-1 .. 3)
  std::string cutRecord;             // the error naming the dropped delay, or empty
};

TEST(ScheduleTest, PeriodAndRetryDelays) {
  // The running sum must stay below the period. With 40 the first delay gives 20 and stays, the
  // second gives 40 and is dropped with the third. With 61 the full sum is 60, so the three stay.
  const std::vector<DelayCase> cases{
      {"built-in values", "", 86400, {-1, 20, 20, 20, -1}, ""},
      {"delays shortened by the setting", "RetrySeconds=2\n", 86400, {-1, 2, 2, 2, -1}, ""},
      {"a sum equal to the period cuts that delay and the rest", "PeriodSeconds=40\n", 40, {-1, 20, -1, -1, -1},
       "m_vecRetryTimes sum over at 20,pls check"},
      {"a sum just below the period keeps all three", "PeriodSeconds=61\n", 61, {-1, 20, 20, 20, -1}, ""},
      {"the first delay already reaches the period", "PeriodSeconds=20\n", 20, {-1, -1, -1, -1, -1},
       "m_vecRetryTimes sum over at 20,pls check"},
      {"a setting that is no positive number is ignored", "PeriodSeconds=-5\nRetrySeconds=abc\n", 86400,
       {-1, 20, 20, 20, -1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the timer exists, so that it reads this case's file. Empty settings also write
    // a fresh file, which keeps the previous case's values out.
    cfgtest::UseMachineSettings(c.settings);
    cfgtest::LogWindow log;
    ConfigTimer timer;
    timer.Init();
    EXPECT_EQ(timer.GetTime(), c.period);
    EXPECT_TRUE(timer.IsEnableRetry());
    EXPECT_EQ(Delays(timer), c.delays);
    std::int64_t sum = 0;
    for (int i = 0; i < timer.GetRetrySize(); ++i) sum += timer.GetRetryVal(i);
    EXPECT_LT(sum, timer.GetTime());
    // An empty cutRecord is a check as well: no sum error may be logged.
    if (c.cutRecord.empty())
      EXPECT_FALSE(log.Has(cfgtest::kError, "sum over"));
    else
      EXPECT_TRUE(log.Has(cfgtest::kError, c.cutRecord));
  }
}

struct ScheduleCase {
  const char* name;
  // Runs against the process-wide queue; returns what it took from it, in order.
  std::function<std::vector<std::string>()> run;
  // One entry for each wait that run makes, silence included.
  std::vector<std::string> taken;
  std::string record;  // a record the case must write, "" for none
};

TEST(ScheduleTest, TicksAndRetries) {
  using cfgtest::TakeWithin;
  const std::vector<ScheduleCase> cases{
      {"the first tick comes at once, the next not before the period",
       [] {
         TimerMsg timer(kDayMs);
         timer.SwitchTimer(kDayMs);
         return std::vector<std::string>{TakeWithin(kSoonMs), TakeWithin(kQuietMs)};
       },
       {kTick + " 2 0", "none"},
       "Timer restart : 86400000"},
      {"a second SwitchTimer ticks again at once",
       [] {
         TimerMsg timer(kDayMs);
         timer.SwitchTimer(kDayMs);
         std::vector<std::string> taken{TakeWithin(kSoonMs)};
         // Called once the first tick has been taken, so with a period of a day the second message
         // can only come from this restart.
         timer.SwitchTimer(kDayMs);
         taken.push_back(TakeWithin(kSoonMs));
         taken.push_back(TakeWithin(kQuietMs));
         return taken;
       },
       {kTick + " 2 0", kTick + " 2 0", "none"},
       ""},
      {"10,000 ticks at once (a timer whose waits end at once) queue one message",
       [] {
         TimerMsg timer(kDayMs);
         timer.SwitchTimer(kDayMs);
         std::vector<std::string> taken{TakeWithin(kSoonMs)};
         // The queue is already empty here. The "none" that follows means these direct calls add
         // nothing, whereas a SwitchTimer does bring another tick.
         for (int i = 0; i < 10000; ++i) timer.OnTimer(timer);
         taken.push_back(TakeWithin(kQuietMs));
         return taken;
       },
       {kTick + " 2 0", "none"},
       ""},
      {"a stopped timer ticks no more",
       [] {
         TimerMsg timer(200);
         timer.SwitchTimer(200);
         std::vector<std::string> taken{TakeWithin(kSoonMs)};
         timer.Stop();
         // Removes a tick that came between the take and Stop; it would otherwise count as one
         // sent after Stop. The 600 ms wait below spans three periods.
         cfgtest::DrainQueue();
         taken.push_back(TakeWithin(kQuietMs + 200));
         return taken;
       },
       {kTick + " 2 0", "none"},
       "TimerMsg Stop"},
      {"a retried message keeps its cmd and raised count and takes its command's priority",
       [] {
         TimerRetry retry;
         retry.Init();
         // Due after 1 s, which leaves a second of slack in kSoonMs. The expected priority is 1,
         // not the 9 the message carried in.
         retry.Retry(FailedDownload(2), 1);
         std::vector<std::string> taken{TakeWithin(kSoonMs)};
         retry.Stop();
         return taken;
       },
       {kDownload + " 1 2"},
       "TimerRetry schedule delay : 1 s"},
      {"a retry is not queued before its delay",
       [] {
         TimerRetry retry;
         retry.Init();
         retry.Retry(FailedDownload(1), 3);
         std::vector<std::string> taken{TakeWithin(kQuietMs)};
         // The 3 s retry is still pending here; Stop keeps it out of the queue of later cases.
         retry.Stop();
         return taken;
       },
       {"none"},
       ""},
      {"Retry after Stop is refused",
       [] {
         TimerRetry retry;
         retry.Init();
         retry.Stop();
         retry.Retry(FailedDownload(1), 1);
         retry.Init();  // a new Init does not lift the stop
         retry.Retry(FailedDownload(1), 1);
         // Outlasts the 1 s delay by half a second, so a retry that had been scheduled would show.
         return std::vector<std::string>{TakeWithin(1500)};
       },
       {"none"},
       "TimerRetry abort for Stoped"},
      {"a retry scheduled before Stop never reaches the queue",
       [] {
         TimerRetry retry;
         retry.Init();
         retry.Retry(FailedDownload(1), 1);
         retry.Stop();
         return std::vector<std::string>{TakeWithin(1500)};
       },
       {"none"},
       "TimerRetry Stop}"},
      {"Retry without a scheduler queues nothing",
       [] {
         TimerRetry retry;
         retry.Retry(FailedDownload(1), 1);
         return std::vector<std::string>{TakeWithin(kQuietMs)};
       },
       {"none"},
       "m_pTimer nullptr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::DrainQueue();
    cfgtest::LogWindow log;
    // The timers are locals of run, so what they log while being destroyed also falls inside the
    // window.
    EXPECT_EQ(c.run(), c.taken);
    if (!c.record.empty()) { EXPECT_TRUE(log.Has(cfgtest::kInfo, c.record) || log.Has(cfgtest::kError, c.record)); }
  }
}

// Retry on the worker and Stop on the host's thread: whichever comes first, the scheduler is never
// used after Stop freed it and nothing reaches the queue.
TEST(ScheduleTest, RetryAndStopRacing) {
  cfgtest::DrainQueue();
  constexpr int kRounds = 200;
  // Each round needs a new TimerRetry, since a stopped one stays stopped even after another Init.
  for (int round = 0; round < kRounds; ++round) {
    TimerRetry retry;
    retry.Init();
    std::thread worker([&retry] { retry.Retry(FailedDownload(1), 1); });
    std::thread host([&retry] { retry.Stop(); });
    worker.join();
    host.join();
  }
  // One wait serves the 200 rounds: the last retry would fall due within it, the earlier ones
  // sooner.
  EXPECT_EQ(cfgtest::TakeWithin(1500), "none");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
