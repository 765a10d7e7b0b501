/*
 * Backs up a still and its clip as one object that counts as a picture. Add sorts items into the
 * two slots by media type, and Embrace matches further items by their live key. The still is
 * required and the clip optional: without a still, PreBackup refuses and Download sets skip. If
 * either transfer fails, the whole download fails, and RemoveFile then covers both parts.
 */
#include "backup/SDK/Model/TAlbum/TPhoto/TLivePhoto.h"

#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace TBackup {

TLivePhoto::TLivePhoto(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
                       LocalFilePool* localFilePool)
    : BaseTPhoto(LivePhoto, db, fileManager, thumbInfo, itemPool, localFilePool) {
  m_photo = NewFile();
  m_video = NewFile();
}

TLivePhoto::~TLivePhoto() = default;

bool TLivePhoto::Embrace(BackInfoItemData* item) { return item && item->live_photo == m_liveKey; }

bool TLivePhoto::Add(BackInfoItemData* item) {
  if (!item) {
    OLOG_ERROR("item == nullptr");
    return false;
  }
  // Anything not marked as video takes the photo slot. A slot is filled once: a second still or
  // second clip is refused and the first one stays.
  FileObject* part = item->media_type == kMediaTypeVideo ? m_video.get() : m_photo.get();
  if (part->phoneItem) return false;
  // Tested before the slot is filled, so the id comes from whichever part arrives first, still or
  // clip.
  if (!m_photo->phoneItem && !m_video->phoneItem) m_phoneId = item->phone_id;
  m_liveKey = item->live_photo;
  part->phoneItem = item;
  return true;
}

bool TLivePhoto::PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                           long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) {
  m_withThumb = false;
  m_needBackup = false;
  if (!m_photo->phoneItem) {
    OLOG_WARN("photo not exists. %lld", m_phoneId);
    return false;
  }
  // With a still IMG_7.HEIC and a clip IMG_7.MOV, both files go into "IMG_7" plus names.livePhoto.
  const std::string folder = FileStem(m_photo->phoneItem->display_name) + names.livePhoto;
  if (!NameUsable(logicalGroupName) || !NameUsable(folder) || !NameUsable(m_photo->phoneItem->display_name))
    return false;
  // Checked before the first PlaceFile, so a refused clip name does not leave the still already
  // counted.
  if (m_video->phoneItem && !NameUsable(m_video->phoneItem->display_name)) return false;
  const Path dir = PhotoFolder(deviceFolder, albumFolder, names);
  PlaceFile(m_photo.get(), dir.Append(SFormat("{0}/{1}", folder, m_photo->phoneItem->display_name)), dir, true,
            false, logicalGroupId, logicalGroupName, errorMsg);
  // The clip's size goes to the picture totals, in line with InitReport, which counts a live photo
  // as a picture and no video.
  if (m_video->phoneItem)
    PlaceFile(m_video.get(), dir.Append(SFormat("{0}/{1}", folder, m_video->phoneItem->display_name)), dir, false,
              false, logicalGroupId, logicalGroupName, errorMsg);
  return true;
}

bool TLivePhoto::Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) {
  if (!m_photo->phoneItem) {
    skip = true;
    return true;
  }
  downloaded = false;
  skip = false;
  if (!m_photo->Download(m_fileManager, code, errorMsg)) {
    OLOG_ERROR("Failed to download photo[%s]", m_photo->newLocalFile->LocalFilePath.ToString());
    return false;
  }
  if (m_video->phoneItem && !m_video->Download(m_fileManager, code, errorMsg)) {
    OLOG_ERROR("Failed to download video[%s]", m_video->newLocalFile->LocalFilePath.ToString());
    return false;
  }
  if (m_needBackup) {
    downloaded = true;
    if (m_video->phoneItem) CountDownloaded(m_video.get(), false);
    CountDownloaded(m_photo.get(), false);
  }
  return true;
}

bool TLivePhoto::RemoveFile() {
  // Both removals run before their results are joined; chaining the calls with && would leave the
  // still in place whenever the clip could not be removed.
  const bool video = m_video->RemoveWritten();
  const bool photo = m_photo->RemoveWritten();
  return video && photo;
}

std::string TLivePhoto::ToString() {
  std::string text = SFormat("live photo {0}:", m_phoneId);
  if (m_photo->phoneItem) text += " (photo)" + std::to_string(m_photo->phoneItem->phone_id);
  if (m_video->phoneItem) text += " (video)" + std::to_string(m_video->phoneItem->phone_id);
  return text;
}

}  // namespace TBackup
