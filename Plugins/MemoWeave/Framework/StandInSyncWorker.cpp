/*
 * The worker thread records each operator it takes from the queue in a shared state object, and
 * the query slots answer from fields of that same object. Init starts the thread before it
 * installs the work callback, so an operator queued in between would be dropped. The callback
 * keeps a bare pointer to the state, which must therefore outlive the worker.
 */
#include "Plugins/MemoWeave/Framework/StandInSyncWorker.h"

namespace SyncService {

namespace {

void Work(WorkerStandInState& state, NoteControInstruction::Operator op) {
  // The hook is copied under the lock and run after its release, so a hook that locks the state
  // again does not deadlock.
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.operators.push_back(op);
    hook = state.workHook;
  }
  if (hook) hook(op);
}

}  // namespace

StandInSyncWorker::StandInSyncWorker(WorkerStandInState& state) : m_state(state) {}

StandInSyncWorker::~StandInSyncWorker() { SubModuleWorker::Stop(); }

bool StandInSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  WorkerStandInState* state = &m_state;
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
bool StandInSyncWorker::ClearFullSync() {
  return m_state.Answer("ClearFullSync", &WorkerStandInState::clearFullSync);
}
bool StandInSyncWorker::CleansLocalDirtyData() {
  return m_state.Answer("CleansLocalDirtyData", &WorkerStandInState::cleansLocalDirtyData);
}
bool StandInSyncWorker::QuitSync() { return m_state.Answer("QuitSync", &WorkerStandInState::quitSync); }
bool StandInSyncWorker::CheckFirstSync() {
  return m_state.Answer("CheckFirstSync", &WorkerStandInState::firstSync);
}
bool StandInSyncWorker::ClearTableData() {
  return m_state.Answer("ClearTableData", &WorkerStandInState::clearTableData);
}

}  // namespace SyncService
