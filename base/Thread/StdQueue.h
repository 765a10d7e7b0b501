#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/Thread/ThreadError.h"

// A queue for many producers and one consumer, guarded by a mutex and a condition variable.
template <typename T>
class StdQueue {
 public:
  StdQueue() = default;
  StdQueue(const StdQueue&) = delete;
  StdQueue& operator=(const StdQueue&) = delete;

  void Put(T&& item) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_items.push_back(std::move(item));
      m_condition.notify_one();
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  // Adds the item unless an equal one already waits.
  void ProduceUnique(T&& item) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (std::find(m_items.begin(), m_items.end(), item) != m_items.end()) return;
      m_items.push_back(std::move(item));
      m_condition.notify_one();
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  // Waits for an item; false once the queue is stopped (waiting items stay unconsumed).
  bool Take(T& item) {
    try {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_condition.wait(lock, [this] { return m_stopped.load() || !m_items.empty(); });
      if (m_stopped.load()) return false;
      item = std::move(m_items.front());
      m_items.pop_front();
      return true;
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
      return false;
    }
  }

  // Set under the mutex so a consumer between its test and its wait cannot miss the wake-up.
  void Stop() {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped.exchange(true);
      m_condition.notify_all();
    } catch (...) {
      m_stopped.exchange(true);
      m_condition.notify_all();
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  bool IsStopped() const { return m_stopped.load(); }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
  }

 private:
  std::deque<T> m_items;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::atomic<bool> m_stopped{false};
};
