/*
 * Holds the steps the media kinds share for sizing up and reporting their work. PlaceFile fills a
 * file's new local record, lets the file compare itself, and adds its size to the pending totals
 * when work is needed; CountDownloaded adds to the downloaded totals once a file is saved.
 * Subclasses call the first from PreBackup and the second from Download, so PreBackup has to run
 * first to set the flags Download reads.
 */
#include "backup/SDK/Model/TAlbum/TPhoto/BaseTPhoto.h"

#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace TBackup {

BaseTPhoto::BaseTPhoto(PhotoType type, TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo,
                       BackInfoItemPool* itemPool, LocalFilePool* localFilePool)
    : m_type(type),
      m_db(db),
      m_fileManager(fileManager),
      m_thumbInfo(thumbInfo),
      m_itemPool(itemPool),
      m_localFilePool(localFilePool) {
  InitReport();
}

BaseTPhoto::~BaseTPhoto() = default;

long long BaseTPhoto::GetPhoneFileSize() { return m_pendingBytes; }
int BaseTPhoto::GetErrCode() { return m_errCode; }
std::string BaseTPhoto::GetErrMsg() { return m_errMsg; }
std::string BaseTPhoto::ToString() { return SFormat("base photo {0}:", m_phoneId); }

void BaseTPhoto::InitReport() {
  // A live photo or burst counts as one picture however many files it holds.
  const bool picture = m_type == Photo || m_type == Panorama || m_type == LivePhoto || m_type == Burst;
  picNum = picture ? 1 : 0;
  videoNum = picture ? 0 : 1;
  picSizeDownloaded = 0;
  picSizeToBackup = 0;
  videoSizeDownloaded = 0;
  videoSizeToBackup = 0;
  sumSizeDownloaded = 0;
}

std::unique_ptr<FileObject> BaseTPhoto::NewFile() { return std::make_unique<FileObject>(m_itemPool, m_localFilePool); }

bool BaseTPhoto::NameUsable(const std::string& name) {
  if (IsSafePathElement(name)) return true;
  OLOG_ERROR("refused a phone name that cannot be a path part. %lld", m_phoneId);
  return false;
}

Path BaseTPhoto::PhotoFolder(const Path& deviceFolder, const std::string& albumFolder,
                             const DirConfigInfo& names) const {
  return deviceFolder.Append(SFormat("{0}/{1}", names.photoName, albumFolder));
}

bool BaseTPhoto::PlaceFile(FileObject* file, const Path& localPath, const Path& localDir, bool folderItem,
                           bool asVideo, long long logicalGroupId, const std::string& logicalGroupName,
                           std::string& errorMsg) {
  const BackInfoItemData* item = file->phoneItem;
  file->newLocalFile->Init(item->phone_id, localPath, item->title, item->display_name, localDir, item->size,
                           folderItem);
  bool need = false;
  file->PreBackup(m_db, need, logicalGroupId, logicalGroupName, errorMsg);
  if (!need) return false;
  // Set but never cleared here, so in a burst one shot that needs work marks the whole object even
  // if later shots are up to date.
  m_needBackup = true;
  // This total keeps exact bytes, while the size totals take whole KiB per file: a file of 1536
  // bytes adds 1536 here and 1 there, and one under 1024 adds 0 there.
  m_pendingBytes += item->size;
  (asVideo ? videoSizeToBackup : picSizeToBackup) += item->size / kBytesPerKiB;
  if (m_thumbInfo && m_thumbInfo->Existence(item->phone_id)) m_withThumb = true;
  return true;
}

void BaseTPhoto::CountDownloaded(const FileObject* file, bool asVideo) {
  // Rounds down per file, as PlaceFile does, so both totals use the same figure for a file.
  const long long kib = file->phoneItem->size / kBytesPerKiB;
  (asVideo ? videoSizeDownloaded : picSizeDownloaded) += kib;
  sumSizeDownloaded += kib;
}

}  // namespace TBackup
