/*
 * Logs the calls a worker gets and gives preset answers; each method locks the non-recursive
 * mutex, so call none while holding it.
 */
#include "tests/support/WorkerStandInState.h"

namespace SyncService {

// Restores the header's initial values; keep the two in step.
void WorkerStandInState::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  operators.clear();
  queries.clear();
  windowCalls.clear();
  dirtyData = false;
  clearFullSync = true;
  cleansLocalDirtyData = true;
  quitSync = true;
  firstSync = false;
  clearTableData = true;
  workHook = nullptr;
}

std::vector<int> WorkerStandInState::Operators() {
  std::lock_guard<std::mutex> lock(mutex);
  return operators;
}

// `field` picks the flag: &WorkerStandInState::quitSync gives true after Reset().
bool WorkerStandInState::Answer(const char* query, bool WorkerStandInState::*field) {
  std::lock_guard<std::mutex> lock(mutex);
  queries.push_back(query);
  return this->*field;
}

}  // namespace SyncService
