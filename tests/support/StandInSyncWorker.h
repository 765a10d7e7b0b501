#pragma once
// A recording note or to-do worker for the notes plug-in's tests: the work callback records each
// operator, the query slots answer from the test's WorkerStandInState, and the window callbacks
// it registers record their calls.
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "tests/support/WorkerStandInState.h"

namespace SyncService {

class StandInSyncWorker : public SubModuleWorker {
 public:
  // The names the note worker registers its window callbacks under.
  static std::vector<std::string> NoteWindowCallbacks();

  StandInSyncWorker(WorkerStandInState& state, int type, const char* name,
                    std::vector<std::string> windowCallbacks = std::vector<std::string>());
  ~StandInSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return m_type; }
  const char* GetName() override { return m_name; }
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override;
  bool ClearTableData() override;

 private:
  WorkerStandInState& m_state;
  const int m_type;
  const char* const m_name;
  const std::vector<std::string> m_windowCallbacks;
};

}  // namespace SyncService
