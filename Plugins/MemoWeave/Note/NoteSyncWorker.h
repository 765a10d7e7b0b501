#pragma once
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

// The note module. Until the note sync engine is built in, its work callback records the
// operators and its query slots answer from NoteStandIn().
class NoteSyncWorker : public SubModuleWorker {
 public:
  NoteSyncWorker();
  ~NoteSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return 0; }
  const char* GetName() override { return "Note"; }
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override;
  bool ClearTableData() override;
};

}  // namespace SyncService
