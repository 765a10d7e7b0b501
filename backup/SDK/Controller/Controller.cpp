/*
 * Keeps backup modules in a map and forwards calls to them. Construction registers the album
 * module; Configure, Start and Stop then visit the whole map, while job calls reach a single
 * module through ForModule. Failures met while visiting the map are logged and do not stop the
 * loop. The device record stays owned by the caller and is held as a plain pointer.
 */
#include "backup/SDK/Controller/Controller.h"

#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Model/TAlbum/TAlbum.h"
#include "base/LogHeader.h"

Controller::Controller() { Initialize(); }

Controller::~Controller() { Destroy(); }

void Controller::Initialize() { Register(kAlbumModuleName, std::make_unique<TBackup::TAlbum>()); }

void Controller::Register(const std::string& name, std::unique_ptr<ICommon> module) {
  m_modules[name] = std::move(module);
}

bool Controller::Configure(DeviceInfo* info) {
  if (!info) {
    OLOG_ERROR("Device info == nullptr!");
    return false;
  }
  m_deviceInfo = info;
  OLOG_INFO("Config Controller button status:%s", info->GetAutoBackup() ? "Open" : "Close");
  for (auto& entry : m_modules) {
    // Register accepts a null pointer, so an entry may be empty; the others are still configured.
    if (!entry.second) {
      OLOG_ERROR("TAlbum module[%s] == nullptr", entry.first);
      continue;
    }
    if (!entry.second->Configure(info)) OLOG_ERROR("Failed to config module[%s]", entry.first);
  }
  return true;
}

bool Controller::Start() {
  for (auto& entry : m_modules) {
    if (!entry.second) continue;
    if (entry.second->Start())
      OLOG_INFO("Start %s successfully", entry.first);
    else
      OLOG_ERROR("Failed to start module[%s]", entry.first);
  }
  return true;
}

bool Controller::Stop() {
  for (auto& entry : m_modules) {
    if (!entry.second) continue;
    // The loop carries on after a failure, so the remaining modules are still asked to stop.
    if (!entry.second->Stop()) OLOG_ERROR("Failed to stop module[%s] and exit stop process", entry.first);
  }
  return true;
}

// Runs op at most once, as map keys are unique. An unknown name is passed over silently, which is
// why the job calls below return true even when nothing was reached.
template <typename Op>
void Controller::ForModule(const std::string& moduleName, Op op) {
  // Exact, case-sensitive match: "talbum" reaches nothing.
  for (auto& entry : m_modules)
    if (entry.first == moduleName && entry.second) op(*entry.second);
}

bool Controller::StartJob(const std::string& moduleName, const std::string&) {
  ForModule(moduleName, [](ICommon& m) { m.StartBackup(); });
  return true;
}

void Controller::CancelJob(const std::string& moduleName, const std::string&) {
  ForModule(moduleName, [](ICommon& m) { m.StopBackup(); });
}

bool Controller::GetBackupProcess(const std::string& moduleName, const std::string&) {
  ForModule(moduleName, [](ICommon& m) { m.GetBackupProcess(); });
  return true;
}

bool Controller::GetBackupReport(const std::string& moduleName, const std::string&) {
  ForModule(moduleName, [](ICommon& m) { m.GetBackupReport(); });
  return true;
}

void Controller::ChangeConfigure(const std::string& moduleName, DeviceInfo* info) {
  ForModule(moduleName, [info](ICommon& m) { m.ChangeConfigure(info); });
}

// Destroys the modules. A second call finds an empty map, as happens when an owner calls this
// before the destructor does.
void Controller::Destroy() { m_modules.clear(); }
