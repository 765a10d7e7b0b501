#include "Plugins/MemoWeave/NoteSync.h"

#include <exception>

#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace SyncService {

NoteSync::NoteSync() : manager(nullptr) {}

NoteSync::~NoteSync() {
  OLOG_INFO("start");
  try {
    // The manager's destructor stops a plug-in that is still running.
    delete manager;
  } catch (const std::exception& e) {
    OLOG_ERROR("teardown failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("teardown failed: unknown exception");
  }
  manager = nullptr;
  OLOG_INFO("done");
}

void NoteSync::Config(ISyncController* controller, SystemTool::IO::ILogger* logger) {
  OLOG_INFO("start");
  try {
    if (logger) {
      logger->Init(SystemTool::CommonTool::GetUserDataDir() + "/tessary/log/sync_service_log/", "SystemLog_Note.log",
                   "PLUGINS/MEMOWEAVE", "NOTE", 10485760ULL, 104857600ULL, 1, false);
    }
    if (manager) {
      OLOG_WARN("already configured");
      return;
    }
    if (!controller) {
      OLOG_ERROR("null controller");
      return;
    }
    manager = new SyncManager();
    manager->Init(controller);
  } catch (const std::exception& e) {
    OLOG_ERROR("config failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("config failed: unknown exception");
  }
  OLOG_INFO("done");
}

bool NoteSync::Start() {
  OLOG_INFO("start");
  if (!manager) {
    OLOG_ERROR("null pointer");
    return false;
  }
  try {
    manager->Start();
  } catch (const std::exception& e) {
    OLOG_ERROR("start failed:%s", e.what());
    return false;
  }
  OLOG_INFO("done");
  return true;
}

bool NoteSync::Pause() { return true; }

bool NoteSync::Resume() { return true; }

bool NoteSync::Stop() {
  OLOG_INFO("start");
  if (manager) {
    try {
      manager->Stop();
    } catch (const std::exception& e) {
      OLOG_ERROR("stop failed:%s", e.what());
    }
  }
  OLOG_INFO("done");
  return true;
}

bool NoteSync::Receive(const std::string& msg) {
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
}

}  // namespace SyncService
