#pragma once
// The backup state of one device: one row of Backup (keyed by DeviceName) plus the run's own
// counters that are not stored.
#include <cstdint>
#include <string>
#include <vector>

namespace TBackup {

enum BackupStatus : int {
  kStatusNoBackup = 0,
  kStatusBackedUpBefore = 1,
  kStatusRunning = 2,
  kStatusDownloadStart = 3,
  kStatusDone = 4,
  kStatusFailed = 10,
};

class BackupEntity {
 public:
  static constexpr const char* DBTableName = "Backup";
  static constexpr const char* DBDeviceName = "DeviceName";
  static constexpr const char* kBlank = " ";
  // Columns of GetPartialSelect.
  static constexpr std::size_t kSelectColumns = 15;

  BackupEntity() = default;
  virtual ~BackupEntity() = default;

  virtual std::string GetInsertSQL();
  virtual std::string GetUpdateSQL();
  virtual std::string GetPartialSelect();
  // A row shorter than the select is refused.
  virtual bool FormattingBackupEntity(const std::vector<std::string>& row);
  // The "AlbumBackupInfo" payload; lowers HasBackupCnt to TotalFileCnt first.
  virtual std::string ToMsgString();
  virtual void ResetNumber();

  void Init(const std::string& deviceName);
  std::string ToString();
  std::string Progress();

  int Id = 0;
  std::string DeviceName = kBlank;
  std::string OpenID = kBlank;
  std::string Uuid = kBlank;
  std::uint64_t LastBackupTime = 0;
  int IsFinish = 0;
  std::int64_t StartTime = 0;
  std::int64_t EndTime = 0;
  int IndexBackup = 0;
  int backupIndex = 0;
  int UnBackupCnt = 0;
  int HasBackupCnt = 0;
  int TotalFileCnt = 0;
  int Status = kStatusNoBackup;
  int ErrCode = 0;
  std::string ErrMsg = kBlank;
  bool isDownloadThumb = false;
};

}  // namespace TBackup
