#pragma once
#include <atomic>
#include <cstdint>
#include <iostream>
#include <vector>

namespace SystemTool {
namespace Buffer {

// A fixed ring of items. The counters run freely and wrap at 2^32; the slot of counter value c is
// c & (size - 1), so size must be a power of two. Callers that push and pop from several threads
// serialise the calls themselves.
template <typename T>
class CircleBuffer {
 public:
  explicit CircleBuffer(std::uint32_t size) : m_slots(size), m_size(size), m_write(0), m_read(0) {}

  ~CircleBuffer() {
    if (!m_cleared) {
      m_cleared = true;
      m_slots.clear();
      m_slots.shrink_to_fit();
    }
  }

  CircleBuffer(const CircleBuffer&) = delete;
  CircleBuffer& operator=(const CircleBuffer&) = delete;

  bool Empty() const { return m_read.load() == m_write.load(); }
  bool Full() const { return static_cast<std::uint32_t>(m_write.load() - m_read.load()) >= m_size; }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_write.load() - m_read.load()); }

  // False, with a line on standard output, when the ring is full; the item is then not stored.
  bool Push(const T& item) {
    if (Full()) {
      std::cout << "Buffer is full!" << std::endl;
      return false;
    }
    const std::uint32_t w = m_write.load();
    m_slots[w & (m_size - 1)] = item;
    m_write.fetch_add(1);
    return true;
  }

  // The item popped, kept until the next Pop. On an empty ring a default item is handed back, so a
  // caller that forgot to test never sees the previous item twice.
  T& Pop() {
    if (Empty()) {
      std::cout << "Buffer is empty!" << std::endl;
      m_last = T();
      return m_last;
    }
    const std::uint32_t r = m_read.load();
    m_last = m_slots[r & (m_size - 1)];
    m_read.fetch_add(1);
    return m_last;
  }

 private:
  std::vector<T> m_slots;
  const std::uint32_t m_size;
  std::atomic<std::uint32_t> m_write;
  std::atomic<std::uint32_t> m_read;
  T m_last{};
  bool m_cleared = false;
};

}  // namespace Buffer
}  // namespace SystemTool
