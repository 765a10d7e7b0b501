#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>

#include "Plugins/UsageTally/Report.h"

namespace SyncServiceReport {

// Turns the installer's record files beside "Report.db" into usage events on the plug-in's
// queue, checks the suite's programs against the digests an upgrade recorded, reports every run
// that the client is alive and moves the installer's control file into the phone-control bundle.
// Runs on the hourly task's thread only.
class InstallPkg {
 public:
  // The suite's application bundle; tests name another folder in this variable.
  static constexpr const char* kAppBundle = "/Applications/tessary.app";
  static constexpr const char* kAppBundleEnv = "OLMAR_APP_BUNDLE";

  virtual ~InstallPkg() = default;

  void Init(Report* plugin);
  void ReportMsg();
  void InstallFlowReport();
  void InstallUpgradeReport();
  bool CreateMacUpgradeIni();
  void KeepAliverReport();
  bool CopyControlJson();
  bool GetInfo(int index, ST_OptLog& record);
  bool IsDefInstallPath(const std::string& path);

  // The bundle in use: the variable's folder when set, else the fixed one.
  static std::string AppBundle();

  // Runs after the rewritten upgrade record is written, before it replaces the old one.
  std::function<void()> beforeUpgradeRename;

 private:
  void Queue(ST_OptLog& record);

  std::map<int, ST_OptLog> indexTable;
  std::set<std::string> defaultInstallPaths;
  std::string installRecordPath;
  std::string upgradeRecordPath;
  Report* report = nullptr;
};

}  // namespace SyncServiceReport
