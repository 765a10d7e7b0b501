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
  // The removeStatus of a move to the trash.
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
