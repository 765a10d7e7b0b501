#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Thread/ThreadError.h"

// Where Place put an item.
enum class QueuePlace {
  kBack,      // behind every waiting element
  kAhead,     // in front of a waiting element it goes ahead of
  kAbsorbed,  // not added: a waiting element covers it
  kFull,      // not added: the queue holds its capacity already
};

// A queue for many producers and one consumer, guarded by a mutex and a condition variable.
// Every operation holds the mutex only while it searches or changes the queue; a failure of the
// lock or of an allocation is printed on standard output and the operation gives up.
template <typename T>
class StdQueue {
 public:
  StdQueue() = default;
  // At most capacity elements wait; Put and Place refuse more (PutFront, for a quit, never does).
  explicit StdQueue(std::size_t capacity) : m_capacity(capacity) {}
  StdQueue(const StdQueue&) = delete;
  StdQueue& operator=(const StdQueue&) = delete;

  // False when the queue was full (or the lock failed): the item is not added.
  bool Put(T&& item) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_items.size() >= m_capacity) return false;
      m_items.push_back(std::move(item));
      m_condition.notify_one();
      return true;
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
    return false;
  }

  // Adds the item unless an equal one already waits.
  void ProduceUnique(T&& item) {
    ProduceUnless(std::move(item), [](const T& waiting, const T& incoming) { return waiting == incoming; });
  }

  // Adds the item unless covers(waiting, item) holds for an element that already waits; then
  // nothing is added and nobody is woken. True when the item was added.
  template <typename Covers>
  bool ProduceUnless(T&& item, Covers covers) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const T& waiting : m_items)
        if (covers(waiting, item)) return false;
      if (m_items.size() >= m_capacity) return false;
      m_items.push_back(std::move(item));
      m_condition.notify_one();
      return true;
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
    return false;
  }

  // Adds the item unless covers(waiting, item) holds for a waiting element; otherwise puts it in
  // front of the first waiting element for which goesAhead(item, waiting) holds, or at the back.
  template <typename Covers, typename GoesAhead>
  QueuePlace Place(T&& item, Covers covers, GoesAhead goesAhead) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const T& waiting : m_items)
        if (covers(waiting, item)) return QueuePlace::kAbsorbed;
      if (m_items.size() >= m_capacity) return QueuePlace::kFull;
      auto at = std::find_if(m_items.begin(), m_items.end(),
                             [&item, &goesAhead](const T& waiting) { return goesAhead(item, waiting); });
      const QueuePlace place = at == m_items.end() ? QueuePlace::kBack : QueuePlace::kAhead;
      m_items.insert(at, std::move(item));
      m_condition.notify_one();
      return place;
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
    return QueuePlace::kAbsorbed;
  }

  // Puts the item in front of every waiting element.
  void PutFront(T&& item) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_items.push_front(std::move(item));
      m_condition.notify_one();
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  // Drops every waiting element for which drop(element) holds; the others keep their order.
  template <typename Drop>
  void RemoveIf(Drop drop) {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_items.erase(std::remove_if(m_items.begin(), m_items.end(), drop), m_items.end());
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
  }

  // Waits for an item; false once the queue is stopped (waiting items stay unconsumed).
  bool Take(T& item) {
    std::optional<T> next = TakeNext();
    if (!next) return false;
    item = std::move(*next);
    return true;
  }

  // Take for element types without a default constructor: empty once the queue is stopped.
  std::optional<T> TakeNext() {
    return PopFrontWhen<std::unique_lock<std::mutex>>([this](std::unique_lock<std::mutex>& lock) {
      m_condition.wait(lock, [this] { return HasWork(); });
      return !m_stopped.load();
    });
  }

  // TakeNext that waits at most the given time: empty on time-out and once the queue is stopped.
  std::optional<T> TakeFor(std::chrono::milliseconds wait) {
    return PopFrontWhen<std::unique_lock<std::mutex>>([this, wait](std::unique_lock<std::mutex>& lock) {
      return m_condition.wait_for(lock, wait, [this] { return HasWork(); }) && !m_stopped.load();
    });
  }

  // Takes the front element without waiting, only when accept(front) holds.
  template <typename Accept>
  std::optional<T> TakeFrontIf(Accept accept) {
    return PopFrontWhen<std::lock_guard<std::mutex>>([this, &accept](std::lock_guard<std::mutex>&) {
      return !m_items.empty() && accept(m_items.front());
    });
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

  // A copy of the waiting elements, oldest first.
  std::vector<T> Waiting() {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      return std::vector<T>(m_items.begin(), m_items.end());
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
    }
    return std::vector<T>();
  }

 private:
  // A stopped queue or a waiting element ends a consumer's wait.
  bool HasWork() const { return m_stopped.load() || !m_items.empty(); }

  // Locks the mutex with a Lock, and moves the front element out when ready(lock) holds; ready
  // may wait on the lock and must only say true while an element waits.
  template <typename Lock, typename Ready>
  std::optional<T> PopFrontWhen(Ready ready) {
    try {
      Lock lock(m_mutex);
      if (!ready(lock)) return std::nullopt;
      std::optional<T> item(std::move(m_items.front()));
      m_items.pop_front();
      return item;
    } catch (...) {
      SystemTool::ThreadDetail::PrintCurrentException();
      return std::nullopt;
    }
  }

  const std::size_t m_capacity = std::numeric_limits<std::size_t>::max();
  std::deque<T> m_items;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::atomic<bool> m_stopped{false};
};
