#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"

namespace SyncService {

NoteSyncWorker::NoteSyncWorker() : StandInSyncWorker(NoteStandIn()) {}

bool NoteSyncWorker::Init(ISyncWorker* manager) {
  if (manager) {
    for (const char* name : {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE",
                             "NOTE_SYNC_SINGLE", "UNLOCK_ALL_LOCKED_NOTES"}) {
      std::string cbName = name;
      manager->RegisterWebSocketCB(cbName, [cbName](const std::string& text) {
        WorkerStandInState& state = NoteStandIn();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.windowCalls.push_back(cbName + " " + text);
      });
    }
  }
  return StandInSyncWorker::Init(manager);
}

}  // namespace SyncService
