#pragma once
// One thing to be saved from a phone album: a photo, panorama, live photo, burst, video or virtual
// video. Places its files under the backup folder, has them decide and do their work, removes what
// a failed download wrote and counts what it adds to the run's totals.
#include <memory>
#include <string>

#include "backup/SDK/Common/Path.h"
#include "backup/SDK/Model/TAlbum/BackupHelper.h"
#include "backup/SDK/Model/TAlbum/TItemObject/FileObject.h"

namespace TBackup {

class ThumbInfo;

enum PhotoType : int { Photo = 0, Panorama = 1, LivePhoto = 2, Burst = 3, Video = 4, VirtualVideo = 5 };

constexpr long long kBytesPerKiB = 1024;

class BaseTPhoto {
 public:
  BaseTPhoto(PhotoType type, TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
             LocalFilePool* localFilePool);
  virtual ~BaseTPhoto();
  BaseTPhoto(const BaseTPhoto&) = delete;
  BaseTPhoto& operator=(const BaseTPhoto&) = delete;

  virtual bool Embrace(BackInfoItemData* item) = 0;
  virtual bool Add(BackInfoItemData* item) = 0;
  virtual bool PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                         long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) = 0;
  virtual bool Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) = 0;
  virtual bool RemoveFile() = 0;
  virtual long long GetPhoneFileSize();
  virtual int GetErrCode();
  virtual std::string GetErrMsg();
  virtual std::string ToString();

  void InitReport();

  PhotoType Type() const { return m_type; }
  bool NeedBackup() const { return m_needBackup; }
  bool WithThumb() const { return m_withThumb; }
  long long PhoneId() const { return m_phoneId; }

  int picNum = 0;
  long long picSizeDownloaded = 0;
  long long picSizeToBackup = 0;
  int videoNum = 0;
  long long videoSizeDownloaded = 0;
  long long videoSizeToBackup = 0;
  long long sumSizeDownloaded = 0;

 protected:
  std::unique_ptr<FileObject> NewFile();
  // Steps of placing one file: fill its new local file, let it compare, count it when it needs work.
  bool PlaceFile(FileObject* file, const Path& localPath, const Path& localDir, bool folderItem, bool asVideo,
                 long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg);
  // Phone names that become path parts; a refusal is logged with the phone id.
  bool NameUsable(const std::string& name);
  Path PhotoFolder(const Path& deviceFolder, const std::string& albumFolder, const DirConfigInfo& names) const;
  void CountDownloaded(const FileObject* file, bool asVideo);

  PhotoType m_type;
  bool m_needBackup = false;
  bool m_withThumb = false;
  long long m_phoneId = 0;
  TAlbumDB* m_db;
  FileManager* m_fileManager;
  ThumbInfo* m_thumbInfo;
  BackInfoItemPool* m_itemPool;
  LocalFilePool* m_localFilePool;
  int m_errCode = 0;
  std::string m_errMsg;
  long long m_pendingBytes = 0;
};

}  // namespace TBackup
