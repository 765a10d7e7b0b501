#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"

namespace SyncService {

void NoteSyncHelper::RetrySyncNote(const char*) {}

void NoteSyncHelper::NoteSyncSingle(const char*) {}

void NoteSyncHelper::ClearBlacklist() {}

}  // namespace SyncService
