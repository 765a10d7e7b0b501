#pragma once
// Friends of the note worker and of the first-sync helper that reach their private state.
#include <atomic>

#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorkerPrivate.h"

namespace SyncService {

class NoteSyncWorkerProbe {
 public:
  static std::atomic<bool>& Busy(NoteSyncWorker& worker) { return worker.d->syncBusy; }
};

class NoteFirstSyncHelperProbe {
 public:
  static NoteFirstSyncHelperPrivate& D(NoteFirstSyncHelper& helper) { return *helper.d; }
  static const NoteFirstSyncHelperPrivate& D(const NoteFirstSyncHelper& helper) { return *helper.d; }
};

}  // namespace SyncService
