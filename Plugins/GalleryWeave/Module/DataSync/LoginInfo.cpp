/*
 * Formats a login record for logging; serverUrl is left out besides the token.
 */
#include "Plugins/GalleryWeave/Module/DataSync/LoginInfo.h"

std::string stLoginInfo::ToString() const {
  return "Openid[" + openId + "] IsTourist[" + std::to_string(isTourist ? 1 : 0) + "] AlbumOn[" +
         std::to_string(albumSyncOn) + "] StorageDir[" + storageDir + "]";
}
