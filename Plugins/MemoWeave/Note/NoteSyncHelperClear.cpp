#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"

namespace SyncService {

void NoteSyncHelper::ClearFullSync() {}

bool NoteSyncHelper::CleansLocalDirtyData() { return true; }

}  // namespace SyncService
