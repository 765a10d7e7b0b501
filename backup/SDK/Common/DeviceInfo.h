#pragma once
// The settings record of the one phone the library serves. Every field but the callback has a
// lock of its own; no operation ever holds two of them.
#include <mutex>
#include <string>

#include "backup/SDK/Common/Path.h"
#include "backup/SDK/Include/IVaultKit.h"

class DeviceInfo {
 public:
  DeviceInfo();
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  void SetDeviceName(const std::string& value);
  std::string GetDeviceName();
  void SetPhoneIp(const std::string& value);
  std::string GetPhoneIp();
  void SetPhonePort(int value);
  int GetPhonePort();
  void SetConnectMode(int value);
  int GetConnectMode();
  void SetSavePath(const TBackup::Path& value);
  TBackup::Path GetSavePath();
  void SetAutoBackup(bool value);
  bool GetAutoBackup();

  // Whole-record operations go field by field through the accessors, one lock at a time.
  void Copy(DeviceInfo* other);
  // Address, port, save path (by text), switch and connect mode; name and callback are not compared.
  bool IsEqual(DeviceInfo* other);
  // Everything back to its default except the connect mode.
  void Clear();
  std::string ToString();

  // Written by the library entry before any other thread reads it.
  HostCallback callback = nullptr;

 private:
  std::string deviceName;
  std::string phoneIp;
  int phonePort = -1;
  int connectMode = 0;
  TBackup::Path savePath;
  bool autoBackup = false;

  std::mutex m_switchLock;
  std::mutex m_deviceNameLock;
  std::mutex m_phoneIpLock;
  std::mutex m_portLock;
  std::mutex m_connectModeLock;
  std::mutex m_savePathLock;
};
