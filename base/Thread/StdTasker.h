#pragma once
#include <atomic>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "base/Thread/StdQueue.h"
#include "base/Thread/ThreadError.h"

// A consumer thread over a StdQueue: the owner starts it once, produces into queue(), and stops
// it (joined; waiting elements are dropped). Users supply Consume.
template <typename T>
class StdTasker : public Poco::Runnable {
 public:
  StdTasker() = default;
  // Does not join: the owner stops the tasker first.
  virtual ~StdTasker() {}

  void run() override {
    while (!m_stopped.load()) {
      T item;
      if (!m_queue.Take(item)) continue;
      try {
        Consume(item);
      } catch (...) {
        // A failing element must not end the consumer thread.
        SystemTool::ThreadDetail::PrintCurrentException();
      }
    }
  }

  virtual void Consume(const T& item) = 0;

  void StartThread() {
    if (m_started.exchange(true)) return;
    m_thread.start(*this);
  }

  void StopThread() {
    if (!m_thread.isRunning()) {
      m_stopped.exchange(true);
      m_queue.Stop();
      return;
    }
    m_stopped.exchange(true);
    m_queue.Stop();
    if (Poco::Thread::current() != &m_thread) m_thread.join();
  }

  StdQueue<T>& queue() { return m_queue; }
  Poco::Thread& thread() { return m_thread; }

 protected:
  StdQueue<T> m_queue;
  Poco::Thread m_thread;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_started{false};
};
