#pragma once
// A live photo: its still photo and its short video, saved together in one folder named after
// the photo.
#include "backup/SDK/Model/TAlbum/TPhoto/BaseTPhoto.h"

namespace TBackup {

class TLivePhoto : public BaseTPhoto {
 public:
  TLivePhoto(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
             LocalFilePool* localFilePool);
  ~TLivePhoto() override;

  bool Embrace(BackInfoItemData* item) override;
  bool Add(BackInfoItemData* item) override;
  bool PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                 long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) override;
  bool Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) override;
  bool RemoveFile() override;
  std::string ToString() override;

  FileObject* PhotoPart() { return m_photo.get(); }
  FileObject* VideoPart() { return m_video.get(); }

 private:
  std::string m_liveKey = "0";
  std::unique_ptr<FileObject> m_photo;
  std::unique_ptr<FileObject> m_video;
};

}  // namespace TBackup
