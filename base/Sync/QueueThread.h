#pragma once
// An instruction queue with its one consumer thread: producers add from any thread, the thread
// runs the queue's loop (or one its owner writes) until the quit instruction or a stop.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/Sync/InstructionQueue.h"
#include "base/Sync/WorkerThread.h"

namespace SystemTool {

// Traits as for InstructionQueue. With a Quit(), Stop puts that instruction in front of every
// waiting one and the loop ends when it takes it; without one, Stop ends every take at once.
template <typename T, typename Traits>
class QueueThread {
 public:
  using Queue = InstructionQueue<T, Traits>;
  using Kind = typename Queue::Kind;

  explicit QueueThread(std::set<Kind> mergedKinds = std::set<Kind>()) : m_queue(std::move(mergedKinds)) {}
  // The owner stops the thread first when the order of its own teardown matters.
  ~QueueThread() { Stop(); }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  // Starts the queue's own loop: each instruction goes to handle(instruction), an exception from
  // it to report(instruction, text). Once only; false when already started.
  template <typename Handle, typename Report>
  bool Start(Handle handle, Report report) {
    return StartLoop([this, handle = std::move(handle), report = std::move(report)]() mutable {
      m_queue.Listen(handle, report);
    });
  }

  // Starts a loop the owner writes over Take, TakeFor and TakeFrontIf; it returns once it took
  // the quit instruction or a take came back empty with StopRequested. False while a loop runs
  // and after Stop; a loop that ended on its own (its owner's condition) is joined and a new one
  // starts on the same queue, with what waits in it.
  bool StartLoop(std::function<void()> loop) {
    std::lock_guard<std::mutex> starting(m_startLock);
    if (m_started) {
      if (!m_thread.Ended() || m_thread.StopRequested() || m_stopCalled.load()) return false;
      m_thread.Finish();
    }
    m_started = true;
    return m_thread.Start(std::move(loop));
  }

  // Ends the loop after the instruction being handled and joins the thread; called on the
  // thread itself (from a handler), it detaches instead and the loop ends as the handler returns.
  void Stop() {
    m_stopCalled = true;
    m_thread.RequestStop();
    if constexpr (QueueTraitsDetail::HasQuit<Traits>::value) {
      // Queued once, also before Start: a thread started later ends at it.
      if (!m_quitQueued.exchange(true)) m_queue.AddFront(Traits::Quit());
    } else {
      if (Queue::kStopDropsWaiting) m_queue.Clear();
      m_queue.Stop();
    }
    m_thread.Finish();
  }

  bool Running() const { return m_thread.Running(); }
  bool StopRequested() const { return m_thread.StopRequested(); }
  // True once the loop has returned; after a stop from the thread itself the owner waits for this
  // before it goes away.
  bool Ended() const { return m_thread.Ended(); }

  bool Add(T instruction) { return m_queue.Add(std::move(instruction)); }
  QueuePlace Place(T instruction) { return m_queue.Place(std::move(instruction)); }
  void AddFront(T instruction) { m_queue.AddFront(std::move(instruction)); }
  void Clear() { m_queue.Clear(); }
  void ClearKeepQuit() { m_queue.ClearKeepQuit(); }
  std::vector<T> Waiting() { return m_queue.Waiting(); }
  std::size_t Size() { return m_queue.Size(); }

  // For the owner's loop.
  std::optional<T> Take() { return m_queue.Take(); }
  std::optional<T> TakeFor(std::chrono::milliseconds wait) { return m_queue.TakeFor(wait); }
  template <typename Accept>
  std::optional<T> TakeFrontIf(Accept accept) {
    return m_queue.TakeFrontIf(std::move(accept));
  }

  Queue& Instructions() { return m_queue; }

 private:
  Queue m_queue;
  WorkerThread m_thread;
  std::mutex m_startLock;
  bool m_started = false;  // under m_startLock
  std::atomic<bool> m_stopCalled{false};
  std::atomic<bool> m_quitQueued{false};
};

}  // namespace SystemTool
