#pragma once
#include <cstdint>

#include <Poco/Timer.h>

#include "base/Sync/TickGate.h"

namespace ServiceConfigNS {

// The download timer: first tick at once, then one per period; each tick queues the
// scheduled-task message and does nothing else. A tick less than half a period after the last
// queued one queues nothing.
class TimerMsg : public Poco::Timer {
 public:
  explicit TimerMsg(std::int64_t periodMs);
  ~TimerMsg() override;

  void SwitchTimer(std::int64_t periodMs);
  void ReStart();
  void Stop();
  void OnTimer(Poco::Timer& timer);

 private:
  std::int64_t m_lPeriod;
  SystemTool::TickGate m_ticks;
};

}  // namespace ServiceConfigNS
