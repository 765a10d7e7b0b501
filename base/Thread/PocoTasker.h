#pragma once
#include <atomic>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "base/Thread/ThreadError.h"
#include "base/Thread/WorkNotification.h"

// A consumer thread over a POCO notification queue. Users supply Consume.
template <typename T>
class PocoTasker : public Poco::Runnable {
 public:
  PocoTasker() = default;
  virtual ~PocoTasker() {}

  void run() override {
    for (;;) {
      Poco::AutoPtr<Poco::Notification> note(m_queue.waitDequeueNotification());
      if (note.isNull()) continue;
      if (dynamic_cast<StopNotification*>(note.get())) break;
      if (auto* work = dynamic_cast<WorkNotification<T>*>(note.get())) {
        try {
          Consume(work->value());
        } catch (...) {
          // A failing element must not end the consumer thread.
          SystemTool::ThreadDetail::PrintCurrentException();
        }
      }
    }
  }

  virtual void Consume(const T& item) = 0;

  void StartThread() {
    if (m_started.exchange(true)) return;
    m_thread.start(*this);
  }

  void Put(const T& item) { m_queue.enqueueNotification(new WorkNotification<T>(item)); }

  // Waiting elements are dropped; the element being handled finishes first.
  void StopThread() {
    if (!m_thread.isRunning()) return;
    m_queue.clear();
    m_queue.wakeUpAll();
    m_queue.enqueueNotification(new StopNotification);
    if (Poco::Thread::current() != &m_thread) m_thread.join();
  }

  Poco::NotificationQueue& queue() { return m_queue; }

 protected:
  Poco::NotificationQueue m_queue;
  Poco::Thread m_thread;
  std::atomic<bool> m_started{false};
};
