#pragma once
// The note sync engine over the stand-in cloud: a NoteSyncHelper with a worker that records the
// instructions the engine queues, and read access to the pass's pairing lists.
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"
#include "tests/Plugins/MemoWeave/support/RecordingWorker.h"

namespace SyncService {
class NoteSyncHelperProbe {
 public:
  static NoteSyncHelperPrivate& D(NoteSyncHelper& helper) { return *helper.d; }
};
}  // namespace SyncService

namespace notetest {

class NotePassEngine : public NotePassCloud {
 public:
  void SetUp() override {
    NotePassCloud::SetUp();
    helper = std::make_unique<SyncService::NoteSyncHelper>(&worker);
    helper->Init(nullptr);
    // Earlier tests of the same process left their lines in the log: counts start after this one.
    static int tests = 0;
    logMark = "pass log mark " + std::to_string(++tests) + " begins";
    OLOG_INFO("%s", logMark);
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    helper.reset();
    NotePassCloud::TearDown();
  }

  SyncService::NoteSyncHelperPrivate& D() { return SyncService::NoteSyncHelperProbe::D(*helper); }

  // One pass; its code.
  int Pass(bool onlyWhenLocalChanges = false, bool* result = nullptr) {
    std::int32_t code = 0;
    const bool ok = helper->Sync(onlyWhenLocalChanges, code);
    if (result) *result = ok;
    return code;
  }

  // Arms fault for `times` requests at the n-th request to path from now on (1 = the next).
  void FaultAt(const std::string& path, int n, const standin::cloud::CloudFault& fault, int times = 1) {
    if (n == 1) {
      cloud.SetFault(path, fault, times);
      return;
    }
    NotePassEngine* f = this;
    const std::size_t before = Count(path);
    cloud.SetRequestLog([f, path, n, fault, times, before](const std::string& line) {
      if (line.find(path) != std::string::npos && f->Count(path) == before + static_cast<std::size_t>(n) - 1)
        f->cloud.SetFault(path, fault, times);
    });
  }

  // In a copy of the test program: run works on the parent's NoteSync.db in the folder db and
  // against its cloud at host, signed in as openId; the copy's own store is put back after.
  void RunOnParentStore(const std::string& host, const std::string& db, const std::string& openId,
                        const std::function<void()>& run) {
    SyncService::DatabaseHelper shared;
    ASSERT_TRUE(shared.ConfigDBPath(db.c_str()));
    control->SetDatabaseHelper(&shared);
    controller.SetHost(host);
    control->UpdateHostAddr();
    account->SetOpenID(openId);
    account->SetToken("tok-" + openId);
    run();
    control->SetDatabaseHelper(NotesDb::helper.get());
  }

  // The window messages of one command, as parsed JSON.
  std::vector<Json::Value> MessagesOf(const std::string& cmd) {
    std::vector<Json::Value> out;
    for (const auto& m : controller.Messages()) {
      Json::Value v = Parse(m.text);
      if (v["msg"]["cmd"].asString() == cmd) out.push_back(v);
    }
    return out;
  }

  std::vector<std::string> PairedGuids() {
    std::vector<std::string> out;
    for (const auto& p : D().noteObjects) out.push_back(p->guid);
    return out;
  }

  // The afterUsn of every chunk request so far.
  std::vector<std::int64_t> ChunkAfterUsns() {
    std::vector<std::int64_t> out;
    for (const auto& r : cloud.RequestsTo(standin::cloud::paths::kSyncChunk)) out.push_back(r.json["afterUsn"].asInt64());
    return out;
  }

  // Log lines of this test that are the pass's closing "done"; 0 until this test's mark is written.
  int DoneLines() {
    const std::string text = LogText();
    const std::size_t mark = text.rfind(logMark);
    if (mark == std::string::npos) return 0;
    std::istringstream lines(text.substr(mark));
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
      if (line.size() >= 6 && line.compare(line.size() - 6, 6, "[done]") == 0) ++count;
    return count;
  }

  // Records what the engine queues; its thread is never started.
  RecordingWorker worker{RecordingWorker::Records::Queued, RecordingWorker::kNoteType, "recorder"};
  std::unique_ptr<SyncService::NoteSyncHelper> helper;
  std::string logMark;
};

// The engine with a cloud-disk pool in place, as the first sync needs for the files it fetches.
class NotePassWithPool : public NotePassEngine {
 public:
  void SetUp() override {
    NotePassEngine::SetUp();
    pool = std::make_unique<SyncService::CloudDiskThreadPool>(4);
    ASSERT_TRUE(pool->Init());
    control->SetCloudDiskThreadPool(pool.get());
  }
  void TearDown() override {
    control->SetCloudDiskThreadPool(nullptr);
    pool.reset();
    NotePassEngine::TearDown();
  }

  std::unique_ptr<SyncService::CloudDiskThreadPool> pool;
};

}  // namespace notetest
