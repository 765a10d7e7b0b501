#pragma once
#include <string>

#include "base/Sync/QueueThread.h"
#include "base/Thread/ThreadError.h"

namespace SystemTool {
namespace TaskerDetail {

// A tasker's elements are all of one kind and none is a quit: a stop ends the thread at once.
template <typename T, bool DropsOnStop>
struct TaskerTraits {
  using Kind = int;
  static Kind KindOf(const T&) { return 0; }
  static bool IsQuit(const T&) { return false; }
  static constexpr bool kStopDropsWaiting = DropsOnStop;
};

}  // namespace TaskerDetail
}  // namespace SystemTool

// What the consumer threads share: one queue thread, started once, and a Consume that a failing
// element cannot get out of. How the elements come in is the derived tasker's.
template <typename T, bool DropsOnStop = false>
class TaskerBase {
 public:
  TaskerBase() = default;
  // Does not join: the owner stops the tasker first, while Consume can still be called.
  virtual ~TaskerBase() {}

  virtual void Consume(const T& item) = 0;

  void StartThread() {
    m_worker.Start([this](const T& item) { ConsumeGuarded(item); }, [](const T&, const std::string&) {});
  }

  // The element being handled finishes first; a stop from Consume itself lets the thread end on
  // its own.
  void StopThread() { m_worker.Stop(); }

 protected:
  void ConsumeGuarded(const T& item) {
    try {
      Consume(item);
    } catch (...) {
      // A failing element must not end the consumer thread.
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  SystemTool::QueueThread<T, SystemTool::TaskerDetail::TaskerTraits<T, DropsOnStop>> m_worker;
};
