#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "base/Sync/ISyncPush.h"
#include "base/Thread/PocoTasker.h"

namespace SyncServiceTPush {

class MsgCenter;
class TSyncController;

// The plug-in object: the host's calls only queue; one message thread parses and handles each
// command in arrival order.
class TSyncPush : public ISyncPush, public PocoTasker<std::string> {
 public:
  TSyncPush();
  ~TSyncPush() override;

  void Config(ISyncController* controller) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;

  void Consume(const std::string& msg) override;

 private:
  void StopThreads();

  std::shared_ptr<MsgCenter> m_center;
  std::shared_ptr<TSyncController> m_controller;
  ISyncController* m_host = nullptr;
  std::mutex m_lifeLock;  // Start, Stop and the destructor
  bool m_started = false;
};

}  // namespace SyncServiceTPush
