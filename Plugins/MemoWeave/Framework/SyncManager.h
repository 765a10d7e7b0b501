#pragma once
#include <string>

#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "base/Sync/ISyncController.h"

namespace SyncService {

class SyncManagerPrivate;
class SyncManagerProbe;

// Owns the notes plug-in's object graph and its instruction thread.
class SyncManager : public ISyncWorker {
 public:
  SyncManager();
  ~SyncManager() override;
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // Builds the object graph and starts the workers; the instruction thread waits for Start.
  bool Init(ISyncController* controller);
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
  SyncManagerPrivate* d;
};

}  // namespace SyncService
