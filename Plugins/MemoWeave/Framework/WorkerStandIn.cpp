/*
 * Holds the recorded calls and preset answers of the note, to-do and document workers in three
 * process-wide objects, each created on first use. The methods take the object's own mutex, and
 * the list readers return copies, so a caller can go through them while workers keep recording.
 */
#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"

namespace SyncService {

// Repeats the member initialisers of the header; a default changed there must change here too.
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

// The member pointer picks the flag, so one lock covers both record and answer.
bool WorkerStandInState::Answer(const char* query, bool WorkerStandInState::*field) {
  std::lock_guard<std::mutex> lock(mutex);
  queries.push_back(query);
  return this->*field;
}

WorkerStandInState& NoteStandIn() {
  static WorkerStandInState state;
  return state;
}

WorkerStandInState& ToDoStandIn() {
  static WorkerStandInState state;
  return state;
}

void DocStandInState::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  received.clear();
  consumed.clear();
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

DocStandInState& DocStandIn() {
  static DocStandInState state;
  return state;
}

}  // namespace SyncService
