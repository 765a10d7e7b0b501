/*
 * Gathers items with the same group id into one picture object, with a FileObject for each item.
 * The first item added supplies the ids and the folder name, so the order of Add matters.
 */
#pragma once
// The shots of one burst, saved together in one folder named after the first shot.
#include <vector>

#include "backup/SDK/Model/TAlbum/TPhoto/BaseTPhoto.h"

namespace TBackup {

class TBurst : public BaseTPhoto {
 public:
  TBurst(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
         LocalFilePool* localFilePool);
  ~TBurst() override;

  bool Embrace(BackInfoItemData* item) override;
  bool Add(BackInfoItemData* item) override;
  bool PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                 long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) override;
  bool Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) override;
  bool RemoveFile() override;
  std::string ToString() override;

  const std::vector<std::unique_ptr<FileObject>>& Members() const { return m_members; }

 private:
  // Taken from the first item; it is 0 until then, so Embrace has no real group to match before
  // the first Add.
  long long m_groupId = 0;
  std::vector<std::unique_ptr<FileObject>> m_members;
};

}  // namespace TBackup
