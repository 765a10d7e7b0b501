#pragma once
// The object a host drives through IVaultKit: checks the host's arguments, keeps the phone's
// settings record and routes each call through the Controller.
#include <memory>
#include <string>

#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Controller/Controller.h"
#include "backup/SDK/Include/IVaultKit.h"

class VaultKit : public IVaultKit {
 public:
  VaultKit();
  ~VaultKit() override;

  void InitLog(const std::string& logDir) override;
  bool Configure(const std::string& deviceName, const std::string& phoneIp, int phonePort,
                 const std::string& savePath, bool autoBackup, HostCallback callback, int connectMode) override;
  bool Start() override;
  bool Stop() override;
  void StartJob(const std::string& moduleName, const std::string& unused) override;
  void CancelJob(const std::string& moduleName, const std::string& unused) override;
  bool GetBackupProcess(const std::string& moduleName, const std::string& unused) override;
  bool GetBackupReport(const std::string& moduleName, const std::string& unused) override;
  void ChangeConfigure(const std::string& moduleName, std::string& deviceName, const std::string& savePath,
                       bool autoBackup, std::string phoneIp, int phonePort, int connectMode) override;

  // The module table, for hosts that register their own modules (tests).
  Controller& GetController() { return m_controller; }

 private:
  Controller m_controller;
  std::unique_ptr<DeviceInfo> m_deviceInfo;
};

// The device name becomes a folder below the save path: judged as every outside path element is,
// after invalid UTF-8 is dropped.
bool IsDeviceNameUsable(const std::string& name);
