#pragma once
// The backup index of one phone: deviceFolder/".database"/".albumBackup" with the tables Backup,
// BackInfoItemData, BackInfoDirData and LocalFileInfo, their column upgrades and the query family
// of each record kind. One row per key holds because writers test existence first.
#include <chrono>
#include <string>

#include "backup/SDK/Common/BaseDB.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoDirData.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoItemData.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupEntity.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TLocalFileInfo.h"
#include "base/Store/WriteWindow.h"

namespace TBackup {

constexpr const char* kDatabaseFolder = ".database";
constexpr const char* kDatabaseFile = ".albumBackup";
// An earlier layout's index; removed only while it holds nothing but that index.
constexpr const char* kLegacyDatabaseName = "database";

class TAlbumDB : public BaseDB {
 public:
  TAlbumDB();
  ~TAlbumDB() override;

  // deviceFolder is savePath/deviceName.
  bool Config(const Path& deviceFolder, std::string& errorMsg) override;

  bool AddNewBackup(const std::string& deviceName, BackupEntity* entity, std::string& errorMsg);
  bool GetBackupByDeviceName(const std::string& deviceName, BackupEntity* entity, std::string& errorMsg);
  bool UpdateBackup(BackupEntity* entity, std::string& errorMsg);

  bool GetBackInfoItemByPhoneID(long long phoneId, long long logicalGroupId, BackInfoItemData* item,
                                std::string& errorMsg);
  bool InsertBackInfoItem(BackInfoItemData* item, std::string& errorMsg);
  bool UpdateBackInfoItem(BackInfoItemData* item, std::string& errorMsg);
  bool BackInfoItemExists(BackInfoItemData* item, std::string& errorMsg);

  bool GetLocalFileInfoByPhoneID(long long phoneFileId, long long groupId, TLocalFileInfo* fileInfo,
                                 std::string& errorMsg);
  bool InsertLocalFileInfo(TLocalFileInfo* fileInfo, std::string& errorMsg);
  bool UpdateLocalFileInfo(TLocalFileInfo* fileInfo, std::string& errorMsg);
  bool LocalFileInfoExists(TLocalFileInfo* fileInfo, std::string& errorMsg);
  // One saved file in one commit: the item's row (when item is given), then the local file's row,
  // each updated when it exists, else inserted; a failure writes neither.
  bool SaveFileRows(BackInfoItemData* item, TLocalFileInfo* fileInfo, std::string& errorMsg);

  bool GetBackInfoDirByGroupID(const std::string& groupId, BackInfoDirData* dir, std::string& errorMsg);
  bool InsertBackInfoDir(BackInfoDirData* dir, std::string& errorMsg);
  bool UpdateBackInfoDir(BackInfoDirData* dir, std::string& errorMsg);
  bool BackInfoDirExists(BackInfoDirData* dir, std::string& errorMsg);

  static Path DatabaseFile(const Path& deviceFolder);

  // A backup run commits once per saved file. For the run the index keeps a write-ahead log that
  // is synced to disk at least once a second rather than at every commit (a sync there also
  // flushes every file saved since, and cost more than the download of a small file): a committed
  // row survives a crash of the process, a crash of the machine loses at most the last second's
  // rows, and a torn run never leaves half a commit. EndRunWrites folds the log back into the file and returns it to
  // its rollback journal, so between runs the file is the single SQLite file other readers know.
  bool BeginRunWrites();
  void EndRunWrites();

 private:
  // Removes deviceFolder/"database" when it is an SQLite file, or a folder holding an SQLite
  // index and nothing but its companions.
  void RemoveLegacyDatabase(const Path& deviceFolder);
  // The first cell of a count: "0" or no row means none.
  bool CountSays(const std::string& sql, const char* tag, bool logFailure, std::string& errorMsg);
  bool CountSays(const SystemTool::SqlStatement& statement, const char* tag, bool logFailure, std::string& errorMsg);

  // Syncs the run's log when the last sync is a second old or more.
  void SyncRunWrites();

  SystemTool::Store::WriteWindow m_runWindow;
  bool m_runWrites = false;
  std::chrono::steady_clock::time_point m_lastRunSync;
};

}  // namespace TBackup
