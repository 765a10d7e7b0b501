#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"

namespace SyncService {

// Nothing was left to upload.
bool NoteSyncHelper::QuitSync() { return true; }

void NoteSyncHelper::UnlockLockedNotes() {}

void NoteSyncHelper::UnLockSync() {}

}  // namespace SyncService
