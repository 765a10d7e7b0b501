#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

namespace SyncService {

class ToDoSyncWorkerPrivate;

// The to-do module: on instructions 4 and 5 runs a to-do pass against the business server on its
// own thread; serves the sync manager's direct calls on the caller's thread.
class ToDoSyncWorker : public SubModuleWorker {
 public:
  static const unsigned long todoElementNumber;
  static const std::string TODO_MODIFY;

  ToDoSyncWorker();
  // Stops the thread before the client and the table module go.
  ~ToDoSyncWorker() override;

  bool Init(ISyncWorker* manager) override;
  void Notification(NoteControInstruction instruction) override;
  bool Stop() override;
  int GetType() const override { return kToDoType; }
  const char* GetName() override;
  bool CheckDirtyData() override;
  bool ClearFullSync() override;
  bool CleansLocalDirtyData() override;
  bool QuitSync() override;
  bool CheckFirstSync() override { return false; }
  bool ClearTableData() override;

  // The outcome of the last pass run on the worker thread.
  bool LastPassResult() const;
  std::int32_t LastPassCode() const;

 private:
  std::unique_ptr<ToDoSyncWorkerPrivate> d;
};

}  // namespace SyncService
