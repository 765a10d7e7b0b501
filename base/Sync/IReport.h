#pragma once
#include <string>

#include "base/Sync/ISyncController.h"

// The interface of the usage-reporting plug-in, as the host drives it: CreateModule, Config,
// Start, Receive and Log, Pause/Resume, Stop, DestoryModule. Slot order is fixed.
class IReport {
 public:
  virtual ~IReport() {}
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual void Config(ISyncController* controller) = 0;
  // The text is not changed.
  virtual bool Receive(std::string& msg) = 0;
  // One usage-event text as a sender wrote it.
  virtual bool Log(const std::string& text) = 0;
};
