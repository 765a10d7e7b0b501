#pragma once
#include <functional>
#include <memory>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"

namespace SyncService {

class SubModuleWorkerPrivate;

// Base of the note and to-do modules: one thread and one instruction queue per module; the
// module's work callback gets each operator in turn.
class SubModuleWorker {
 public:
  using WorkCB = std::function<void(const NoteControInstruction::Operator&)>;

  // What GetType answers.
  static constexpr int kNoteType = 0;
  static constexpr int kToDoType = 1;

  SubModuleWorker();
  virtual ~SubModuleWorker();
  SubModuleWorker(const SubModuleWorker&) = delete;
  SubModuleWorker& operator=(const SubModuleWorker&) = delete;

  virtual bool Init(ISyncWorker* manager);
  virtual void Notification(NoteControInstruction instruction);
  virtual bool Stop();
  virtual int GetType() const = 0;
  virtual const char* GetName() = 0;
  virtual bool CheckDirtyData() = 0;
  virtual bool ClearFullSync() = 0;
  virtual bool CleansLocalDirtyData() = 0;
  virtual bool QuitSync() = 0;
  virtual bool CheckFirstSync() = 0;
  virtual bool ClearTableData() = 0;

  void SetWorkCB(const WorkCB& callback);
  // For tests only: sees each operator on the worker thread before the work callback does.
  void SetOperatorObserver(const WorkCB& observer);

 private:
  std::unique_ptr<SubModuleWorkerPrivate> d;
};

}  // namespace SyncService
