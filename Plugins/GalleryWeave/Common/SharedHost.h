#pragma once
// The host's controller held by a part whose own threads use it while the host may set it again
// (a second Config or Initialize): published atomically, read as a plain pointer.
#include <atomic>

class ISyncController;

namespace AlbumSpace {

class SharedHost {
 public:
  SharedHost& operator=(ISyncController* host) {
    m_host.store(host, std::memory_order_release);
    return *this;
  }
  operator ISyncController*() const { return m_host.load(std::memory_order_acquire); }
  ISyncController* operator->() const { return m_host.load(std::memory_order_acquire); }

 private:
  std::atomic<ISyncController*> m_host{nullptr};
};

}  // namespace AlbumSpace
