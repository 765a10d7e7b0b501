#pragma once
// One backup of the phone album, run on the album module's job thread: the album list, the album
// objects, the pre-backup pass, the switch and disk-space checks and the downloads album by album.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/SDK/Common/Path.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TLocalFileInfo.h"
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"

class DeviceInfo;

namespace TBackup {

class FileManager;
class BackupInfo;
class TAlbumDB;
class TAlbumReport;
class DirObject;

enum BackupErrorCode : int {
  NoError = 0,
  BackupSwitchOff = 1000,
  AlbumInfoFailed = 1003,
  AlbumDownloadFailed = 1010,
  DiskSpaceNotEnough = 1020,
};

// Folder names of the backup tree, read from the settings file.
struct DirConfigInfo {
  std::string photoName = "Photo";
  std::string videoName = "Video";
  std::string otherAlbum = "OtherAlbum";
  std::string burst = "(burst)";
  std::string livePhoto = "(livePhoto)";
  std::string virtualVideo = "(virtualVideo)";
};

constexpr int kDefaultPageSize = 1000;
constexpr int kMinPageSize = 50;
constexpr int kRunPoolGrowthCount = 1000;

class BackupHelper {
 public:
  BackupHelper();
  virtual ~BackupHelper();
  BackupHelper(const BackupHelper&) = delete;
  BackupHelper& operator=(const BackupHelper&) = delete;

  bool Init();
  bool Config(FileManager* fileManager, DeviceInfo* info, BackupInfo* backupInfo, TAlbumDB* db,
              TAlbumReport* report);
  void SetSavePath(const Path& path);
  Path GetSavePath();
  bool Run(BackupErrorCode& code, std::string& message);
  bool GetPhoneAlbumInfo();
  bool Categories();
  bool HandlePhoneData(std::string& message);
  bool IsDiskSpaceEnough(long long& need, unsigned long long& free);
  bool IncrementalBackup(BackupErrorCode& code, std::string& message);
  // Albums of the current run's album list.
  int AlbumCount() const { return static_cast<int>(m_dirs.size()); }
  const std::vector<std::unique_ptr<DirObject>>& Albums() const { return m_dirs; }
  int PageSize() const { return m_pageSize; }
  const DirConfigInfo& DirConfig() const { return m_dirConfig; }
  // The album list of the last run.
  BackInfoData* PageRecord() { return m_phoneData.get(); }

  std::atomic<bool> m_cancel{false};

 private:
  FileManager* m_fileManager = nullptr;
  DeviceInfo* m_info = nullptr;
  BackupInfo* m_backupInfo = nullptr;
  TAlbumDB* m_db = nullptr;
  TAlbumReport* m_report = nullptr;
  Path m_savePath;
  std::mutex m_savePathLock;
  int m_pageSize = kDefaultPageSize;
  std::unique_ptr<BackInfoData> m_phoneData;
  std::unique_ptr<ThumbInfo> m_thumbInfo;
  std::vector<std::unique_ptr<DirObject>> m_dirs;
  std::unique_ptr<BackInfoItemPool> m_itemPool;
  std::unique_ptr<ObjectPool<TLocalFileInfo>> m_localFilePool;
  DirConfigInfo m_dirConfig;
};

}  // namespace TBackup
