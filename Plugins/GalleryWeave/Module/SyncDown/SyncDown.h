#pragma once
// Executor of the transfers of items the cloud already holds: the user's edits, the cloud modify
// tasks, thumbnail and original downloads. It owns nothing and takes no lock of its own.
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"

class ISyncController;

namespace AlbumSpace {

class SyncDb;

class SyncDown : public IDownTaskExecutor {
 public:
  SyncDown() = default;
  ~SyncDown() override = default;
  SyncDown(const SyncDown&) = delete;
  SyncDown& operator=(const SyncDown&) = delete;

  bool Initialize(ISyncController* controller, SyncDb* db);

  bool HighTaskExec(stQueueItem* task) override;
  bool ModifyTaskExec(stQueueItem* task) override;
  bool ThumbTaskExec(stQueueItem* task) override;
  bool OriginalTaskExec(stQueueItem* task, const TaskRequestReader& request) override;

 private:
  // A task this build cannot carry out yet: a counted failure with an Error record.
  bool Unavailable(const char* operation, stQueueItem* task);

  SyncDb* m_db = nullptr;
  ISyncController* m_controller = nullptr;
};

}  // namespace AlbumSpace
