/*
 * Decides whether one phone file has to be saved again, then fetches or copies it and records the
 * result. PreBackup loads the item row and the local file row and compares them with the phone's
 * data; Download tests the same conditions in the same order to choose the action. PreBackup must
 * run first, as it sets the album keys, the database and the two missing-row flags that Download
 * relies on. newLocalFile holds where the file should go now, and localFile what the index says.
 * Files are put in place before their rows are written, and m_writtenNow names a placed file until
 * its rows are saved.
 */
#include "backup/SDK/Model/TAlbum/TItemObject/FileObject.h"

#include <filesystem>
#include <system_error>

#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "base/LogHeader.h"

namespace TBackup {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFailRename = "fail rename. %lld";
constexpr const char* kFailRenameFolder = "fail rename the folder. %lld";
constexpr const char* kDownloadFailText = "download file fail with error code ";
constexpr const char* kSecondFileFailText = "download file movie_basic.mp4 fail with error code ";

bool IsVirtualVideo(const BackInfoItemData* item) {
  return item && item->media_type == kMediaTypeVideo && item->virtual_video_id != kNoVirtualVideo;
}

// Used for cleaning up after an error, so its own failure is ignored and the code already set
// stands.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A folder left empty by a failed fetch would push the next run's folder to a new name.
void RemoveEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
}
}  // namespace

