#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/LogHeader.h"

namespace SyncService {

class SubModuleWorkerPrivate {
 public:
  void Listen();

  std::thread workerThread;
  std::mutex queueMutex;
  std::condition_variable queueCondition;
  std::deque<NoteControInstruction> instructions;
  SubModuleWorker::WorkCB workCallback;
  std::mutex callbackMutex;
};

void SubModuleWorkerPrivate::Listen() {
  for (;;) {
    NoteControInstruction::Operator op;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      queueCondition.wait(lock, [this] { return !instructions.empty(); });
      op = instructions.front().op;
      instructions.pop_front();
    }
    if (op == NoteControInstruction::QUIT) break;
    SubModuleWorker::WorkCB callback;
    {
      std::lock_guard<std::mutex> lock(callbackMutex);
      callback = workCallback;
    }
    if (!callback) {
      OLOG_WARN("no work callback, dropped:%s", NoteControInstruction::GetString(op));
      continue;
    }
    // A failing instruction must not end the module's thread.
    try {
      callback(op);
    } catch (const std::exception& e) {
      OLOG_ERROR("instruction %s failed:%s", NoteControInstruction::GetString(op), e.what());
    } catch (...) {
      OLOG_ERROR("instruction %s failed: unknown exception", NoteControInstruction::GetString(op));
    }
  }
}

SubModuleWorker::SubModuleWorker() : d(new SubModuleWorkerPrivate) {}

SubModuleWorker::~SubModuleWorker() {
  // Never destroy a joinable thread: stop it first when the owner did not.
  if (d->workerThread.joinable()) SubModuleWorker::Stop();
  delete d;
}

bool SubModuleWorker::Init(ISyncWorker*) {
  if (d->workerThread.joinable()) return true;
  d->workerThread = std::thread([this] { d->Listen(); });
  return true;
}

void SubModuleWorker::SetWorkCB(const WorkCB& callback) {
  std::lock_guard<std::mutex> lock(d->callbackMutex);
  d->workCallback = callback;
}

void SubModuleWorker::Notification(NoteControInstruction instruction) {
  {
    std::lock_guard<std::mutex> lock(d->queueMutex);
    if (instruction.op == NoteControInstruction::SYNC) {
      for (const auto& waiting : d->instructions)
        if (waiting.op == NoteControInstruction::SYNC) return;
    }
    d->instructions.push_back(std::move(instruction));
  }
  d->queueCondition.notify_one();
}

bool SubModuleWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(d->queueMutex);
    d->instructions.push_front(NoteControInstruction(NoteControInstruction::QUIT, ""));
  }
  d->queueCondition.notify_one();
  if (d->workerThread.joinable()) {
    if (d->workerThread.get_id() == std::this_thread::get_id())
      d->workerThread.detach();  // stopped from its own callback: it ends at the QUIT
    else
      d->workerThread.join();
  }
  return true;
}

}  // namespace SyncService
