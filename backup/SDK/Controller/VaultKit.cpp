/*
 * Checks the host's arguments, copies them into one DeviceInfo record and forwards each call to
 * the Controller. Configure is the step that hands the record, with the host callback in it, to
 * the modules. ChangeConfigure later edits the same record in place and tells one module about it.
 * The forwarding runs inside the module-boundary guards, which take a fallback value where the
 * call returns one.
 */
#include "backup/SDK/Controller/VaultKit.h"

#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "VaultKitBuildInfo.h"

#ifndef VAULTKIT_BUILD_BRANCH
// These three defaults apply when neither VaultKitBuildInfo.h nor the build defines the values.
// They are used only in the log line that InitLog writes.
#define VAULTKIT_BUILD_BRANCH "unknown"
#endif
#ifndef VAULTKIT_BUILD_COMMIT
#define VAULTKIT_BUILD_COMMIT "0000000000000000000000000000000000000000"
#endif
#ifndef VAULTKIT_BUILD_TIME
#define VAULTKIT_BUILD_TIME "00000000000000"
#endif

namespace {

constexpr const char* kLogName = "VaultKit.log";
// The key stands in the path of every source file of this library: records are filed by it.
constexpr const char* kLogModuleKey = "SDK";
constexpr const char* kLogModuleName = "SDK";
// Begins with a slash because InitLog appends it to the user data directory as plain text.
constexpr const char* kDefaultLogSubDir = "/tessary/log/backup_log/";
// A host passes this as port or connect mode to ChangeConfigure to keep the stored value.
constexpr int kUnchanged = -1;

}  // namespace

// Uses the shared rule for path elements, so a device name is judged like other outside names.
bool IsDeviceNameUsable(const std::string& name) { return TBackup::IsSafePathElement(name); }

VaultKit::VaultKit() : m_deviceInfo(std::make_unique<DeviceInfo>()) { OLOG_INFO("sdk start"); }

VaultKit::~VaultKit() {
  m_deviceInfo.reset();
  OLOG_INFO("sdk exit");
  m_controller.Destroy();
}

void VaultKit::InitLog(const std::string& logDir) {
  OLMAR_GUARD_VOID([&] {
    std::string dir = logDir;
    if (dir.empty()) dir = SystemTool::CommonTool::GetUserDataDir() + kDefaultLogSubDir;
    SystemTool::RegisterModuleLog(pSysLog, {dir, kLogName, kLogModuleKey, kLogModuleName});
    SystemTool::SetModuleLogKey(kLogModuleKey);
    OLOG_INFO("Branch:%s Hash:%s Date:%s", VAULTKIT_BUILD_BRANCH, VAULTKIT_BUILD_COMMIT, VAULTKIT_BUILD_TIME);
  });
}

bool VaultKit::Configure(const std::string& deviceName, const std::string& phoneIp, int phonePort,
                         const std::string& savePath, bool autoBackup, HostCallback callback, int connectMode) {
  return OLMAR_GUARD(false, [&] {
    // All checks come before the first setter, so a refused call leaves the record exactly as it
    // was.
    if (deviceName.empty()) {
      OLOG_ERROR("Device name is empty");
      return false;
    }
    if (!IsDeviceNameUsable(deviceName)) {
      OLOG_ERROR("Device name is invalid");
      return false;
    }
    if (phoneIp.empty()) {
      OLOG_ERROR("Phone ip is empty");
      return false;
    }
    if (savePath.empty()) {
      OLOG_ERROR("Backup save path is empty");
      return false;
    }
    // Messages reach the host through this pointer, so a null one is refused here.
    if (!callback) {
      OLOG_ERROR("No callback function is configured");
      return false;
    }
    m_deviceInfo->SetDeviceName(deviceName);
    m_deviceInfo->SetPhoneIp(phoneIp);
    m_deviceInfo->SetPhonePort(phonePort);
    // Building the Path drops invalid UTF-8, so the stored folder can differ from the bytes the
    // host passed.
    m_deviceInfo->SetSavePath(TBackup::Path(savePath));
    m_deviceInfo->SetAutoBackup(autoBackup);
    m_deviceInfo->callback = callback;
    m_deviceInfo->SetConnectMode(connectMode);
    // The modules get a plain pointer; this object keeps ownership of the record.
    return m_controller.Configure(m_deviceInfo.get());
  });
}

bool VaultKit::Start() {
  return OLMAR_GUARD(true, [&] { return m_controller.Start(); });
}

bool VaultKit::Stop() {
  return OLMAR_GUARD(true, [&] { return m_controller.Stop(); });
}

void VaultKit::StartJob(const std::string& moduleName, const std::string& unused) {
  // The interface returns nothing here, so the controller's result is dropped.
  OLMAR_GUARD_VOID([&] { m_controller.StartJob(moduleName, unused); });
}

void VaultKit::CancelJob(const std::string& moduleName, const std::string& unused) {
  OLMAR_GUARD_VOID([&] { m_controller.CancelJob(moduleName, unused); });
}

bool VaultKit::GetBackupProcess(const std::string& moduleName, const std::string& unused) {
  return OLMAR_GUARD(true, [&] { return m_controller.GetBackupProcess(moduleName, unused); });
}

bool VaultKit::GetBackupReport(const std::string& moduleName, const std::string& unused) {
  return OLMAR_GUARD(true, [&] { return m_controller.GetBackupReport(moduleName, unused); });
}

void VaultKit::ChangeConfigure(const std::string& moduleName, std::string& deviceName, const std::string& savePath,
                               bool autoBackup, std::string phoneIp, int phonePort, int connectMode) {
  OLMAR_GUARD_VOID([&] {
    // An empty name ends the call before anything is stored.
    if (deviceName.empty()) return;
    if (!IsDeviceNameUsable(deviceName)) {
      OLOG_ERROR("Device name is invalid");
      return;
    }
    m_deviceInfo->SetDeviceName(deviceName);
    if (savePath.empty()) return;
    m_deviceInfo->SetSavePath(TBackup::Path(savePath));
    m_deviceInfo->SetAutoBackup(autoBackup);
    // An empty address and -1 leave the stored values alone: with port -1 and connect mode 2, only
    // the mode changes. autoBackup has no such marker, so the host must pass the state it wants
    // each time.
    if (!phoneIp.empty()) m_deviceInfo->SetPhoneIp(phoneIp);
    if (phonePort != kUnchanged) m_deviceInfo->SetPhonePort(phonePort);
    if (connectMode != kUnchanged) m_deviceInfo->SetConnectMode(connectMode);
    // Only the named module is notified, though Configure gave the same record to every registered
    // module.
    m_controller.ChangeConfigure(moduleName, m_deviceInfo.get());
  });
}