// Cuts at the last dot only: "a.tar.gz" gives "a.tar", ".hidden" gives an empty stem, and a name
// without a dot comes back whole.
std::string FileStem(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The three records come from shared pools and may carry values from earlier use, hence the Init
// after each acquire. The destructor gives them back, so both pools must outlive this object.
// phoneItem is not taken here and not released.
FileObject::FileObject(BackInfoItemPool* itemPool, LocalFilePool* localFilePool)
    : m_itemPool(itemPool), m_localFilePool(localFilePool) {
  localItem = m_itemPool->acquire();
  localItem->Init();
  newLocalFile = m_localFilePool->acquire();
  newLocalFile->Init();
  localFile = m_localFilePool->acquire();
  localFile->Init();
}

FileObject::~FileObject() {
  m_itemPool->release(localItem);
  m_localFilePool->release(newLocalFile);
  m_localFilePool->release(localFile);
}

// Both rows count as missing until PreBackup has looked, which makes Download choose a full fetch.
void FileObject::InitFlag() {
  m_itemRowMissing = true;
  m_localRowMissing = true;
}

// localItem serves as key and result: its logical_group_id must be set before the call. PreBackup
// takes false as a missing row, so a lookup that fails also leads to a new download.
bool FileObject::GetLocalItem(std::string& errorMsg) {
  if (!m_db) {
    errorMsg = "[GetLocalItem]db is nullptr";
    OLOG_ERROR("DB == nullptr!!");
    return false;
  }
  return m_db->GetBackInfoItemByPhoneID(phoneItem->phone_id, localItem->logical_group_id, localItem, errorMsg);
}

bool FileObject::GetLocalFileInfo(std::string& errorMsg) {
  if (!m_db) {
    errorMsg = "[GetLocalFileInfo]db is nullptr";
    OLOG_ERROR("DB == nullptr!!");
    return false;
  }
  return m_db->GetLocalFileInfoByPhoneID(phoneItem->phone_id, localFile->groupID, localFile, errorMsg);
}

// The return value tells whether the check could be made; the answer itself is in needBackup. A
// missing row, changed data, a new name, a damaged local copy or another target folder each make
// the file pending.
bool FileObject::PreBackup(TAlbumDB* db, bool& needBackup, long long albumId, const std::string& albumName,
                           std::string& errorMsg) {
  // The album is set before the lookups below, because it is part of the key of both rows.
  localItem->SetGroupInfo(albumId, albumName);
  localFile->groupID = albumId;
  if (!db) {
    errorMsg = "[PreBackup]db is nullptr";
    OLOG_ERROR("DB == nullptr!");
    return false;
  }
  if (!phoneItem) {
    errorMsg = "[PreBackup]phone item is nullptr";
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  m_db = db;
  // Set to true up front so that each early return reports the file as pending; only a file that
  // passes every test reaches the line that clears it.
  needBackup = true;
  m_itemRowMissing = !GetLocalItem(errorMsg);
  m_localRowMissing = !GetLocalFileInfo(errorMsg);
  if (m_itemRowMissing || m_localRowMissing) {
    OLOG_INFO("the phone file info is not existed. %s", phoneItem->ToString());
    return true;
  }
  if (!phoneItem->Equals(localItem)) {
    OLOG_INFO("the phone file info is changed. [%1%][%2%][%3%] [%4%][%5%]", phoneItem->ToString(), phoneItem->size,
              phoneItem->date_modified, localItem->size, localItem->date_modified);
    return true;
  }
  if (phoneItem->IsRenameFile(localItem)) {
    OLOG_INFO("the phone file was renamed. %s", phoneItem->ToString());
    return true;
  }
  if (!localFile->FileIntegrityCheck(true)) {
    OLOG_INFO("the local file changed. %s", phoneItem->ToString());
    return true;
  }
  if (newLocalFile->LocalDirPath != localFile->LocalDirPath) {
    OLOG_INFO("the phone folder has changed. %s", phoneItem->ToString());
    return true;
  }
  needBackup = false;
  return true;
}

// Each branch gets the file in place first and writes the rows only if that worked, so a failed
// transfer leaves the index as it was. When no branch applies, nothing is transferred and the
// result is true.
bool FileObject::Download(FileManager* fileManager, int& code, std::string& errorMsg) {
  if (!fileManager) {
    errorMsg = "[Download]fileManager is nullptr";
    OLOG_ERROR("FM == nullptr!");
    return false;
  }
  if (!phoneItem) {
    errorMsg = "[Download]phone item is nullptr";
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  m_fileManager = fileManager;
  m_writtenNow.Reset();
  if (m_itemRowMissing) localItem->Copy(phoneItem);
  // Without a stored row the record starts from the planned target. Copy leaves groupID alone, so
  // the album set in PreBackup still keys the new row.
  if (m_localRowMissing) localFile->Copy(newLocalFile);

  bool ok = true;
  if (m_itemRowMissing || m_localRowMissing) {
    ok = Fetch(localFile, code, errorMsg);
    if (ok) {
      localItem->size = phoneItem->size;
      // Stores the length found on disk, which is what FileIntegrityCheck compares with in the
      // next run.
      localFile->RefreshFileSize();
      ok = WriteRows(true, errorMsg);
    }
  } else if (!phoneItem->Equals(localItem)) {
    ok = Fetch(localFile, code, errorMsg);
    if (ok) {
      localItem->size = phoneItem->size;
      localItem->date_modified = phoneItem->date_modified;
      OLOG_INFO("update fileinfo [%1%][%2%]", localItem->size, localItem->date_modified);
      localFile->RefreshFileSize();
      ok = WriteRows(true, errorMsg);
    }
  } else if (phoneItem->IsRenameFile(localItem) || newLocalFile->LocalDirPath != localFile->LocalDirPath) {
    // True when the name is unchanged and only the folder differs. In this branch the content is
    // already saved, so an intact local copy is copied to its new place without a transfer, and
    // the old file is not deleted here.
    const bool moved = !phoneItem->IsRenameFile(localItem);
    // A local copy that is missing or damaged cannot be copied: the phone gives it again.
    if (localFile->FileIntegrityCheck(false))
      ok = CopyTo(moved ? kFailRenameFolder : kFailRename, code);
    else
      ok = Fetch(newLocalFile, code, errorMsg);
    if (ok) {
      localItem->display_name = phoneItem->display_name;
      // The stored record takes the new path only after success; until then it still points to the
      // old copy.
      localFile->LocalFilePath = newLocalFile->LocalFilePath;
      localFile->LocalFileName = newLocalFile->LocalFileName;
      if (moved) localFile->LocalDirPath = newLocalFile->LocalDirPath;
      localFile->RefreshFileSize();
      ok = WriteRows(true, errorMsg);
    }
  } else if (!localFile->FileIntegrityCheck(false)) {
    ok = Fetch(localFile, code, errorMsg);
    // The item's row already matches the phone, so only the local file's row is written.
    if (ok) ok = WriteRows(false, errorMsg);
  }
  // Once the rows are saved the file belongs to the index and RemoveWritten must not delete it.
  // After a failed write m_writtenNow stays set, so the file can still be removed.
  if (ok) m_writtenNow.Reset();
  return ok;
}

bool FileObject::Fetch(TLocalFileInfo* target, int& code, std::string& errorMsg) {
  // A taken path gives way to a free name beside it, so an old or damaged copy is kept.
  if (!target->LocalFileRename()) {
    code = kCodeLocalFileError;
    errorMsg = std::string(kDownloadFailText) + std::to_string(code);
    return false;
  }
  if (!DownloadFile(target->LocalFilePath, code, errorMsg)) {
    OLOG_INFO("file download failed, delete it. %s", target->LocalFilePath.ToString());
    return false;
  }
  // Set only when the download is complete, so RemoveWritten cannot touch a file from an earlier
  // run after a failed fetch.
  m_writtenNow = target->LocalFilePath;
  return true;
}

bool FileObject::CopyTo(const char* failureText, int& code) {
  // The free name has to be found before the copy, or the copy could land on a path that is
  // already taken.
  if (!newLocalFile->LocalFileRename() || !Path::Copy(localFile->LocalFilePath, newLocalFile->LocalFilePath)) {
    code = kCodeLocalFileError;
    OLOG_ERROR(failureText, phoneItem->phone_id);
    return false;
  }
  m_writtenNow = newLocalFile->LocalFilePath;
  if (IsVirtualVideo(phoneItem)) {
    Path::Copy(localFile->LocalFilePath.GetParent().Append(kVirtualVideoSecondFile),
               newLocalFile->LocalFilePath.GetParent().Append(kVirtualVideoSecondFile));
  }
  return true;
}

// Downloads into a hidden partial file and renames it at the end, so the final name never shows a
// half-received file. An expectedSize of 0 turns the length check off. Failures after the download
// starts remove the partial file.
bool FileObject::FetchOne(const Path& target, long long expectedSize, const std::string& phonePath, int& code) {
  const fs::path finalPath(target.ToString());
  const fs::path parent = finalPath.parent_path();
  // Lies in the target's own folder, so the final rename stays on one volume; for "IMG_1.jpg" the
  // name is ".IMG_1.jpg" plus the suffix.
  const fs::path partial = parent / ("." + finalPath.filename().string() + kPartialSuffix);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    OLOG_ERROR("cannot make the folder of %s: %s", target.ToString(), ec.message());
    code = kCodeLocalFileError;
    return false;
  }
  // A leftover from an interrupted run must not mix with the new data.
  RemoveQuietly(partial);
  const long long requestSize = phoneItem->size;
  if (!m_fileManager->Download(Path(partial.string()), requestSize, phonePath, code)) {
    RemoveQuietly(partial);
    RemoveEmptyFolder(parent);
    return false;
  }
  const auto received = fs::file_size(partial, ec);
  // ec is set when no partial file can be read, even though the download reported success. With
  // 5000 bytes expected and 4096 received, the file is dropped as a size mismatch.
  if (ec || (expectedSize > 0 && static_cast<long long>(received) != expectedSize)) {
    OLOG_ERROR("received %1% bytes of %2% for %3%", ec ? 0 : received, expectedSize, phoneItem->phone_id);
    code = kCodeSizeMismatch;
    RemoveQuietly(partial);
    RemoveEmptyFolder(parent);
    return false;
  }
  fs::rename(partial, finalPath, ec);
  if (ec) {
    OLOG_ERROR("cannot place %s: %s", target.ToString(), ec.message());
    code = kCodeLocalFileError;
    RemoveQuietly(partial);
    return false;
  }
  return true;
}

// A virtual video counts as saved only when both of its files arrive: if the second fails, the
// first is removed again, then the folder if that leaves it empty.
bool FileObject::DownloadFile(const Path& localPath, int& code, std::string& errorMsg) {
  if (!m_fileManager || !phoneItem) {
    errorMsg = "[DownloadFile]fileManager is nullptr";
    return false;
  }
  if (!FetchOne(localPath, phoneItem->size, phoneItem->data, code)) {
    OLOG_ERROR("failed to download phone file[%s] to local file with err code[%d]", phoneItem->display_name, code);
    errorMsg = std::string(kDownloadFailText) + std::to_string(code);
    return false;
  }
  if (IsVirtualVideo(phoneItem)) {
    // The second file has no size of its own: only a complete answer counts.
    const Path second = localPath.GetParent().Append(kVirtualVideoSecondFile);
    const std::string phonePath = phoneItem->virtual_video_id + "/" + kVirtualVideoSecondFile;
    if (!FetchOne(second, 0, phonePath, code)) {
      OLOG_ERROR("failed to download phone file[%s] to local file with err code[%d]", phonePath, code);
      RemoveQuietly(fs::path(localPath.ToString()));
      RemoveEmptyFolder(fs::path(localPath.ToString()).parent_path());
      errorMsg = std::string(kSecondFileFailText) + std::to_string(code);
      return false;
    }
  }
  return true;
}

// Without withItem a null item is passed, which limits the commit to the local file's row.
bool FileObject::WriteRows(bool withItem, std::string& errorMsg) {
  if (!m_db) return false;
  if (!m_db->SaveFileRows(withItem ? localItem : nullptr, localFile, errorMsg)) {
    OLOG_ERROR("failed to write the rows of %lld: %s", phoneItem->phone_id, errorMsg);
    return false;
  }
  return true;
}

// Undoes a file that was placed but never recorded; with nothing to undo it returns true. The path
// is cleared before the removal, so a second call does nothing.
bool FileObject::RemoveWritten() {
  if (m_writtenNow.Empty()) return true;
  Path written = m_writtenNow;
  m_writtenNow.Reset();
  return written.Remove();
}

}  // namespace TBackup
