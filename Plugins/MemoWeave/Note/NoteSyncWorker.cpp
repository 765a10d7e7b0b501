#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"

#include <string>

#include "base/LogHeader.h"

namespace SyncService {

namespace {

// The window callbacks of the note module, looked up by the router under these command names.
const char* const kWindowCallbacks[] = {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE",
                                        "NOTE_SYNC_SINGLE", "UNLOCK_ALL_LOCKED_NOTES"};

}  // namespace

NoteSyncWorker::NoteSyncWorker() = default;

NoteSyncWorker::~NoteSyncWorker() { SubModuleWorker::Stop(); }

bool NoteSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  if (manager) {
    for (const char* name : kWindowCallbacks) {
      const std::string command = name;
      // No resources, notes or locks to act on.
      manager->RegisterWebSocketCB(command, [command](const std::string&) { OLOG_INFO("Receive %s", command); });
    }
  }
  SetWorkCB([](const NoteControInstruction::Operator&) {});
  return true;
}

void NoteSyncWorker::Notification(NoteControInstruction instruction) { SubModuleWorker::Notification(instruction); }

bool NoteSyncWorker::Stop() {
  SubModuleWorker::Stop();
  return true;
}

}  // namespace SyncService
