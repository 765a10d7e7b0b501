#pragma once
#include <functional>
#include <string>

namespace SyncService {

// How the workers and the polling timer reach the sync manager. Slot order is fixed.
class ISyncWorker {
 public:
  using WebSocketCB = std::function<void(const std::string&)>;
  virtual ~ISyncWorker() {}
  // Queues SYNC while syncing is allowed.
  virtual void AppendSyncInstruction() = 0;
  virtual void AppendResetFailedInstruction() = 0;
  // Registers a router callback under a command name; false when the name is taken.
  virtual bool RegisterWebSocketCB(const std::string& name, const WebSocketCB& callback) = 0;
};

}  // namespace SyncService
