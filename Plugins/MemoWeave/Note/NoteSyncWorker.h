#pragma once
#include "Plugins/MemoWeave/Framework/StandInSyncWorker.h"

namespace SyncService {

// The note module. Until the note sync engine is built in, its work callback records the
// operators and its query slots answer from NoteStandIn().
class NoteSyncWorker : public StandInSyncWorker {
 public:
  NoteSyncWorker();

  bool Init(ISyncWorker* manager) override;
  int GetType() const override { return 0; }
  const char* GetName() override { return "Note"; }
};

}  // namespace SyncService
