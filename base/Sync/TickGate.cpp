/*
 * Thins out ticks that come too close together, measured from the last admitted one; Arm sets the
 * period and lets the next tick through.
 */
#include "base/Sync/TickGate.h"

#include <utility>

namespace SystemTool {

TickGate::TickGate(Now now) : m_now(now ? std::move(now) : Now([] { return Clock::now(); })) {}

void TickGate::Arm(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_period = period.count() > 0 ? period : std::chrono::milliseconds(0);
  m_counted = false;
}

bool TickGate::Admit() {
  const Clock::time_point now = m_now();
  std::lock_guard<std::mutex> lock(m_lock);
  // With a period of 1000 ms, a tick after 400 ms is refused and leaves m_last alone; one after
  // 500 ms passes.
  if (m_counted && now - m_last < m_period / 2) return false;
  m_counted = true;
  m_last = now;
  return true;
}

}  // namespace SystemTool
