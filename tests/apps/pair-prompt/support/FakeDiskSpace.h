#pragma once
// A free-space service for the offer popup's tests: a set figure (or a failure), and every path
// it was asked about.
#include <mutex>
#include <string>
#include <vector>

#include "platform/DiskSpace.h"

namespace pairprompttest {

class FakeDiskSpace : public platform::IDiskSpace {
 public:
  FakeDiskSpace() { platform::SetDiskSpace(this); }
  ~FakeDiskSpace() override { platform::SetDiskSpace(nullptr); }
  void SetAvailable(unsigned long long bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_available = bytes;
    m_fails = false;
  }
  void Fail() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fails = true;
  }
  std::vector<std::string> Queried() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queried;
  }
  bool Query(const std::string& path, platform::DiskSpaceInfo& info, int& errorNumber) const override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queried.push_back(path);
    if (m_fails) {
      errorNumber = 5;
      return false;
    }
    info.total = info.free = m_available * 2;  // reserved blocks are never counted
    info.available = m_available;
    return true;
  }

 private:
  mutable std::mutex m_lock;
  mutable std::vector<std::string> m_queried;
  unsigned long long m_available = 0;
  bool m_fails = false;
};

}  // namespace pairprompttest
