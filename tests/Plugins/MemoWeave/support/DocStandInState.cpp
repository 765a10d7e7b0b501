/*
 * Resets and reads the shared record under its own mutex, which is not recursive, so callers must
 * not already hold it.
 */
#include "tests/Plugins/MemoWeave/support/DocStandInState.h"

namespace notetest {

void DocStandInState::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  received.clear();
  results.clear();
  hook = nullptr;
  initialised = false;
  stopped = false;
}

std::vector<int> DocStandInState::ReceivedIds() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<int> ids;
  for (const auto& r : received) ids.push_back(r.first);
  return ids;
}

}  // namespace notetest
