#pragma once
// Counts the store hands to the protocol's usage events, so the protocol never reads the store.
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"

namespace AlbumSpace {

// The albums made on this computer and not removed; 0 without a store.
inline int ComputerAlbumCount(SyncDb* db) { return db ? db->GetFolderCount("clientPathMode=3 and status=0") : 0; }

}  // namespace AlbumSpace
