#pragma once
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"

namespace SyncService {

// Shared body of the note and to-do modules until their sync engines are built in: the work
// callback records the operators and the query slots answer from the module's stand-in state.
class StandInSyncWorker : public SubModuleWorker {
 public:
  explicit StandInSyncWorker(WorkerStandInState& state);
  ~StandInSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override;
  bool ClearTableData() override;

 protected:
  WorkerStandInState& StandIn() { return m_state; }

 private:
  WorkerStandInState& m_state;
};

}  // namespace SyncService
