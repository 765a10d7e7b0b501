#pragma once

namespace SyncServiceReport {

class Report;

class InstallPkg {
 public:
  virtual ~InstallPkg() = default;
  void Init(Report* plugin) { report = plugin; }
  void ReportMsg() {}

 private:
  Report* report = nullptr;
};

}  // namespace SyncServiceReport
