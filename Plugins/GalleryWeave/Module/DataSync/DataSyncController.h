#pragma once
// The sync engine as the transfer scheduler calls back into it.

// The engine's state; only 1, 2 and 4 are ever tested, 0 and 3 both mean "sync".
enum SyncStatusEnum : int {
  DATA_SYNC_STARTED = 0,
  DATA_SYNC_PAUSING = 1,
  DATA_SYNC_PAUSED = 2,
  DATA_SYNC_RESUMED = 3,
  DATA_SYNC_STOPPED = 4,
};

class DataSyncController {
 public:
  virtual ~DataSyncController() = default;
  virtual void SetSyncState(SyncStatusEnum state) = 0;
  // Asks the sync loop for a turn now.
  virtual void NotifySync() = 0;
  // A tourist login gets no progress notices.
  virtual bool CurUserIsTourist() = 0;
  virtual bool IsFullSync() = 0;
};
