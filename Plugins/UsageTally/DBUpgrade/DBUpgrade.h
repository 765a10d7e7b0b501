#pragma once

namespace SyncServiceReport {

// The table versions kept in table Config, and the one migration: SyncInfo from version 1 to 2.
class DBUpgrade {
 public:
  static DBUpgrade& instance();
  virtual ~DBUpgrade() = default;

  void Start();
  bool Init();
  bool UpgradeSyncInfo();
  bool GetAllTableVersion();

  int syncInfoVer = 1;
  int dayReportVer = 1;
  int operLogVer = 1;

 private:
  DBUpgrade() = default;
};

}  // namespace SyncServiceReport
