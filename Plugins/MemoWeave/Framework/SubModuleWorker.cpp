#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

#include <mutex>

#include "Plugins/MemoWeave/Framework/NoteInstructionTraits.h"
#include "base/LogHeader.h"

namespace SyncService {

class SubModuleWorkerPrivate {
 public:
  void Handle(const NoteControInstruction& instruction);

  NoteWorkerQueue instructions;
  SubModuleWorker::WorkCB workCallback;
  SubModuleWorker::WorkCB operatorObserver;
  std::mutex callbackMutex;
};

void SubModuleWorkerPrivate::Handle(const NoteControInstruction& instruction) {
  if (instruction.op == NoteControInstruction::QUIT) return;
  SubModuleWorker::WorkCB callback;
  SubModuleWorker::WorkCB observer;
  {
    std::lock_guard<std::mutex> lock(callbackMutex);
    callback = workCallback;
    observer = operatorObserver;
  }
  if (observer) observer(instruction.op);
  if (!callback) {
    OLOG_WARN("no work callback, dropped:%s", instruction.GetString());
    return;
  }
  // Only the operator reaches the module.
  callback(instruction.op);
}

SubModuleWorker::SubModuleWorker() : d(std::make_unique<SubModuleWorkerPrivate>()) {}

SubModuleWorker::~SubModuleWorker() {
  // Never destroy a joinable thread: stop it first when the owner did not.
  if (d->instructions.Running()) SubModuleWorker::Stop();
}

bool SubModuleWorker::Init(ISyncWorker*) {
  if (d->instructions.Running()) return true;
  SubModuleWorkerPrivate* p = d.get();
  // A failing instruction is logged and must not end the module's thread.
  d->instructions.Start([p](const NoteControInstruction& instruction) { p->Handle(instruction); },
                        [](const NoteControInstruction& instruction, const std::string& what) {
                          OLOG_ERROR("instruction %s failed:%s", instruction.GetString(), what);
                        });
  return true;
}

void SubModuleWorker::SetWorkCB(const WorkCB& callback) {
  std::lock_guard<std::mutex> lock(d->callbackMutex);
  d->workCallback = callback;
}

void SubModuleWorker::SetOperatorObserver(const WorkCB& observer) {
  std::lock_guard<std::mutex> lock(d->callbackMutex);
  d->operatorObserver = observer;
}

void SubModuleWorker::Notification(NoteControInstruction instruction) { d->instructions.Add(std::move(instruction)); }

bool SubModuleWorker::Stop() {
  // Stopped from its own callback, the thread is let go and ends at the QUIT.
  d->instructions.Stop();
  return true;
}

}  // namespace SyncService
