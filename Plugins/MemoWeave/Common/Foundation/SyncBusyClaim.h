#pragma once
#include <atomic>
#include <chrono>

namespace SyncService {

// Holds a sync worker's busy flag for one pass: the constructor waits until the flag is clear
// and sets it in one step, the destructor clears it, also when the pass ends by an exception.
class SyncBusyClaim {
 public:
  SyncBusyClaim(std::atomic<bool>& busy, std::chrono::milliseconds pollInterval);
  ~SyncBusyClaim();
  SyncBusyClaim(const SyncBusyClaim&) = delete;
  SyncBusyClaim& operator=(const SyncBusyClaim&) = delete;

 private:
  std::atomic<bool>& m_busy;
};

}  // namespace SyncService
