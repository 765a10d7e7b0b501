/*
 * Loads the install path and the client version from an ini file beside the executable and puts
 * defaults where they are missing. Init sets up the settings object first, because
 * UpdateInstallPath may write back through it. An install path that does not exist is replaced by
 * the machine-wide setting, or by a fixed folder when that is empty too.
 */
#include "Plugins/UsageTally/Config/Config.h"

#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"

namespace SyncServiceReport {

namespace {

const char* const kSettingsFile = "config.ini";
const char* const kSection = "tessary";
const char* const kInstallPathKey = "instpath";
const char* const kVersionKey = "version";
const char* const kDefaultVersion = "1.0.0.0";
const char* const kDefaultInstallPath = "/Applications";
const char* const kMachineSection = "SOFTWARE\\Tessary";
const char* const kMachineInstallPathKey = "InstPath";

}  // namespace

Config& Config::instance() {
  static Config config;
  return config;
}

bool Config::Init(const std::string& userDataDirectory) {
  return REPORT_GUARD(false, [&] {
    userDataDir = userDataDirectory;
    settings.Configure(OLMAR_EXCUTABLE_PATH + kSettingsFile);
    // A missing file is normal: the defaults below apply.
    settings.SetQuietWhenAbsent(true);
    settings.GetKey(kSection, kInstallPathKey, installPath);
    // The result is not needed: false only says that the fixed default folder was taken.
    UpdateInstallPath();
    settings.GetKey(kSection, kVersionKey, clientVersion);
    if (clientVersion.empty()) {
      OLOG_WARN("Client version is empty");
      clientVersion = kDefaultVersion;
    }
    return true;
  });
}

bool Config::UpdateInstallPath() {
  if (PocoCommon::PathIsExist(installPath)) return true;
  std::string machinePath;
  SystemTool::CommonTool::ReadLocalMachineReg(kMachineSection, kMachineInstallPathKey, machinePath);
  if (machinePath.empty()) {
    OLOG_WARN("install path is empty");
    installPath = kDefaultInstallPath;
    return false;
  }
  // Written under the key that Init reads, so a later start can pass the first check without the
  // machine-wide setting.
  settings.SetKey(kSection, kInstallPathKey, machinePath);
  installPath = machinePath;
  OLOG_INFO("Update install path :%s", machinePath);
  return true;
}

}  // namespace SyncServiceReport
