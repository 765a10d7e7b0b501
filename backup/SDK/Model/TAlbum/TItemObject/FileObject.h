#pragma once
// One phone file of a media object: the phone's record of it, its stored row, where it belongs in
// this run and where the last backup put it. Decides whether it needs work and does that work.
#include <string>

#include "backup/SDK/Common/ObjectPool.h"
#include "backup/SDK/Common/Path.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoDirData.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoItemData.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TLocalFileInfo.h"

namespace TBackup {

class FileManager;
class TAlbumDB;

using LocalFilePool = ObjectPool<TLocalFileInfo>;

constexpr const char* kVirtualVideoSecondFile = "movie_basic.mp4";
constexpr const char* kNoVirtualVideo = "0";
constexpr int kMediaTypeVideo = 3;
// The result code of a transfer whose bytes do not match the listed size.
constexpr int kCodeSizeMismatch = -5;
// The result code of a file that could not be placed on disk.
constexpr int kCodeLocalFileError = -6;
// Ending of the temporary file a transfer writes beside its target.
constexpr const char* kPartialSuffix = ".vkpart";

// The part of a file name before its last "."; a name without "." is its own stem.
std::string FileStem(const std::string& name);

class FileObject {
 public:
  FileObject(BackInfoItemPool* itemPool, LocalFilePool* localFilePool);
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  void InitFlag();
  bool GetLocalItem(std::string& errorMsg);
  bool GetLocalFileInfo(std::string& errorMsg);
  bool PreBackup(TAlbumDB* db, bool& needBackup, long long albumId, const std::string& albumName,
                 std::string& errorMsg);
  bool Download(FileManager* fileManager, int& code, std::string& errorMsg);
  bool DownloadFile(const Path& localPath, int& code, std::string& errorMsg);
  // Writes the stored item's row (when withItem) and the stored local file's row in one commit.
  bool WriteRows(bool withItem, std::string& errorMsg);
  // Removes a file this run wrote for this object when its work then failed; earlier backups stay.
  bool RemoveWritten();

  BackInfoItemData* phoneItem = nullptr;
  BackInfoItemData* localItem = nullptr;
  TLocalFileInfo* newLocalFile = nullptr;
  TLocalFileInfo* localFile = nullptr;

 private:
  bool Fetch(TLocalFileInfo* target, int& code, std::string& errorMsg);
  bool CopyTo(const char* failureText, int& code);
  // One transfer into a temporary file beside target, renamed over it when complete.
  bool FetchOne(const Path& target, long long expectedSize, const std::string& phonePath, int& code);

  TAlbumDB* m_db = nullptr;
  FileManager* m_fileManager = nullptr;
  BackInfoItemPool* m_itemPool = nullptr;
  LocalFilePool* m_localFilePool = nullptr;
  bool m_itemRowMissing = true;
  bool m_localRowMissing = true;
  Path m_writtenNow;
};

}  // namespace TBackup
