#pragma once
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "base/Sync/StoppableWait.h"
#include "base/Sync/WorkerThread.h"

namespace SyncService {

// A one-second tick whose thread sleeps through the ticks that would only count: the owner says
// how many of the coming ticks are quiet, the thread wakes for the first one that is not and runs
// the quiet ones just before it, in order. Ticks keep their one-second places, so what the owner
// does happens on the same tick as with a plain one-second timer.
class SecondTicker {
 public:
  // quietTicks: how many ticks from the next one on would do nothing but count; read on the
  // ticker's thread under its tick lock. kForever when no tick will act until a Change.
  static constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

  SecondTicker(std::chrono::milliseconds firstDelay, std::function<std::int64_t()> quietTicks);
  ~SecondTicker();
  SecondTicker(const SecondTicker&) = delete;
  SecondTicker& operator=(const SecondTicker&) = delete;

  // First tick after firstDelay, then one a second; a running ticker keeps its first callback.
  void Start(std::function<void()> tick);
  // A running tick ends first.
  void Stop();

  // The owner is about to change what quietTicks reads: the ticks due by now run first (unless
  // called from a tick), then change, then the sleep is worked out again.
  void Change(const std::function<void()>& change);
  // Change in two halves, for owners that make the change in their own code.
  void CatchUp();
  void Wake() { m_wait.Wake(); }

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  // Under m_tickLock: runs every tick whose place is not later than now.
  void RunDueTicks(Clock::time_point now);
  // The thread running ticks now: a Change from a tick must not take the tick lock again.
  bool InTick() const { return m_tickingThread.load() == std::this_thread::get_id(); }

  const std::chrono::milliseconds m_firstDelay;
  const std::function<std::int64_t()> m_quietTicks;
  std::mutex m_startLock;  // Start and Stop
  std::mutex m_tickLock;   // one tick at a time; m_tick and m_next
  std::function<void()> m_tick;
  Clock::time_point m_next;
  std::atomic<std::thread::id> m_tickingThread{};
  std::atomic<bool> m_running{false};  // between Start and Stop
  SystemTool::StoppableWait m_wait;
  SystemTool::WorkerThread m_thread;
};

}  // namespace SyncService
