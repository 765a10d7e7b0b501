#pragma once
// A backup module as the Controller drives it. Operation order is fixed.
class DeviceInfo;

class ICommon {
 public:
  virtual ~ICommon() {}
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool StartBackup() = 0;
  virtual bool StopBackup() = 0;
  virtual void GetBackupProcess() = 0;
  virtual void GetBackupReport() = 0;
  virtual bool Configure(DeviceInfo* info) = 0;
  virtual void ChangeConfigure(DeviceInfo* info) = 0;
};
