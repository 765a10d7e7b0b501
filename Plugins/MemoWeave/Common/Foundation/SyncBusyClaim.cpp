/*
 * Claims a shared busy flag by polling with an atomic exchange, so when several threads wait, one
 * at a time gets through.
 */
#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"

#include <thread>

namespace SyncService {

SyncBusyClaim::SyncBusyClaim(std::atomic<bool>& busy, std::chrono::milliseconds pollInterval) : m_busy(busy) {
  bool expected = false;
  while (!m_busy.compare_exchange_strong(expected, true)) {
    // The failed exchange wrote true into expected; without this reset the next try would succeed
    // while the flag is still held.
    expected = false;
    std::this_thread::sleep_for(pollInterval);
  }
}

SyncBusyClaim::~SyncBusyClaim() { m_busy.store(false); }

}  // namespace SyncService
