#pragma once
#include <string>

#include "base/IO/ILogger.h"
#include "base/Sync/ISyncController.h"

// The interface of the notes, album and calendar plug-ins, as the host drives them:
// CreateModule, Config, Start, Receive/Pause/Resume, Stop, DestoryModule. Slot order is fixed.
class ISyncSubModule {
 public:
  virtual ~ISyncSubModule() {}
  virtual void Config(ISyncController* controller, SystemTool::IO::ILogger* logger) = 0;
  virtual bool Start() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Stop() = 0;
  virtual bool Receive(const std::string& msg) = 0;
};
