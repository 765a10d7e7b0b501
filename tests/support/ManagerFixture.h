#pragma once
// A sync manager driven through the recording controller, built with recording workers whose
// records the fixture owns, and reads of what the document stand-in got.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/DocStandInState.h"
#include "tests/support/DocWorkerStandIn.h"
#include "tests/support/StandInSyncWorker.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WorkerStandInState.h"

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user.databaseDir = testsupport::MakeTempDir("db") + "/";
    host.SetUserInfo(user, true);
  }
  void TearDown() override {
    manager.reset();
    SyncService::NoteControlInfo::GetInstance()->SetSyncController(nullptr);
  }

 public:
  // A new manager, initialised with the recording note and to-do workers and document worker, and
  // the real report worker; a note worker of the test's own takes the recording one's place.
  bool MakeManager(std::unique_ptr<SyncService::SubModuleWorker> noteWorker = nullptr) {
    using SyncService::StandInSyncWorker;
    using SyncService::SubModuleWorker;
    SyncService::SyncManager::Workers workers;
    if (noteWorker)
      workers.push_back(std::move(noteWorker));
    else
      workers.push_back(std::make_unique<StandInSyncWorker>(noteState, SubModuleWorker::kNoteType, "Note",
                                                            StandInSyncWorker::NoteWindowCallbacks()));
    workers.push_back(std::make_unique<StandInSyncWorker>(todoState, SubModuleWorker::kToDoType, "ToDo"));
    manager = std::make_unique<SyncService::SyncManager>();
    return manager->Init(&host, std::move(workers), std::make_unique<SyncService::DocWorkerStandIn>(docState),
                         std::make_unique<SyncService::NoteReportWorker>());
  }

  SyncService::WorkerStandInState& NoteStandIn() { return noteState; }
  SyncService::WorkerStandInState& ToDoStandIn() { return todoState; }
  SyncService::DocStandInState& DocStandIn() { return docState; }

  std::vector<std::pair<int, std::string>> DocReceived() {
    std::lock_guard<std::mutex> lock(docState.mutex);
    return docState.received;
  }
  // How often the document stand-in got message id.
  int CountId(int id) {
    int n = 0;
    for (int r : docState.ReceivedIds())
      if (r == id) ++n;
    return n;
  }
  // The hook runs on the thread that messages the document worker; what it captures must outlive
  // the manager.
  void SetDocHook(std::function<void(int, const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(docState.mutex);
    docState.hook = std::move(hook);
  }
  void SetDocResult(int id, bool result) {
    std::lock_guard<std::mutex> lock(docState.mutex);
    docState.results[id] = result;
  }

  // Declared before the manager: they outlive it.
  SyncService::WorkerStandInState noteState;
  SyncService::WorkerStandInState todoState;
  SyncService::DocStandInState docState;
  SyncUserInfo user;
  weavehost::RecordingController host;
  std::unique_ptr<SyncService::SyncManager> manager;
};
