#pragma once
#include <memory>
#include <string>

#include "base/Sync/ISyncSubModule.h"

namespace SyncService {

class SyncManager;

// The notes plug-in as the host sees it: registers the log file, builds the workers and hands
// them to the sync manager, and forwards every host call to it. No exception leaves an operation:
// it is logged and the operation answers false.
class NoteSync : public ISyncSubModule {
 public:
  NoteSync();
  ~NoteSync() override;
  NoteSync(const NoteSync&) = delete;
  NoteSync& operator=(const NoteSync&) = delete;

  void Config(ISyncController* controller, SystemTool::IO::ILogger* logger) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;

 private:
  std::unique_ptr<SyncManager> manager;
};

}  // namespace SyncService
