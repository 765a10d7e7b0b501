#pragma once
// Executor of the uploads of pictures and videos added on the computer. It owns nothing and takes
// no lock of its own.
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"

class ISyncController;

namespace AlbumSpace {

class SyncDb;

class SyncUp : public IUpTaskExecutor {
 public:
  SyncUp() = default;
  ~SyncUp() override = default;
  SyncUp(const SyncUp&) = delete;
  SyncUp& operator=(const SyncUp&) = delete;

  // False, members unchanged, when either is missing.
  bool Initialize(ISyncController* controller, SyncDb* db);

  bool UploadTaskExec(stQueueItem* task) override;

 private:
  SyncDb* m_db = nullptr;
  ISyncController* m_controller = nullptr;
};

}  // namespace AlbumSpace
