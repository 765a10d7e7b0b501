#pragma once
// The sync engine as the transfer scheduler's tests stand it in: records the states it is given
// and the passes asked of it.
#include <atomic>
#include <mutex>
#include <vector>

#include "Plugins/GalleryWeave/Module/DataSync/DataSyncController.h"

namespace albumtest {

class RecordingDataSync : public DataSyncController {
 public:
  void SetSyncState(SyncStatusEnum state) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
  }
  void NotifySync() override { ++notifySyncs; }
  bool CurUserIsTourist() override { return tourist.load(); }
  bool IsFullSync() override { return false; }

  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
  }

  std::atomic<int> notifySyncs{0};
  std::atomic<bool> tourist{false};

 private:
  std::mutex m_mutex;
  std::vector<int> m_states;
};

}  // namespace albumtest
