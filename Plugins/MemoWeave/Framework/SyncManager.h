#pragma once
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "base/Sync/ISyncController.h"

namespace SyncService {

class IDocWorker;
class IReportWorker;
class SubModuleWorker;
class SyncManagerPrivate;
class SyncManagerProbe;

// Owns the notes plug-in's object graph and its instruction thread.
class SyncManager : public ISyncWorker {
 public:
  // The sub-module workers in list order: the note worker first, then the to-do worker.
  using Workers = std::list<std::unique_ptr<SubModuleWorker>>;

  SyncManager();
  ~SyncManager() override;
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // Builds the object graph around the workers that the plug-in's entry made, and starts them;
  // the instruction thread waits for Start. Takes the workers even when it fails part-way.
  bool Init(ISyncController* controller, Workers workers, std::unique_ptr<IDocWorker> docWorker,
            std::unique_ptr<IReportWorker> reportWorker);
  // Starts the instruction thread and, for a signed-in account, queues the restart login.
  void Start();
  // Stops the polling, the instruction thread, the workers and the document engine.
  void Stop();
  // The command router.
  void Receive(const std::string& msg);

  void AppendSyncInstruction() override;
  void AppendResetFailedInstruction() override;
  bool RegisterWebSocketCB(const std::string& name, const WebSocketCB& callback) override;

 private:
  friend class SyncManagerProbe;  // tests look at the instruction queue
  std::unique_ptr<SyncManagerPrivate> d;
};

}  // namespace SyncService
