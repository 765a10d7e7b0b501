/*
 * Backs up an ordinary photo by passing its type to SingleFilePhoto, which places it in its
 * album's folder.
 */
#pragma once
#include "backup/SDK/Model/TAlbum/TPhoto/SingleFilePhoto.h"

namespace TBackup {

class TPhoto : public SingleFilePhoto {
 public:
  TPhoto(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
     LocalFilePool* localFilePool)
      : SingleFilePhoto(Photo, db, fileManager, thumbInfo, itemPool, localFilePool) {}
};

}  // namespace TBackup
