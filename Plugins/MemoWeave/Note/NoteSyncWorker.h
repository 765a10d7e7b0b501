#pragma once
#include <memory>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

class NoteDBModule;

// The note module. The note sync engine is not built in yet: the module keeps its thread, its
// queue and its five window callbacks, has no work to do for any operator, and answers its query
// slots as a module without local notes.
class NoteSyncWorker : public SubModuleWorker {
 public:
  NoteSyncWorker();
  ~NoteSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return kNoteType; }
  const char* GetName() override { return "Note"; }
  // Nothing waits for upload.
  bool CheckDirtyData() override { return false; }
  bool ClearFullSync() override { return true; }
  bool CleansLocalDirtyData() override { return true; }
  // Nothing was left to upload.
  bool QuitSync() override { return true; }
  // No first sync runs.
  bool CheckFirstSync() override { return false; }
  bool ClearTableData() override { return true; }
 private:
  std::unique_ptr<NoteDBModule> m_noteDB;
};

}  // namespace SyncService
