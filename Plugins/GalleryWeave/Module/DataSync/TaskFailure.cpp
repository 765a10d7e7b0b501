/*
 * Raises a failed task's count in memory first, then writes it to the store only for store-fed
 * tasks with a positive record id.
 */
#include "Plugins/GalleryWeave/Module/DataSync/TaskFailure.h"

#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"

namespace AlbumSpace {

bool RecordTaskFailure(SyncDb* db, stQueueItem& task) {
  ++task.renewTimes;
  if (!IsStoreFedTask(task.taskType) || task.recordId <= 0) return true;
  if (!db) return false;
  stAlbumLocalData row;
  row.front_id = task.recordId;
  row.renew_times = task.renewTimes;
  return db->UpdateLocal(row);
}

}  // namespace AlbumSpace
