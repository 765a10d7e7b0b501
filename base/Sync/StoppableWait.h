#pragma once
// A wait that its owner ends at once: a thread sleeps until what it waits for holds, a Wake, a Stop
// or the end of its longest wait, whichever comes first. Whoever changes what a waiter waits for
// calls Wake afterwards; the waiter's condition is read under the wait's own lock, so no wake-up
// falls between its test and its sleep.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace SystemTool {

class StoppableWait {
 public:
  StoppableWait() = default;
  StoppableWait(const StoppableWait&) = delete;
  StoppableWait& operator=(const StoppableWait&) = delete;

  // Sleeps up to span; returns early once done() holds, Wake or Stop is called. True unless the
  // whole span went by.
  template <typename Done>
  bool WaitFor(std::chrono::milliseconds span, Done done) {
    std::unique_lock<std::mutex> lock(m_lock);
    const std::uint64_t seen = m_generation;
    return m_wake.wait_for(lock, span, [&] { return m_stopped || m_generation != seen || done(); });
  }
  bool WaitFor(std::chrono::milliseconds span) {
    return WaitFor(span, [] { return false; });
  }

  // Ends the waits under way; a wait that starts later is not affected.
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_generation;
    }
    m_wake.notify_all();
  }

  // Ends every wait at once, those under way and those to come, until Restart.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopped = true;
    }
    m_wake.notify_all();
  }
  void Restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = false;
  }
  bool Stopped() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::uint64_t m_generation = 0;  // under m_lock
  bool m_stopped = false;          // under m_lock
};

}  // namespace SystemTool
