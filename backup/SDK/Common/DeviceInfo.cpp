/*
 * Guards the phone's settings with getters and setters that lock one field and copy its value.
 * Copy, IsEqual, Clear and ToString go through these accessors, so each field they see is whole,
 * but the record may mix old and new fields if another thread writes meanwhile. Callers that need
 * a consistent record have to keep writers away themselves.
 */
#include "backup/SDK/Common/DeviceInfo.h"

#include "base/SFormat.h"

namespace {
constexpr int kNoPort = -1;
}

// Clear leaves the connect mode alone, so its starting value of 0 comes from the initialiser in
// the class.
DeviceInfo::DeviceInfo() { Clear(); }

void DeviceInfo::SetDeviceName(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_deviceNameLock);
  deviceName = value;
}
std::string DeviceInfo::GetDeviceName() {
  std::lock_guard<std::mutex> lock(m_deviceNameLock);
  // The copy for the caller is made before the lock is released, so a later write cannot disturb
  // it.
  return deviceName;
}
void DeviceInfo::SetPhoneIp(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_phoneIpLock);
  phoneIp = value;
}
std::string DeviceInfo::GetPhoneIp() {
  std::lock_guard<std::mutex> lock(m_phoneIpLock);
  return phoneIp;
}
void DeviceInfo::SetPhonePort(int value) {
  std::lock_guard<std::mutex> lock(m_portLock);
  phonePort = value;
}
int DeviceInfo::GetPhonePort() {
  std::lock_guard<std::mutex> lock(m_portLock);
  return phonePort;
}
void DeviceInfo::SetConnectMode(int value) {
  std::lock_guard<std::mutex> lock(m_connectModeLock);
  connectMode = value;
}
int DeviceInfo::GetConnectMode() {
  std::lock_guard<std::mutex> lock(m_connectModeLock);
  return connectMode;
}
void DeviceInfo::SetSavePath(const TBackup::Path& value) {
  std::lock_guard<std::mutex> lock(m_savePathLock);
  savePath = value;
}
TBackup::Path DeviceInfo::GetSavePath() {
  std::lock_guard<std::mutex> lock(m_savePathLock);
  return savePath;
}
void DeviceInfo::SetAutoBackup(bool value) {
  std::lock_guard<std::mutex> lock(m_switchLock);
  autoBackup = value;
}
bool DeviceInfo::GetAutoBackup() {
  std::lock_guard<std::mutex> lock(m_switchLock);
  return autoBackup;
}

void DeviceInfo::Copy(DeviceInfo* other) {
  if (!other || other == this) return;
  // The getter has released its lock before the setter takes one, so two threads copying two
  // records into each other cannot deadlock.
  SetDeviceName(other->GetDeviceName());
  SetPhoneIp(other->GetPhoneIp());
  SetPhonePort(other->GetPhonePort());
  SetSavePath(other->GetSavePath());
  SetAutoBackup(other->GetAutoBackup());
  // The callback has no lock, so Copy and Clear must not run while another thread may read it.
  callback = other->callback;
  SetConnectMode(other->GetConnectMode());
}

bool DeviceInfo::IsEqual(DeviceInfo* other) {
  if (!other) return false;
  if (other == this) return true;
  return GetPhoneIp() == other->GetPhoneIp() && GetPhonePort() == other->GetPhonePort() &&
         GetSavePath().ToString() == other->GetSavePath().ToString() &&
         GetAutoBackup() == other->GetAutoBackup() && GetConnectMode() == other->GetConnectMode();
}

void DeviceInfo::Clear() {
  SetDeviceName(std::string());
  SetPhoneIp(std::string());
  SetPhonePort(kNoPort);
  SetSavePath(TBackup::Path());
  callback = nullptr;
  SetAutoBackup(false);
}

std::string DeviceInfo::ToString() {
  // The values are copied out first, so no lock is held while the text is formatted.
  const std::string name = GetDeviceName();
  const std::string ip = GetPhoneIp();
  const int port = GetPhonePort();
  const int mode = GetConnectMode();
  const bool on = GetAutoBackup();
  const std::string path = GetSavePath().ToString();
  return SFormat("name:{0} ip:{1} port:{2} mode:{3} switch:{4} path:{5}", name, ip, port, mode, on, path);
}
