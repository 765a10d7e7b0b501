#pragma once
#include "Plugins/MemoWeave/Framework/StandInSyncWorker.h"

namespace SyncService {

// The to-do module. Until the to-do sync engine is built in, its work callback records the
// operators and its query slots answer from ToDoStandIn().
class ToDoSyncWorker : public StandInSyncWorker {
 public:
  ToDoSyncWorker();

  int GetType() const override { return 1; }
  const char* GetName() override { return "ToDo"; }
};

}  // namespace SyncService
