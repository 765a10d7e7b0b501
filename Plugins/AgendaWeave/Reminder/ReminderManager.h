#pragma once
// The calendar's reminder thread: once a wall-clock minute it refreshes the linked-account alarms,
// and when the user's reminder switch is on starts the notification program for every reminder
// due in that minute, waiting for each to end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Sync/StoppableWait.h"
#include "base/Sync/WorkerThread.h"

namespace Calendar {

class ReminderBase;
class ReminderFactroy;

class ReminderManager {
 public:
  enum State : int32_t { kRunning = 0, kPaused = 1, kStopped = 2 };

  static constexpr int64_t kMinuteMs = 60000;
  // Minutes that run by while a pass waits for the notification program are made up, but only
  // this many: a longer gap is a sleep or a moved clock, not a slow pass.
  static constexpr int kMaxMadeUpMinutes = 30;
  // The look for a new minute on a clock set by a test, and the wait while paused. On the system
  // clock the worker sleeps until the next minute begins instead, and a state change wakes it.
  static constexpr int kRunningLookMs = 100;
  static constexpr int kPausedLookMs = 500;
  // After a minute's first millisecond, so the worker never wakes just before it.
  static constexpr int kPastTheMinuteMs = 20;
  static const char* const kDefaultProgram;  // from the host's folder
  static const char* const kSettingsSection;

  // Everything a test replaces; an empty member keeps the plug-in's own.
  struct Seams {
    std::function<int64_t()> now;                                // default: ReminderClock
    std::function<std::unique_ptr<ReminderFactroy>()> factory;  // default: the process's store
    std::string settingsPath;                                    // default: config.ini beside the host
    std::function<void(int64_t minute)> passObserver;            // called after each pass
    // The linked-account part of a pass: its time per minute and the clock it is read on.
    int64_t passBudgetMs = 0;              // default: ReminderBudget::kDefaultBudgetMs
    std::function<int64_t()> passClock;    // default: steady_clock, milliseconds
  };

  ReminderManager();
  explicit ReminderManager(Seams seams);
  ~ReminderManager();
  ReminderManager(const ReminderManager&) = delete;
  ReminderManager& operator=(const ReminderManager&) = delete;

  bool Start();
  bool Pause();
  bool Resume();
  // Returns at once; a pass under way ends at its next look at the state.
  bool Stop();

  // The minute (milliseconds since 1970, a multiple of kMinuteMs) of a time.
  static int64_t MinuteOf(int64_t ms);

 private:
  void Woker();
  void Reminder(int64_t minute);
  void Trigger(ReminderBase& kind, const std::vector<std::string>& row);
  bool ExecuteReminder(const std::string& path, const std::vector<std::string>& args);
  void ReadProgramSettings();
  // Sleeps up to ms, waking early for a change of state.
  void Look(int ms);
  // The sleep of a running worker: until the next minute begins on the system clock, the fixed
  // look on a clock a test set.
  int RunningLookMs();
  void SetState(State next);

  std::string popNoticePath;
  std::string popNoticeFolder;
  std::string appId;
  std::atomic<int32_t> state{kPaused};
  Seams m_seams;
  bool m_systemClock;  // no clock was handed in
  SystemTool::StoppableWait m_look;
  // Last, so it is stopped and joined before the rest goes.
  SystemTool::WorkerThread worker;
};

}  // namespace Calendar
