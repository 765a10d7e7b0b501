#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"

#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

void Work(NoteControInstruction::Operator op) {
  WorkerStandInState& state = ToDoStandIn();
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.operators.push_back(op);
    hook = state.workHook;
  }
  if (hook) hook(op);
}

}  // namespace

ToDoSyncWorker::ToDoSyncWorker() {}

ToDoSyncWorker::~ToDoSyncWorker() { SubModuleWorker::Stop(); }

bool ToDoSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  SetWorkCB([](const NoteControInstruction::Operator& op) { Work(op); });
  return true;
}

void ToDoSyncWorker::Notification(NoteControInstruction instruction) {
  SubModuleWorker::Notification(instruction);
}

bool ToDoSyncWorker::Stop() {
  SubModuleWorker::Stop();
  return true;
}

bool ToDoSyncWorker::CheckDirtyData() { return ToDoStandIn().Answer("CheckDirtyData", &WorkerStandInState::dirtyData); }
bool ToDoSyncWorker::ClearFullSync() {
  return ToDoStandIn().Answer("ClearFullSync", &WorkerStandInState::clearFullSync);
}
bool ToDoSyncWorker::CleansLocalDirtyData() {
  return ToDoStandIn().Answer("CleansLocalDirtyData", &WorkerStandInState::cleansLocalDirtyData);
}
bool ToDoSyncWorker::QuitSync() { return ToDoStandIn().Answer("QuitSync", &WorkerStandInState::quitSync); }
bool ToDoSyncWorker::CheckFirstSync() {
  return ToDoStandIn().Answer("CheckFirstSync", &WorkerStandInState::firstSync);
}
bool ToDoSyncWorker::ClearTableData() {
  return ToDoStandIn().Answer("ClearTableData", &WorkerStandInState::clearTableData);
}

}  // namespace SyncService
