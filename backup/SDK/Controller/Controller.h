#pragma once
// Owns the backup modules under their names and hands each call to the module of that name.
#include <map>
#include <memory>
#include <string>

#include "backup/SDK/Controller/ICommon.h"

constexpr const char* kAlbumModuleName = "TAlbum";

class Controller {
 public:
  Controller();
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void Initialize();
  // A name already present gets the new module; the old one is destroyed.
  void Register(const std::string& name, std::unique_ptr<ICommon> module);

  bool Configure(DeviceInfo* info);
  bool Start();
  bool Stop();
  bool StartJob(const std::string& moduleName, const std::string& unused);
  void CancelJob(const std::string& moduleName, const std::string& unused);
  bool GetBackupProcess(const std::string& moduleName, const std::string& unused);
  bool GetBackupReport(const std::string& moduleName, const std::string& unused);
  void ChangeConfigure(const std::string& moduleName, DeviceInfo* info);
  void Destroy();

 private:
  template <typename Op>
  void ForModule(const std::string& moduleName, Op op);

  DeviceInfo* m_deviceInfo = nullptr;
  std::map<std::string, std::unique_ptr<ICommon>> m_modules;
};
