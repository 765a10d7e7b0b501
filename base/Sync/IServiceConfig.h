#pragma once
#include <cstdint>
#include <string>

#include "base/Sync/ISyncController.h"

// The host's view of the service configuration plug-in. Slot order is fixed (0 and 1 are the
// destructors).
class IServiceConfig {
 public:
  virtual ~IServiceConfig() {}
  // The controller is not kept.
  virtual void Config(ISyncController* controller) = 0;
  virtual bool Start() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Stop() = 0;
  virtual bool Receive(const std::string& msg) = 0;
  // Seconds between two polls: the page state (0, 1 or 2) first, the sync module id second.
  virtual std::int64_t ConvertModifyLoopStatus2RealTime(int loopStatus, int moduleId) = 0;
};
