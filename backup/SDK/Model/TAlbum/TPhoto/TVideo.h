/*
 * Backs up a plain video by passing its type to SingleFilePhoto, which places it directly in the
 * video folder.
 */
#pragma once
#include "backup/SDK/Model/TAlbum/TPhoto/SingleFilePhoto.h"

namespace TBackup {

class TVideo : public SingleFilePhoto {
 public:
  TVideo(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
     LocalFilePool* localFilePool)
      : SingleFilePhoto(Video, db, fileManager, thumbInfo, itemPool, localFilePool) {}
};

}  // namespace TBackup
