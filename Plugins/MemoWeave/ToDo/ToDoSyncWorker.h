#pragma once
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

// The to-do module. Until the to-do sync engine is built in, its work callback records the
// operators and its query slots answer from ToDoStandIn().
class ToDoSyncWorker : public SubModuleWorker {
 public:
  ToDoSyncWorker();
  ~ToDoSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return 1; }
  const char* GetName() override { return "ToDo"; }
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override;
  bool ClearTableData() override;
};

}  // namespace SyncService
