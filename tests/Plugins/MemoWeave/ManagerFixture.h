#pragma once
// A sync manager driven through the recording controller, with the stand-in workers' records
// cleared, and reads of what the document stand-in got.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/TestHelpers.h"
#include "tests/support/TestEnv.h"

inline std::vector<std::pair<int, std::string>> DocReceived() {
  std::lock_guard<std::mutex> lock(SyncService::DocStandIn().mutex);
  // The copy is made before the lock is released, so the caller walks a snapshot.
  return SyncService::DocStandIn().received;
}

// How often the document stand-in got message id.
inline int CountId(int id) {
  int n = 0;
  for (int r : SyncService::DocStandIn().ReceivedIds())
    if (r == id) ++n;
  return n;
}

inline void SetDocHook(std::function<void(int, const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(SyncService::DocStandIn().mutex);
  SyncService::DocStandIn().hook = std::move(hook);
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncService::NoteStandIn().Reset();
    SyncService::ToDoStandIn().Reset();
    SyncService::DocStandIn().Reset();
    user.databaseDir = testsupport::MakeTempDir("db") + "/";
    host.SetUserInfo(user, true);
  }
  void TearDown() override {
    // The manager goes first, while the controller still exists; the singleton then drops its
    // pointer, because it outlives this fixture and host does not.
    manager.reset();
    SyncService::NoteControlInfo::GetInstance()->SetSyncController(nullptr);
  }

  SyncUserInfo user;
  weavehost::RecordingController host;
  std::unique_ptr<SyncService::SyncManager> manager;
};
