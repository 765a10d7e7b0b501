#pragma once
#include <list>
#include <memory>
#include <string>

#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "base/Thread/ThreadError.h"
#include "base/Thread/WorkNotification.h"

// The body every pool thread runs: the owner's member function over the pool's queue.
template <typename W, typename Q>
class Worker : public Poco::Runnable {
 public:
  using ThreadFunc = void (W::*)(Q*);
  Worker(Q* queue, ThreadFunc func, W* owner) : m_queue(queue), m_threadFunc(func), m_owner(owner) {}
  virtual ~Worker() {}
  void run() override {
    try {
      (m_owner->*m_threadFunc)(m_queue);
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

 private:
  Q* m_queue;
  ThreadFunc m_threadFunc;
  W* m_owner;
};

// A fixed number of threads sharing one notification queue. The owner's thread function loops on
// the queue's blocking dequeue: a null notification is a wake-up, a StopNotification ends it, a
// WorkNotification<T> carries one work item.
template <typename W, typename T>
class WorkerThreadPool {
 public:
  using ThreadFunc = void (W::*)(Poco::NotificationQueue*);

  WorkerThreadPool(W* owner, ThreadFunc func, int threadCount)
      : m_owner(owner), m_threadFunc(func), m_threadCount(threadCount) {}
  ~WorkerThreadPool() { Stop(); }
  WorkerThreadPool(const WorkerThreadPool&) = delete;
  WorkerThreadPool& operator=(const WorkerThreadPool&) = delete;

  bool Start() {
    if (!m_threads.empty()) return true;
    m_worker.reset(new Worker<W, Poco::NotificationQueue>(&m_queue, m_threadFunc, m_owner));
    for (int i = 0; i < m_threadCount; ++i) {
      Poco::Thread* thread = new Poco::Thread("WorkerThreadPool#" + std::to_string(i));
      thread->start(*m_worker);
      m_threads.push_back(thread);
      Poco::Thread::sleep(100);
    }
    return true;
  }

  void AddtoQueue(const T& value) { m_queue.enqueueNotification(new WorkNotification<T>(value)); }

  // Work that has not started is dropped; a running item finishes first.
  bool Stop() {
    if (m_threads.empty()) return true;
    m_queue.clear();
    m_queue.wakeUpAll();
    for (std::size_t i = 0; i < m_threads.size(); ++i) m_queue.enqueueNotification(new StopNotification);
    for (auto& thread : m_threads) {
      thread->join();
      delete thread;
      thread = nullptr;
    }
    m_threads.clear();
    return true;
  }

  std::size_t ThreadCount() const { return m_threads.size(); }

 private:
  Poco::NotificationQueue m_queue;
  std::list<Poco::Thread*> m_threads;
  W* m_owner;
  ThreadFunc m_threadFunc;
  int m_threadCount;
  std::unique_ptr<Worker<W, Poco::NotificationQueue>> m_worker;
};
