/*
 * Runs the backup of one album from its item list to its database row. Init sorts the items into
 * media objects, where a burst or live photo gathers several items into one object.
 * HandlePhoneData then lets each object decide whether it is pending and adds up the expected
 * totals, and IncrementalBackup downloads the pending ones and writes the album's row last. The
 * calls must come in that order, because each pass works on the objects and the decisions left by
 * the one before. The object owns its media objects, while the pools, the database and the album
 * data are borrowed.
 */
#include "backup/SDK/Model/TAlbum/TItemObject/DirObject.h"

#include <cstdlib>

#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TBurst.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TLivePhoto.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TPanorama.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TPhoto.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TVideo.h"
#include "backup/SDK/Model/TAlbum/TPhoto/TVirtualVideo.h"
#include "base/LogHeader.h"

namespace TBackup {

namespace {
constexpr int kMediaTypeImage = 1;
// Start value for a download's result, so a failure that sets no code is not taken for a 404.
constexpr int kResultStart = 200;
constexpr int kResultNotFound = 404;
constexpr const char* kNoLivePhoto = "0";
constexpr const char* kMsgDownloadFailed = "phone album download failed";
}  // namespace

DirObject::DirObject(BackInfoItemPool* itemPool, LocalFilePool* localFilePool, ThumbInfo* thumbInfo,
                     BackupInfo* backupInfo)
    : m_itemPool(itemPool), m_localFilePool(localFilePool), m_thumbInfo(thumbInfo), m_backupInfo(backupInfo) {}

DirObject::~DirObject() { m_photos.clear(); }

// The database and file manager are stored first because Make hands them to each object it builds.
// Objects are appended to m_photos and not cleared, so a second call would add to the first
// album's objects.
bool DirObject::Init(TAlbumDB* db, FileManager* fileManager, BackInfoDirData* dir, BackInfoItemList& items) {
  if (!db || !fileManager || !dir) return false;
  m_db = db;
  m_fileManager = fileManager;
  m_dir = dir;
  BackInfoItemIndex index;
  for (BackInfoItemData* item : items)
    if (item) index.emplace(item->phone_id, item);
  // The album's own id list sets the order and the choice: an id without a matching item is passed
  // over, and an item the list does not name is left out.
  for (long long id : dir->phone_file_list) {
    const auto found = index.find(id);
    if (found != index.end()) CategoriesItem(found->second);
  }
  return true;
}

// The order of the tests decides when several marks are set: an image with a group_id goes to a
// burst even if it also has a live photo mark, and a video's live photo mark comes before its
// virtual video id. An item that is neither image nor video makes no object.
void DirObject::CategoriesItem(BackInfoItemData* item) {
  if (!item) {
    OLOG_ERROR("item is nullptr");
    return;
  }
  std::unique_ptr<BaseTPhoto> single;
  BaseTPhoto* composite = nullptr;
  bool compositeKind = false;
  if (item->media_type == kMediaTypeImage) {
    if (item->group_id != 0) {
      compositeKind = true;
      composite = CreataCompositePhoto(m_photos, item, Burst);
    } else if (item->live_photo != kNoLivePhoto) {
      compositeKind = true;
      composite = CreataCompositePhoto(m_photos, item, LivePhoto);
    } else if (item->fullview != 0) {
      single = Make<TPanorama>();
    } else {
      single = Make<TPhoto>();
    }
  } else if (item->media_type == kMediaTypeVideo) {
    if (item->live_photo != kNoLivePhoto) {
      compositeKind = true;
      composite = CreataCompositePhoto(m_photos, item, LivePhoto);
    } else if (item->virtual_video_id == kNoVirtualVideo) {
      single = Make<TVideo>();
    } else {
      single = Make<TVirtualVideo>();
    }
  }
  if (single) {
    single->Add(item);
    m_photos.push_back(std::move(single));
  } else if (compositeKind && composite) {
    m_photos.emplace_back(composite);
  }
}

// Returns a new object that the caller must own, or null when an existing one took the item. The
// search ends at the first object of the type that embraces the item; if that one refuses it in
// Add, the item starts a live photo of its own.
BaseTPhoto* DirObject::CreataCompositePhoto(std::vector<std::unique_ptr<BaseTPhoto>>& list, BackInfoItemData* item,
                                            PhotoType type) {
  for (const auto& photo : list) {
    if (!photo || photo->Type() != type || !photo->Embrace(item)) continue;
    if (photo->Add(item)) return nullptr;
    auto live = Make<TLivePhoto>();
    live->Add(item);
    return live.release();
  }
  std::unique_ptr<BaseTPhoto> made;
  if (type == LivePhoto) {
    made = Make<TLivePhoto>();
  } else if (type == Burst) {
    made = Make<TBurst>();
  } else {
    OLOG_ERROR("type error");
    made = Make<TPhoto>();
  }
  made->Add(item);
  return made.release();
}

// One object's failed check does not stop the album: it is logged, counted as neither pending nor
// done, and the call still returns true. False means that the backup info or the album data is
// missing.
bool DirObject::HandlePhoneData(const Path& saveFolder, DirConfigInfo& names, TAlbumReport& totals,
                                std::string& message) {
  if (!m_backupInfo) {
    message = "[HandlePhoneData]backupInfo is nullptr";
    return false;
  }
  if (!m_dir) return false;
  const long long albumId = std::atoll(m_dir->group_id.c_str());
  std::string albumFolder = m_dir->group_name;
  // With otherAlbum "Other" and group_name "Trip" the files go under "Other/Trip", while the plain
  // "Trip" is still passed on as the album's name.
  if (m_dir->isInOtherAlbum) albumFolder = names.otherAlbum + "/" + m_dir->group_name;
  for (const auto& photo : m_photos) {
    if (!photo) continue;
    if (!photo->PreBackup(saveFolder, albumFolder, names, albumId, m_dir->group_name, message)) {
      OLOG_WARN("prebackup failure. %lld", photo->PhoneId());
      continue;
    }
    if (photo->NeedBackup()) {
      m_backupInfo->AddCountBackedup(photo->PhoneId());
      totals.AppendPicNum(photo->picNum);
      totals.AppendPicSize(photo->picSizeToBackup);
      totals.AppendVideoNum(photo->videoNum);
      totals.AppendVideoSize(photo->videoSizeToBackup);
      totals.AppendSumSize(photo->sumSizeDownloaded);
    } else {
      m_backupInfo->AddCountDotBackedup(photo->PhoneId());
    }
  }
  return true;
}

// Returns false after a cancel, a failed object or a failed album row. A failed object does not
// end the loop, so the remaining ones still get their turn; a cancel does, and it leaves before
// the album's row is written.
bool DirObject::IncrementalBackup(BackupErrorCode& code, std::string& message, TAlbumReport* report,
                                  const std::atomic<bool>& cancel, std::string& detail) {
  bool albumOk = true;
  bool anyDownloaded = false;
  bool downloaded = true;
  for (const auto& photo : m_photos) {
    if (!photo || !photo->NeedBackup()) continue;
    if (cancel.load()) {
      code = AlbumDownloadFailed;
      message = kMsgDownloadFailed;
      return false;
    }
    int result = kResultStart;
    bool skip = false;
    const bool ok = photo->Download(downloaded, result, skip, detail);
    if (skip) continue;
    if (!ok) {
      // A file the phone no longer finds is taken off the total and does not make the album fail.
      if (result == kResultNotFound) {
        if (m_backupInfo) m_backupInfo->SubtractOneTotal(photo->PhoneId());
        continue;
      }
      code = AlbumDownloadFailed;
      message = kMsgDownloadFailed;
      photo->RemoveFile();
      albumOk = false;
    }
    if (downloaded) anyDownloaded = true;
    // Cancel is read again because it may have been set during the download; an object finished
    // after that is not reported as saved.
    if (!cancel.load() && downloaded) {
      // The object's own result: good downloads after a failed one still move to saved.
      if (m_backupInfo) m_backupInfo->SuccessfullyBackupOne(photo->PhoneId(), ok, true, photo->WithThumb());
      if (report) {
        report->AppendPicNum(photo->picNum);
        report->AppendPicSize(photo->picSizeDownloaded);
        report->AppendVideoNum(photo->videoNum);
        report->AppendVideoSize(photo->videoSizeDownloaded);
        report->AppendSumSize(photo->sumSizeDownloaded);
      }
    }
  }
  // Without any download the album's row is left untouched.
  if (!anyDownloaded) return albumOk;
  std::string error;
  if (m_db->BackInfoDirExists(m_dir, error)) {
    if (!m_db->UpdateBackInfoDir(m_dir, detail)) {
      OLOG_ERROR("failed to update the dir:%s", m_dir->group_id);
      return false;
    }
  } else if (!m_db->InsertBackInfoDir(m_dir, detail)) {
    OLOG_ERROR("failed to insert the dir:%s", m_dir->group_id);
    return false;
  }
  return albumOk;
}

// Adds up every object, pending or not, so this is the size of the album on the phone and not of
// the work left.
long long DirObject::GetSizeBackup() {
  long long total = 0;
  for (const auto& photo : m_photos)
    if (photo) total += photo->GetPhoneFileSize();
  return total;
}

}  // namespace TBackup
