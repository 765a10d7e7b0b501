/*
 * Serves the time from one shared replaceable function, or from system_clock while none is set,
 * with a single mutex guarding each access to that function.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace Calendar {

namespace {

std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

std::function<int64_t()>& Source() {
  static std::function<int64_t()> source;
  return source;
}

}  // namespace

int64_t ReminderClock::NowMs() {
  {
    std::lock_guard<std::mutex> hold(ClockLock());
    // Runs with the lock held, so the function must not call ReminderClock itself: std::mutex is
    // not recursive.
    if (Source()) return Source()();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ReminderClock::Set(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> hold(ClockLock());
  Source() = std::move(now);
}

bool ReminderClock::IsSystem() {
  std::lock_guard<std::mutex> hold(ClockLock());
  return !Source();
}

}  // namespace Calendar
