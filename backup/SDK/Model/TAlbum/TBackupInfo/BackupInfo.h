#pragma once
// How far the backup of the configured phone has come: its Backup row, the pending, saved and seen
// item ids whose sizes are the counters, and the "AlbumBackupInfo" messages to the host. The job
// thread counts while the host's thread may ask for a message: one lock guards the row and the
// sets, and the host callback always runs outside it, since the host may call back into us.
#include <cstdint>
#include <mutex>
#include <string>

#include "backup/SDK/Include/IVaultKit.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupEntity.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/PhoneFileIDSet.h"

namespace TBackup {

class TAlbumDB;

// The error code of a run stopped by the automatic-backup switch.
constexpr int kErrCodeBackupSwitchOff = 1000;

class BackupInfo {
 public:
  BackupInfo() = default;
  BackupInfo(const BackupInfo&) = delete;
  BackupInfo& operator=(const BackupInfo&) = delete;

  void Init(const std::string& deviceName, TAlbumDB* db, HostCallback callback);
  // Reads the device's row, or stores a new one; true when a row is there afterwards.
  bool CheckFirstTimeBackup(std::string& errorMsg);
  void ResetNumber();
  bool AddCountBackedup(std::int64_t id);
  bool AddCountDotBackedup(std::int64_t id);
  void ResetBackupTotal(int total);
  bool StartBackup();
  bool IsNeedBackup();
  void SuccessfullyBackupOne(std::int64_t id, bool downloaded, bool counted, bool withThumb);
  bool SubtractOneTotal(std::int64_t id);
  bool EndBackup(bool succeeded, int errorCode, const std::string& message, bool cancelled);
  // Updates the device's row, or inserts it when it is missing.
  bool UpdateLocalBackupInfo(std::string& errorMsg);
  void NotifySDK();
  void CheckFlag();
  void SetFirstTimeBackupFlag(bool value);

  // A copy of the row as it stands.
  BackupEntity Snapshot();

 private:
  void StatusStepLocked();
  // The message text, or empty without a callback.
  std::string MessageLocked();
  void Send(const std::string& message);

  std::string m_deviceName;
  BackupEntity m_entity;
  TAlbumDB* m_db = nullptr;
  HostCallback m_callback = nullptr;
  bool m_firstTime = false;
  PhoneFileIDSet m_pending;
  PhoneFileIDSet m_saved;
  PhoneFileIDSet m_all;
  int m_toDownload = 0;
  std::mutex m_lock;
};

}  // namespace TBackup
