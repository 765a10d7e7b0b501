#pragma once
// One cloud modify task: the local change an item's AlbumLocal mark names (restore, move, trash,
// remove for good) carried to the cloud with one request, the mark cleared on success.
#include <cstdint>
#include <string>

#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"

namespace AlbumSpace {

class SyncDb;
class SyncDown;

class CloudModifyTask {
 public:
  // The marks (schedule_task, updated_task) of the four operations.
  static constexpr int kScheduleRestoreOrMove = 2;
  static constexpr int kScheduleTrashOrRemove = 3;
  static constexpr int kUpdatedRestore = 7;
  static constexpr int kUpdatedMove = 8;
  static constexpr int kUpdatedTrash = 3;
  static constexpr int kUpdatedRemove = 5;
  static constexpr int kRemoveStatusTrash = 4;

  // down gives the album lookups; db may be null, which fails every task.
  CloudModifyTask(SyncDb* db, SyncDown& down) : m_db(db), m_down(down) {}

  bool Exec(stQueueItem* task);

 private:
  bool Fail(stQueueItem& task, const std::string& metaId);

  SyncDb* m_db;
  SyncDown& m_down;
};

}  // namespace AlbumSpace
