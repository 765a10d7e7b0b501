#pragma once
#include <memory>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

class NoteSyncWorkerPrivate;
class NoteSyncWorkerProbe;

// The note module: hands each instruction to the note sync engine on its own thread, decides
// between the first full sync and an incremental pass, and serves the note window commands.
class NoteSyncWorker : public SubModuleWorker {
 public:
  NoteSyncWorker();
  // Stops the threads first; only then are the engine's objects destroyed.
  ~NoteSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return kNoteType; }
  const char* GetName() override;
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override;
  bool ClearTableData() override;

 private:
  friend class NoteSyncWorkerProbe;  // tests hold the busy flag
  std::unique_ptr<NoteSyncWorkerPrivate> d;
};

}  // namespace SyncService
