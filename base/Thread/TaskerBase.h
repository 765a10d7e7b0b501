#pragma once
#include <atomic>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "base/Thread/ThreadError.h"

// What the consumer threads share: one thread, started once, and a Consume that a failing
// element cannot get out of. The queue and how the thread stops are the derived tasker's.
template <typename T>
class TaskerBase : public Poco::Runnable {
 public:
  TaskerBase() = default;
  virtual ~TaskerBase() {}

  virtual void Consume(const T& item) = 0;

  void StartThread() {
    if (m_started.exchange(true)) return;
    m_thread.start(*this);
  }

 protected:
  void ConsumeGuarded(const T& item) {
    try {
      Consume(item);
    } catch (...) {
      // A failing element must not end the consumer thread.
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  Poco::Thread m_thread;
  std::atomic<bool> m_started{false};
};
