#pragma once
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"

namespace AlbumSpace {

class SyncDb;

// Counts a failure that must not be retried in this run: renewTimes plus one, and for a task fed
// from the store the same number in its AlbumLocal row, which keeps the row out of the feeding
// until the next sync pass. False when that row could not be written.
bool RecordTaskFailure(SyncDb* db, stQueueItem& task);

}  // namespace AlbumSpace
