#pragma once
#include <Poco/LocalDateTime.h>
#include <Poco/Util/Timer.h>
#include <Poco/Util/TimerTask.h>

#include <functional>
#include <memory>

#include "base/Sync/TickGate.h"

namespace SyncServiceReport {

class InstallPkg;
class Report;

// The plug-in's hourly run on a timer thread of its own: the openId again to the report server,
// the installer's record files as usage events, past days' sync counters moved into OperLog rows
// and old DayReport rows removed.
class ReportTimerTask {
 public:
  static constexpr long kFirstDelayMs = 60000;
  static constexpr long kIntervalMs = 3600000;
  static constexpr int kDayReportKeepDays = 60;

  // The local date and time a run works with.
  using LocalClock = std::function<Poco::LocalDateTime()>;

  explicit ReportTimerTask(long firstDelayMs = kFirstDelayMs, long intervalMs = kIntervalMs,
                           LocalClock clock = [] { return Poco::LocalDateTime(); });
  virtual ~ReportTimerTask();
  ReportTimerTask(const ReportTimerTask&) = delete;
  ReportTimerTask& operator=(const ReportTimerTask&) = delete;

  void Init(Report* plugin);
  // One run; only the timer thread calls it (and tests).
  void onTimerCommon(Poco::Util::TimerTask& task);
  // The timer's callback: a run, unless the last one began less than half an interval ago (a
  // fixed-rate timer catching up, or one whose waits end at once).
  void OnTick(Poco::Util::TimerTask& task);
  void SynInfoReport();
  void DeleteExpiredData(int days);
  // No run starts after it; a run in progress goes on to its end.
  void Stop();

  // Runs between the counters' query and the batch that moves them.
  std::function<void()> betweenQueryAndBatch;

 private:
  const long firstDelay;
  const long interval;
  const LocalClock clock;
  Poco::Util::TimerTask::Ptr task;
  Report* report = nullptr;
  std::shared_ptr<InstallPkg> installPkg;
  SystemTool::TickGate ticks;
  // Last, so that it is destroyed first: its thread ends (after a run in progress) before the
  // checker and the task go.
  Poco::Util::Timer timer;
};

}  // namespace SyncServiceReport
