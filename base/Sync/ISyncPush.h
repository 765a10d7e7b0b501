#pragma once
#include <string>

#include "base/Sync/ISyncController.h"

// The host's view of the push bridge plug-in. Slot order is fixed (0 and 1 are the destructors).
class ISyncPush {
 public:
  virtual ~ISyncPush() {}
  // Keeps the host's controller; never owned.
  virtual void Config(ISyncController* controller) = 0;
  virtual bool Start() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Stop() = 0;
  // Queues one JSON command text; the work happens on the plug-in's own thread.
  virtual bool Receive(const std::string& msg) = 0;
};
