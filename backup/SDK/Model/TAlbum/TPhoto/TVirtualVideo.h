/*
 * Backs up a virtual video through SingleFilePhoto, which gives the clip its own folder and checks
 * for its second file.
 */
#pragma once
#include "backup/SDK/Model/TAlbum/TPhoto/SingleFilePhoto.h"

namespace TBackup {

class TVirtualVideo : public SingleFilePhoto {
 public:
  TVirtualVideo(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
     LocalFilePool* localFilePool)
      : SingleFilePhoto(VirtualVideo, db, fileManager, thumbInfo, itemPool, localFilePool) {}
};

}  // namespace TBackup
