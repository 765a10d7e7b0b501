#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

#include <mutex>
#include <thread>

#include "Plugins/MemoWeave/Framework/NoteInstructionTraits.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace SyncService {

class SubModuleWorkerPrivate {
 public:
  void Listen();
  void Handle(const NoteControInstruction& instruction);

  std::thread workerThread;
  // A waiting SYNC takes the place of a new one; nothing else is merged.
  NoteInstructionQueue instructions{{NoteControInstruction::SYNC}};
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

void SubModuleWorkerPrivate::Listen() {
  // A failing instruction is logged and must not end the module's thread.
  OLMAR_GUARD_VOID([this] {
    instructions.Listen([this](const NoteControInstruction& instruction) { Handle(instruction); },
                        [](const NoteControInstruction& instruction, const std::string& what) {
                          OLOG_ERROR("instruction %s failed:%s", instruction.GetString(), what);
                        });
  });
}

SubModuleWorker::SubModuleWorker() : d(std::make_unique<SubModuleWorkerPrivate>()) {}

SubModuleWorker::~SubModuleWorker() {
  // Never destroy a joinable thread: stop it first when the owner did not.
  if (d->workerThread.joinable()) SubModuleWorker::Stop();
}

bool SubModuleWorker::Init(ISyncWorker*) {
  if (d->workerThread.joinable()) return true;
  SubModuleWorkerPrivate* p = d.get();
  d->workerThread = std::thread([p] { p->Listen(); });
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
  d->instructions.AddFront(NoteControInstruction(NoteControInstruction::QUIT, ""));
  if (d->workerThread.joinable()) {
    if (d->workerThread.get_id() == std::this_thread::get_id())
      d->workerThread.detach();  // stopped from its own callback: it ends at the QUIT
    else
      d->workerThread.join();
  }
  return true;
}

}  // namespace SyncService
