/*
 * Backs up a media object made from one phone item, branching on m_type where the kinds differ.
 * Add attaches the item, PreBackup picks the target path and decides whether work is due, Download
 * does the work and counts it, and RemoveFile takes back what this run wrote. Add must come before
 * PreBackup, which refuses without an item, and Download reads m_needBackup as PreBackup left it.
 */
#include "backup/SDK/Model/TAlbum/TPhoto/SingleFilePhoto.h"

#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace TBackup {

SingleFilePhoto::SingleFilePhoto(PhotoType type, TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo,
                                 BackInfoItemPool* itemPool, LocalFilePool* localFilePool)
    : BaseTPhoto(type, db, fileManager, thumbInfo, itemPool, localFilePool) {
  m_file = NewFile();
}

SingleFilePhoto::~SingleFilePhoto() = default;

const char* SingleFilePhoto::KindName() const {
  switch (m_type) {
    case Panorama:
      return "panorama";
    case Video:
      return "video";
    case VirtualVideo:
      return "virtual video";
    default:
      return "photo";
  }
}

// One item is the whole object, so no further item is ever taken in.
bool SingleFilePhoto::Embrace(BackInfoItemData* item) {
  if (!item && m_type == Panorama) OLOG_ERROR("child == nullptr!");
  return false;
}

// A second call replaces the item and the id set by the first.
bool SingleFilePhoto::Add(BackInfoItemData* item) {
  if (!item || !m_file) return false;
  m_file->phoneItem = item;
  m_phoneId = item->phone_id;
  return true;
}

bool SingleFilePhoto::PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                                long long logicalGroupId, const std::string& logicalGroupName,
                                std::string& errorMsg) {
  m_withThumb = false;
  if (!m_file || !m_file->phoneItem) return false;
  const BackInfoItemData* item = m_file->phoneItem;
  if (!NameUsable(item->display_name)) return false;
  Path dir;
  Path localPath;
  // Videos go straight into the video folder with no album level; pictures go under the photo
  // folder and their album folder.
  if (IsVideoKind()) {
    dir = deviceFolder.Append(names.videoName);
    if (m_type == VirtualVideo) {
      // A virtual video gets a folder of its own: clip.mp4 lands in the folder "clip" plus
      // names.virtualVideo. The joined name is a path part too, so it is checked separately.
      const std::string folder = FileStem(item->display_name) + names.virtualVideo;
      if (!NameUsable(folder)) return false;
      localPath = dir.Append(SFormat("{0}/{1}", folder, item->display_name));
    } else {
      localPath = dir.Append(item->display_name);
    }
  } else {
    if (!NameUsable(logicalGroupName)) return false;
    dir = PhotoFolder(deviceFolder, albumFolder, names);
    localPath = dir.Append(item->display_name);
  }
  bool need = PlaceFile(m_file.get(), localPath, dir, m_type == VirtualVideo, IsVideoKind(), logicalGroupId,
                        logicalGroupName, errorMsg);
  if (m_type == VirtualVideo) {
    // The clip is there but its second file is not: fetch the pair again.
    Path stored = m_file->localFile->LocalFilePath;
    // The second file is looked for beside the stored clip, not beside this run's localPath.
    if (!stored.Empty() && stored.Exist() && !stored.GetParent().Append(kVirtualVideoSecondFile).Exist()) {
      m_file->InitFlag();
      OLOG_INFO("virtual_video_id not download [%1%][%2%]", albumFolder, item->display_name);
      // When need is already true, PlaceFile has counted this file, and adding it again would
      // double its bytes.
      if (!need) {
        m_pendingBytes += item->size;
        videoSizeToBackup += item->size / kBytesPerKiB;
        if (m_thumbInfo && m_thumbInfo->Existence(item->phone_id)) m_withThumb = true;
        need = true;
      }
    }
  }
  // Assigned from this call's result, so a repeated PreBackup that finds nothing to do clears an
  // earlier true.
  m_needBackup = need;
  return true;
}

bool SingleFilePhoto::Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) {
  downloaded = false;
  skip = false;
  if (!m_file) {
    OLOG_ERROR("%s == nullptr!", m_type == VirtualVideo ? "video" : KindName());
    return false;
  }
  if (!m_file->Download(m_fileManager, code, errorMsg)) {
    OLOG_ERROR("Failed to download %s[%s]", m_type == VirtualVideo ? "video" : KindName(),
               m_file->newLocalFile->LocalFilePath.ToString());
    return false;
  }
  // Success with nothing to back up still returns true, but leaves downloaded false and the totals
  // unchanged.
  if (m_needBackup) {
    downloaded = true;
    CountDownloaded(m_file.get(), IsVideoKind());
    if (m_type == VirtualVideo && m_file->phoneItem->virtual_video_id != kNoVirtualVideo)
      CountDownloaded(m_file.get(), true);
  }
  return true;
}

bool SingleFilePhoto::RemoveFile() {
  if (!m_file) return true;
  return m_file->RemoveWritten();
}

std::string SingleFilePhoto::ToString() {
  return SFormat("{0} {1}:{2}", std::string(KindName()), m_phoneId, m_file && m_file->phoneItem ? m_file->phoneItem->phone_id : 0LL);
}

}  // namespace TBackup
