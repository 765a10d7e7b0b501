#pragma once
#include <atomic>

#include "base/Thread/StdQueue.h"
#include "base/Thread/TaskerBase.h"

// A consumer thread over a StdQueue: the owner starts it once, produces into queue(), and stops
// it (joined; waiting elements are dropped). Users supply Consume.
template <typename T>
class StdTasker : public TaskerBase<T> {
 public:
  StdTasker() = default;
  // Does not join: the owner stops the tasker first.
  virtual ~StdTasker() {}

  void run() override {
    while (!m_stopped.load()) {
      T item;
      if (!m_queue.Take(item)) continue;
      this->ConsumeGuarded(item);
    }
  }

  void StopThread() {
    if (!this->m_thread.isRunning()) {
      m_stopped.exchange(true);
      m_queue.Stop();
      return;
    }
    m_stopped.exchange(true);
    m_queue.Stop();
    if (Poco::Thread::current() != &this->m_thread) this->m_thread.join();
  }

  StdQueue<T>& queue() { return m_queue; }
  Poco::Thread& thread() { return this->m_thread; }

 protected:
  StdQueue<T> m_queue;
  std::atomic<bool> m_stopped{false};
};
