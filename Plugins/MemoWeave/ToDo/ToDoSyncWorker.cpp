#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"

namespace SyncService {

ToDoSyncWorker::ToDoSyncWorker() = default;

ToDoSyncWorker::~ToDoSyncWorker() { SubModuleWorker::Stop(); }

bool ToDoSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  SetWorkCB([](const NoteControInstruction::Operator&) {});
  return true;
}

void ToDoSyncWorker::Notification(NoteControInstruction instruction) { SubModuleWorker::Notification(instruction); }

bool ToDoSyncWorker::Stop() { return SubModuleWorker::Stop(); }

}  // namespace SyncService
