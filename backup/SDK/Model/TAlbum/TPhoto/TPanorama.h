/*
 * Backs up a panorama by passing its type to SingleFilePhoto, which files it by album like a
 * photo.
 */
#pragma once
#include "backup/SDK/Model/TAlbum/TPhoto/SingleFilePhoto.h"

namespace TBackup {

class TPanorama : public SingleFilePhoto {
 public:
  TPanorama(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
     LocalFilePool* localFilePool)
      : SingleFilePhoto(Panorama, db, fileManager, thumbInfo, itemPool, localFilePool) {}
};

}  // namespace TBackup
