/*
 * Joins the base worker to a state object that the test owns. Init installs a work callback that
 * leads to Work, which records the operator and then runs the test's hook; the query methods take
 * their answers from the same state. Records are written under the state's mutex, and the state
 * must outlive both the worker and the callbacks registered with the manager.
 */
#include "tests/support/StandInSyncWorker.h"

#include <functional>
#include <utility>

namespace SyncService {

namespace {

void Work(WorkerStandInState& state, NoteControInstruction::Operator op) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.operators.push_back(op);
    // Copied under the lock but called after its release, so a hook may lock the same mutex, or
    // block, without deadlocking a test that reads the records meanwhile.
    hook = state.workHook;
  }
  if (hook) hook(op);
}

}  // namespace

std::vector<std::string> StandInSyncWorker::NoteWindowCallbacks() {
  return {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE", "NOTE_SYNC_SINGLE",
          "UNLOCK_ALL_LOCKED_NOTES"};
}

StandInSyncWorker::StandInSyncWorker(WorkerStandInState& state, int type, const char* name,
                                     std::vector<std::string> windowCallbacks)
    : m_state(state), m_type(type), m_name(name), m_windowCallbacks(std::move(windowCallbacks)) {}

// The thread ends before the state reference could dangle.
StandInSyncWorker::~StandInSyncWorker() { SubModuleWorker::Stop(); }

bool StandInSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  // The callbacks capture this pointer rather than the worker, so they depend only on the state's
  // lifetime. Without a manager the window callbacks are skipped, but the work callback is still
  // set.
  WorkerStandInState* state = &m_state;
  if (manager) {
    for (const std::string& name : m_windowCallbacks) {
      manager->RegisterWebSocketCB(name, [state, name](const std::string& text) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // NOTE_SYNC_SINGLE called with "7" is kept as "NOTE_SYNC_SINGLE 7"; an empty text leaves
        // the trailing space.
        state->windowCalls.push_back(name + " " + text);
      });
    }
  }
  SetWorkCB([state](const NoteControInstruction::Operator& op) { Work(*state, op); });
  return true;
}

void StandInSyncWorker::Notification(NoteControInstruction instruction) {
  SubModuleWorker::Notification(instruction);
}

bool StandInSyncWorker::Stop() {
  SubModuleWorker::Stop();
  return true;
}

bool StandInSyncWorker::CheckDirtyData() { return m_state.Answer("CheckDirtyData", &WorkerStandInState::dirtyData); }
bool StandInSyncWorker::ClearFullSync() { return m_state.Answer("ClearFullSync", &WorkerStandInState::clearFullSync); }
bool StandInSyncWorker::CleansLocalDirtyData() {
  return m_state.Answer("CleansLocalDirtyData", &WorkerStandInState::cleansLocalDirtyData);
}
bool StandInSyncWorker::QuitSync() { return m_state.Answer("QuitSync", &WorkerStandInState::quitSync); }
bool StandInSyncWorker::CheckFirstSync() { return m_state.Answer("CheckFirstSync", &WorkerStandInState::firstSync); }
bool StandInSyncWorker::ClearTableData() {
  return m_state.Answer("ClearTableData", &WorkerStandInState::clearTableData);
}

}  // namespace SyncService
