#pragma once
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

// The to-do module. The to-do sync engine is not built in yet: the module keeps its thread and
// its queue, has no work to do for any operator, and answers its query slots as a module without
// local to-do items.
class ToDoSyncWorker : public SubModuleWorker {
 public:
  ToDoSyncWorker();
  ~ToDoSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return kToDoType; }
  const char* GetName() override { return "ToDo"; }
  // Nothing waits for upload.
  bool CheckDirtyData() override { return false; }
  bool ClearFullSync() override { return true; }
  bool CleansLocalDirtyData() override { return true; }
  // A sync pass with nothing to upload succeeds.
  bool QuitSync() override { return true; }
  bool CheckFirstSync() override { return false; }
  bool ClearTableData() override { return true; }
};

}  // namespace SyncService
