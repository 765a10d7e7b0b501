#pragma once
// A locked free list of reusable records, grown in batches: records are handed out first in,
// first out, so a record given back is reused only after every record that was free before it.
#include <deque>
#include <memory>
#include <mutex>

namespace TBackup {

constexpr int kPoolGrowthCount = 1000;

template <typename T>
class ObjectPool {
 public:
  explicit ObjectPool(int growthCount = kPoolGrowthCount) : m_growthCount(growthCount < 1 ? 1 : growthCount) {}
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;
  // Records still handed out are their holders' to give back before the pool goes.
  ~ObjectPool() = default;

  // The record keeps what its last user left in it; callers Init it at once.
  T* acquire() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free.empty()) {
      for (int i = 0; i < m_growthCount; ++i) m_free.push_back(std::make_unique<T>());
    }
    T* record = m_free.front().release();
    m_free.pop_front();
    return record;
  }

  void release(T* record) {
    if (!record) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_free.emplace_back(record);
  }

 private:
  std::deque<std::unique_ptr<T>> m_free;
  const int m_growthCount;
  std::mutex m_lock;
};

}  // namespace TBackup
