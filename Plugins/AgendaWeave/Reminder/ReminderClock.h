#pragma once
// The reminders' one clock: milliseconds since 1970 from the system, or from a function tests set
// so that windows of days need no waiting.
#include <cstdint>
#include <functional>

namespace Calendar {

class ReminderClock {
 public:
  static int64_t NowMs();
  // An empty function restores the system clock.
  static void Set(std::function<int64_t()> now);
  // True while no function is set: the time then moves on by itself, so a wait may be timed by it.
  static bool IsSystem();
};

}  // namespace Calendar
