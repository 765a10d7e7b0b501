/*
 * Calls a function on a one-second schedule from its own thread and makes up for ticks that are
 * late. Run sleeps through as many ticks as quietTicks allows; Change first runs the overdue ones,
 * applies the change, then calls Wake so that the sleep is worked out again. Ticks may thus run on
 * the caller's thread, but one at a time under m_tickLock.
 */
#include "Plugins/MemoWeave/Common/Foundation/SecondTicker.h"

#include <exception>
#include <string>
#include <utility>

#include "base/LogHeader.h"

namespace SyncService {

namespace {
constexpr std::chrono::seconds kTickPeriod{1};
// The longest sleep: a day of quiet ticks, so that no count of them overflows a time point.
constexpr std::int64_t kLongestQuietTicks = 24 * 3600;
}  // namespace

SecondTicker::SecondTicker(std::chrono::milliseconds firstDelay, std::function<std::int64_t()> quietTicks)
    : m_firstDelay(firstDelay), m_quietTicks(std::move(quietTicks)) {}

SecondTicker::~SecondTicker() { Stop(); }

void SecondTicker::Start(std::function<void()> tick) {
  std::lock_guard<std::mutex> start(m_startLock);
  if (m_thread.Running()) return;
  {
    std::lock_guard<std::mutex> lock(m_tickLock);
    m_tick = std::move(tick);
    m_next = Clock::now() + m_firstDelay;
  }
  m_wait.Restart();
  m_running.store(true);
  m_thread.Start([this] { Run(); }, [](const std::string& what) { OLOG_ERROR("ticker ended: %s", what); });
}

void SecondTicker::Stop() {
  std::lock_guard<std::mutex> start(m_startLock);
  // Cleared before the wait is ended, since Run's wait condition and the tick loop read it.
  m_running.store(false);
  m_thread.RequestStop();
  m_wait.Stop();
  m_thread.Finish();
}

void SecondTicker::Change(const std::function<void()>& change) {
  CatchUp();
  change();
  Wake();
}

void SecondTicker::CatchUp() {
  // A tick that calls Change already holds m_tickLock; taking it again would deadlock.
  if (InTick()) return;
  std::lock_guard<std::mutex> lock(m_tickLock);
  if (m_running.load()) RunDueTicks(Clock::now());
}

void SecondTicker::RunDueTicks(Clock::time_point now) {
  m_tickingThread.store(std::this_thread::get_id());
  while (m_next <= now && m_running.load()) {
    // Advanced from the schedule, not from now: with m_next at 10 s and now at 12.5 s, ticks 10,
    // 11 and 12 run and m_next ends at 13 s.
    m_next += kTickPeriod;
    // One failed tick must not end the ticks after it.
    try {
      if (m_tick) m_tick();
    } catch (const std::exception& e) {
      OLOG_ERROR("tick failed:%s", e.what());
    } catch (...) {
      OLOG_ERROR("tick failed: unknown exception");
    }
  }
  m_tickingThread.store(std::thread::id());
}

void SecondTicker::Run() {
  while (m_running.load()) {
    Clock::time_point wakeAt;
    {
      std::lock_guard<std::mutex> lock(m_tickLock);
      RunDueTicks(Clock::now());
      std::int64_t quiet = m_quietTicks ? m_quietTicks() : 0;
      if (quiet < 0) quiet = 0;
      if (quiet > kLongestQuietTicks) quiet = kLongestQuietTicks;
      // With m_next at 13 s and 3 quiet ticks the sleep lasts until 16 s, and then ticks 13 to 16
      // run in a row.
      wakeAt = m_next + kTickPeriod * quiet;
    }
    const auto now = Clock::now();
    if (wakeAt > now)
      m_wait.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now),
                     [this] { return !m_running.load(); });
  }
}

}  // namespace SyncService
