#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"

#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

void Work(NoteControInstruction::Operator op) {
  WorkerStandInState& state = NoteStandIn();
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.operators.push_back(op);
    hook = state.workHook;
  }
  if (hook) hook(op);
}

}  // namespace

NoteSyncWorker::NoteSyncWorker() {}

NoteSyncWorker::~NoteSyncWorker() { SubModuleWorker::Stop(); }

bool NoteSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  if (manager) {
    for (const char* name : {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE",
                             "NOTE_SYNC_SINGLE", "UNLOCK_ALL_LOCKED_NOTES"}) {
      std::string cbName = name;
      manager->RegisterWebSocketCB(cbName, [cbName](const std::string& text) {
        WorkerStandInState& state = NoteStandIn();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.windowCalls.push_back(cbName + " " + text);
      });
    }
  }
  SetWorkCB([](const NoteControInstruction::Operator& op) { Work(op); });
  return true;
}

void NoteSyncWorker::Notification(NoteControInstruction instruction) {
  SubModuleWorker::Notification(instruction);
}

bool NoteSyncWorker::Stop() {
  SubModuleWorker::Stop();
  return true;
}

bool NoteSyncWorker::CheckDirtyData() { return NoteStandIn().Answer("CheckDirtyData", &WorkerStandInState::dirtyData); }
bool NoteSyncWorker::ClearFullSync() {
  return NoteStandIn().Answer("ClearFullSync", &WorkerStandInState::clearFullSync);
}
bool NoteSyncWorker::CleansLocalDirtyData() {
  return NoteStandIn().Answer("CleansLocalDirtyData", &WorkerStandInState::cleansLocalDirtyData);
}
bool NoteSyncWorker::QuitSync() { return NoteStandIn().Answer("QuitSync", &WorkerStandInState::quitSync); }
bool NoteSyncWorker::CheckFirstSync() {
  return NoteStandIn().Answer("CheckFirstSync", &WorkerStandInState::firstSync);
}
bool NoteSyncWorker::ClearTableData() {
  return NoteStandIn().Answer("ClearTableData", &WorkerStandInState::clearTableData);
}

}  // namespace SyncService
