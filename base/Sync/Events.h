#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace SystemTool {

// A registry of callbacks of type F, called in ascending id order. Ids are never reused during
// the registry's life; a registrant keeps its id and removes its callback with it before it goes.
template <typename F>
class Events {
 public:
  Events() = default;
  virtual ~Events() {}
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  std::int32_t Add(F callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int32_t id = m_nextId++;
    m_callbacks.emplace(id, std::move(callback));
    return id;
  }

  // An id that is not registered does nothing.
  void Remove(std::int32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.erase(id);
  }

  // Held under the registry's mutex: a callback removed before Fire starts is never called.
  // A callback must not Add or Remove on the registry calling it.
  template <typename... Args>
  void Fire(Args&&... args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_callbacks)
      if (entry.second) entry.second(args...);
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbacks.size();
  }

 private:
  std::int32_t m_nextId = 1;
  std::map<std::int32_t, F> m_callbacks;
  std::mutex m_mutex;
};

}  // namespace SystemTool
