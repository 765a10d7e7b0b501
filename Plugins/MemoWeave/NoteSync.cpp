/*
 * Connects the host's calls to the sync manager. Config sets up logging and builds the manager
 * with its workers, and the other calls need that first: until it has succeeded, Start and Receive
 * answer false, while Stop has nothing to do and answers true. Each call body runs inside a guard
 * that turns an exception into a false answer, or just ends the call where nothing is returned.
 */
#include "Plugins/MemoWeave/NoteSync.h"

#include <utility>

#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"

namespace SyncService {

namespace {

// Appended as it stands to the user data directory, hence the leading slash.
const char* const kLogFolder = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Note.log";
const char* const kLogComponent = "PLUGINS/MEMOWEAVE";
const char* const kLogModuleName = "NOTE";

// The note worker first, then the to-do worker: the manager keeps this order.
SyncManager::Workers BuildWorkers() {
  SyncManager::Workers workers;
  workers.push_back(std::make_unique<NoteSyncWorker>());
  workers.push_back(std::make_unique<ToDoSyncWorker>());
  return workers;
}

}  // namespace

NoteSync::NoteSync() = default;

NoteSync::~NoteSync() {
  OLMAR_GUARD_VOID([this] {
    OLOG_INFO("start");
    // The manager's destructor stops a plug-in that is still running.
    manager.reset();
    OLOG_INFO("done");
  });
}

void NoteSync::Config(ISyncController* controller, SystemTool::IO::ILogger* logger) {
  OLMAR_GUARD_VOID([&] {
    OLOG_INFO("start");
    // Registered ahead of the checks below, so a repeated Config registers the log again but keeps
    // the first manager and its workers.
    SystemTool::RegisterModuleLog(
        logger, {SystemTool::CommonTool::GetUserDataDir() + kLogFolder, kLogFileName, kLogComponent, kLogModuleName});
    SystemTool::SetModuleLogKey(kLogComponent);
    if (manager) {
      OLOG_WARN("already configured");
      return;
    }
    // The manager stays empty here, so a later Config with a controller can still succeed.
    if (!controller) {
      OLOG_ERROR("null controller");
      return;
    }
    // Kept only once built: a manager that failed part-way is freed here.
    auto built = std::make_unique<SyncManager>();
    built->Init(controller, BuildWorkers(), std::make_unique<DocWorker>(), std::make_unique<NoteReportWorker>());
    manager = std::move(built);
    OLOG_INFO("done");
  });
}

bool NoteSync::Start() {
  return OLMAR_GUARD(false, [this] {
    OLOG_INFO("start");
    if (!manager) {
      OLOG_ERROR("null pointer");
      return false;
    }
    manager->Start();
    OLOG_INFO("done");
    return true;
  });
}

// Pause and Resume change nothing in any state.
bool NoteSync::Pause() {
  return OLMAR_GUARD(false, [] { return true; });
}

bool NoteSync::Resume() {
  return OLMAR_GUARD(false, [] { return true; });
}

// Stopping before Config counts as success; false comes only from an exception.
bool NoteSync::Stop() {
  return OLMAR_GUARD(false, [this] {
    OLOG_INFO("start");
    if (manager) manager->Stop();
    OLOG_INFO("done");
    return true;
  });
}

// True means the text was handed to the manager, not that the command in it was carried out.
bool NoteSync::Receive(const std::string& msg) {
  return OLMAR_GUARD(false, [&] {
    if (msg.empty()) {
      OLOG_ERROR("the string is empty");
      return false;
    }
    if (!manager) {
      OLOG_ERROR("null pointer");
      return false;
    }
    manager->Receive(msg);
    return true;
  });
}

}  // namespace SyncService
