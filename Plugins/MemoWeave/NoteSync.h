#pragma once
#include <string>

#include "base/Sync/ISyncSubModule.h"

namespace SyncService {

class SyncManager;

// The notes plug-in as the host sees it: registers the log file and forwards every host call to
// the sync manager.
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
  SyncManager* manager;
};

}  // namespace SyncService
