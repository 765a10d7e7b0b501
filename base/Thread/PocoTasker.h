#pragma once
#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>

#include "base/Thread/TaskerBase.h"
#include "base/Thread/WorkNotification.h"

// A consumer thread over a POCO notification queue. Users supply Consume.
template <typename T>
class PocoTasker : public TaskerBase<T> {
 public:
  PocoTasker() = default;
  virtual ~PocoTasker() {}

  void run() override {
    for (;;) {
      Poco::AutoPtr<Poco::Notification> note(m_queue.waitDequeueNotification());
      if (note.isNull()) continue;
      if (dynamic_cast<StopNotification*>(note.get())) break;
      if (auto* work = dynamic_cast<WorkNotification<T>*>(note.get())) this->ConsumeGuarded(work->value());
    }
  }

  void Put(const T& item) { m_queue.enqueueNotification(new WorkNotification<T>(item)); }

  // Waiting elements are dropped; the element being handled finishes first.
  void StopThread() {
    if (!this->m_thread.isRunning()) return;
    m_queue.clear();
    m_queue.wakeUpAll();
    m_queue.enqueueNotification(new StopNotification);
    if (Poco::Thread::current() != &this->m_thread) this->m_thread.join();
  }

  Poco::NotificationQueue& queue() { return m_queue; }

 protected:
  Poco::NotificationQueue m_queue;
};
