#pragma once
// The backup of one phone album within a run: sorts its items into media objects, has each decide
// what it needs in the pre-backup pass, downloads the pending ones and writes the album's row.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backup/SDK/Model/TAlbum/TPhoto/BaseTPhoto.h"

namespace TBackup {

class BackupInfo;
class TAlbumReport;

class DirObject {
 public:
  DirObject(BackInfoItemPool* itemPool, LocalFilePool* localFilePool, ThumbInfo* thumbInfo, BackupInfo* backupInfo);
  virtual ~DirObject();
  DirObject(const DirObject&) = delete;
  DirObject& operator=(const DirObject&) = delete;

  bool Init(TAlbumDB* db, FileManager* fileManager, BackInfoDirData* dir, BackInfoItemList& items);
  void CategoriesItem(BackInfoItemData* item);
  BaseTPhoto* CreataCompositePhoto(std::vector<std::unique_ptr<BaseTPhoto>>& list, BackInfoItemData* item,
                                   PhotoType type);
  bool HandlePhoneData(const Path& saveFolder, DirConfigInfo& names, TAlbumReport& totals, std::string& message);
  bool IncrementalBackup(BackupErrorCode& code, std::string& message, TAlbumReport* report,
                         const std::atomic<bool>& cancel, std::string& detail);
  long long GetSizeBackup();

  const std::vector<std::unique_ptr<BaseTPhoto>>& Photos() const { return m_photos; }

 private:
  template <typename Kind>
  std::unique_ptr<BaseTPhoto> Make() {
    return std::make_unique<Kind>(m_db, m_fileManager, m_thumbInfo, m_itemPool, m_localFilePool);
  }

  BackInfoItemPool* m_itemPool;
  LocalFilePool* m_localFilePool;
  ThumbInfo* m_thumbInfo;
  FileManager* m_fileManager = nullptr;
  TAlbumDB* m_db = nullptr;
  BackInfoDirData* m_dir = nullptr;
  BackupInfo* m_backupInfo;
  std::vector<std::unique_ptr<BaseTPhoto>> m_photos;
};

}  // namespace TBackup
