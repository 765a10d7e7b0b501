#pragma once
// A sync manager driven through the recording controller, built with the real note and to-do
// workers (whose operators the fixture records, and the to-do worker's direct calls too), the
// recording document worker whose records the fixture owns, and reads of what the document
// stand-in got. The host names a stand-in cloud on 127.0.0.1 that the to-do worker syncs with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/DocStandInState.h"
#include "tests/Plugins/MemoWeave/support/DocWorkerStandIn.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

// What a test records of the real to-do worker: its operators and the manager's direct calls.
struct ToDoCallRecord {
  std::mutex mutex;
  std::vector<int> ops;
  std::vector<std::string> queries;
  void Op(int op) {
    std::lock_guard<std::mutex> lock(mutex);
    ops.push_back(op);
  }
  void Query(const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    queries.push_back(name);
  }
};

// The real to-do worker; each direct call of the manager is recorded before it runs.
class RecordedToDoWorker : public SyncService::ToDoSyncWorker {
 public:
  explicit RecordedToDoWorker(ToDoCallRecord& record) : m_record(record) {}
  bool CheckDirtyData() override {
    m_record.Query("CheckDirtyData");
    return ToDoSyncWorker::CheckDirtyData();
  }
  bool ClearFullSync() override {
    m_record.Query("ClearFullSync");
    return ToDoSyncWorker::ClearFullSync();
  }
  bool CleansLocalDirtyData() override {
    m_record.Query("CleansLocalDirtyData");
    return ToDoSyncWorker::CleansLocalDirtyData();
  }
  bool QuitSync() override {
    m_record.Query("QuitSync");
    return ToDoSyncWorker::QuitSync();
  }
  bool CheckFirstSync() override {
    m_record.Query("CheckFirstSync");
    return ToDoSyncWorker::CheckFirstSync();
  }
  bool ClearTableData() override {
    m_record.Query("ClearTableData");
    return ToDoSyncWorker::ClearTableData();
  }

 private:
  ToDoCallRecord& m_record;
};

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user.databaseDir = testsupport::MakeTempDir("db") + "/";
    host.SetUserInfo(user, true);
    ASSERT_TRUE(cloud.Start());
    host.SetHost(cloud.BaseUrl());
  }
  void TearDown() override {
    manager.reset();
    SyncService::NoteControlInfo::GetInstance()->SetSyncController(nullptr);
    cloud.Stop();
  }

 public:
  // A new manager, initialised with the real note and to-do workers, the recording document
  // worker and the real report worker; a note worker of the test's own takes the real one's place.
  bool MakeManager(std::unique_ptr<SyncService::SubModuleWorker> noteWorker = nullptr) {
    SyncService::SyncManager::Workers workers;
    noteWorker_ = nullptr;
    if (!noteWorker) {
      auto real = std::make_unique<SyncService::NoteSyncWorker>();
      noteWorker_ = real.get();
      NoteOperatorRecord* record = &noteOps;
      real->SetOperatorObserver([record](const SyncService::NoteControInstruction::Operator& op) { record->Add(op); });
      noteWorker = std::move(real);
    }
    workers.push_back(std::move(noteWorker));
    auto todo = std::make_unique<RecordedToDoWorker>(todoCalls);
    ToDoCallRecord* todoRecord = &todoCalls;
    todo->SetOperatorObserver([todoRecord](const SyncService::NoteControInstruction::Operator& op) { todoRecord->Op(op); });
    todoWorker_ = todo.get();
    workers.push_back(std::move(todo));
    manager = std::make_unique<SyncService::SyncManager>();
    auto report = std::make_unique<SyncService::NoteReportWorker>();
    reportWorker_ = report.get();
    return manager->Init(&host, std::move(workers), std::make_unique<DocWorkerStandIn>(docState),
                         std::move(report));
  }

  // The operators the real note worker took, in order.
  std::vector<int> NoteOperators() { return noteOps.Operators(); }
  void ResetNoteOperators() { noteOps.Reset(); }
  // Runs on the note worker's thread before each operator's work, without the record's mutex.
  void SetNoteOperatorHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(noteOps.mutex);
    noteOps.hook = std::move(hook);
  }
  // The real note worker of the last MakeManager without a worker of the test's own.
  SyncService::NoteSyncWorker* NoteWorker() { return noteWorker_; }
  SyncService::ToDoSyncWorker* ToDoWorker() { return todoWorker_; }
  // The real report worker of the last MakeManager; the manager owns it.
  SyncService::NoteReportWorker* ReportWorker() { return reportWorker_; }
  // The operators the real to-do worker took, in order.
  std::vector<int> ToDoOperators() {
    std::lock_guard<std::mutex> lock(todoCalls.mutex);
    return todoCalls.ops;
  }
  // The manager's direct calls of the to-do worker, by name.
  std::vector<std::string> ToDoQueries() {
    std::lock_guard<std::mutex> lock(todoCalls.mutex);
    return todoCalls.queries;
  }
  void ResetToDoRecord() {
    std::lock_guard<std::mutex> lock(todoCalls.mutex);
    todoCalls.ops.clear();
    todoCalls.queries.clear();
  }
  // A local to-do change waiting for upload, written into the plug-in's own database.
  void AddDirtyToDo(const std::string& guid) {
    SyncService::DatabaseHelper* db = SyncService::NoteControlInfo::GetInstance()->GetDatabaseHelper();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Update("insert into ToDo (guid, updateSequenceNum, createTime, updateTime, contentToDo, bgColor, "
                           "type, sort, dirty) values ('" + guid + "', -1, 1, 2, 'c', 'b', 0, 0, 1);"));
  }
  DocStandInState& DocStandIn() { return docState; }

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

  struct NoteOperatorRecord {
    std::mutex mutex;
    std::vector<int> ops;
    std::function<void(int)> hook;
    void Add(int op) {
      std::function<void(int)> h;
      {
        std::lock_guard<std::mutex> lock(mutex);
        ops.push_back(op);
        h = hook;
      }
      if (h) h(op);
    }
    std::vector<int> Operators() {
      std::lock_guard<std::mutex> lock(mutex);
      return ops;
    }
    void Reset() {
      std::lock_guard<std::mutex> lock(mutex);
      ops.clear();
      hook = nullptr;
    }
  };

  // Declared before the manager: they outlive it.
  NoteOperatorRecord noteOps;
  ToDoCallRecord todoCalls;
  standin::cloud::StandinCloud cloud;
  DocStandInState docState;
  SyncUserInfo user;
  weavehost::RecordingController host;
  std::unique_ptr<SyncService::SyncManager> manager;

 private:
  SyncService::NoteSyncWorker* noteWorker_ = nullptr;
  SyncService::ToDoSyncWorker* todoWorker_ = nullptr;
  SyncService::NoteReportWorker* reportWorker_ = nullptr;
};

}  // namespace notetest
