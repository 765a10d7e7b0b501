/*
 * Declares the common handler for the single-file kinds, whose thin subclasses only pass their
 * PhotoType while the code here branches on it. Calls run Add, PreBackup, Download, with
 * RemoveFile as the way back after a failure.
 */
#pragma once
// The media kinds of one file: photo, panorama, video and virtual video.
#include "backup/SDK/Model/TAlbum/TPhoto/BaseTPhoto.h"

namespace TBackup {

class SingleFilePhoto : public BaseTPhoto {
 public:
  SingleFilePhoto(PhotoType type, TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo,
                  BackInfoItemPool* itemPool, LocalFilePool* localFilePool);
  ~SingleFilePhoto() override;

  bool Embrace(BackInfoItemData* item) override;
  bool Add(BackInfoItemData* item) override;
  bool PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                 long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) override;
  bool Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) override;
  bool RemoveFile() override;
  std::string ToString() override;

  FileObject* File() { return m_file.get(); }

 protected:
  // Decides both the target folder and whether sizes go to the video or the picture totals.
  bool IsVideoKind() const { return m_type == Video || m_type == VirtualVideo; }
  const char* KindName() const;

  std::unique_ptr<FileObject> m_file;
};

}  // namespace TBackup
