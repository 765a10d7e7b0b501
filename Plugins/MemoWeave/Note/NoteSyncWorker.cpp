#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"

#include <memory>
#include <string>

#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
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
  // The four note tables are created, upgraded and repaired at every start; a failed step is
  // logged by the store and the others still run.
  m_noteDB = std::make_unique<NoteDBModule>();
  m_noteDB->InitNoteBookTable();
  m_noteDB->InitNoteTable();
  m_noteDB->InitTagTable();
  m_noteDB->InitResourceTable();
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
