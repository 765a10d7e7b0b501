#pragma once
// A polling timer's ticks as its owner counts them: a tick counts only when at least half the
// timer's period has passed since the last counted one, on the steady clock. A timer that misfires
// (a wait that times out at once under a faked clock, a burst after a stall) then wakes its pass no
// more often than its period allows. Arm restarts the count with the timer: the tick that comes at
// once after a start counts.
#include <chrono>
#include <functional>
#include <mutex>

namespace SystemTool {

class TickGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // On the steady clock, or on the given one (tests).
  explicit TickGate(Now now = Now());
  TickGate(const TickGate&) = delete;
  TickGate& operator=(const TickGate&) = delete;

  // The timer (re)starts with this period: the next tick counts whenever it comes.
  void Arm(std::chrono::milliseconds period);
  // True when this tick counts; a refused tick changes nothing.
  bool Admit();

 private:
  Now m_now;
  std::mutex m_lock;
  std::chrono::milliseconds m_period{0};  // under m_lock
  bool m_counted = false;                 // under m_lock
  Clock::time_point m_last{};             // under m_lock
};

}  // namespace SystemTool
