#pragma once
// The transfer scheduler over a real album store (rows written by the sqlite3 program), with two
// idle cloud clients, recording executors, a recording engine and the recording host controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/RecordingDataSync.h"
#include "tests/Plugins/GalleryWeave/support/RecordingExecutors.h"
#include "tests/support/TestEnv.h"

namespace albumtest {

// Opens the scheduler's thread steps to the tests.
class OpenScheduler : public AlbumSpace::SyncCorrespond {
 public:
  using SyncCorrespond::SyncCorrespond;
  using SyncCorrespond::Run;
  void RequestTaskStop() { taskThread.RequestStop(); }
};

class SchedulerTest : public AlbumDb {
 protected:
  void SetUp() override {
    AlbumDb::SetUp();
    store = Open();
    FreshScript();
  }
  // A new executor script over the store: a table row starts from no outcomes and no calls.
  void FreshScript() {
    script = std::make_shared<ExecutorScript>();
    script->SetDb(store.get());
  }
  // Empties the item tables, the host's record and the script for the next row of a table.
  void NextCase() {
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    host.Clear();
    FreshScript();
  }
  void TearDown() override {
    scheduler.reset();
    store.reset();
  }

  // A scheduler with everything handed in and initialised.
  OpenScheduler& Make() {
    scheduler = std::make_unique<OpenScheduler>(
        std::make_unique<AlbumSpace::AlbumHttpReq>(), std::make_unique<AlbumSpace::AlbumHttpReq>(),
        std::make_unique<RecordingDownExecutor>(script), std::make_unique<RecordingUpExecutor>(script));
    stLoginInfo login;
    login.token = "scheduler-token-SECRET";
    login.openId = "scheduler-user";
    login.serverUrl = "http://127.0.0.1:9";
    EXPECT_TRUE(scheduler->Initialize(&host, &engine, login, store.get()));
    return *scheduler;
  }

  // Items first..last: an AlbumFront row (metaId "m<id>" unless withMetaId is false) and its
  // AlbumLocal row; a larger id is a newer item.
  void AddItems(int first, int last, int scheduleTask, int originalTask = 0, int renewTimes = 0,
                bool withMetaId = true) {
    const std::string range = "with recursive n(i) as (select " + std::to_string(first) +
                              " union all select i+1 from n where i<" + std::to_string(last) + ") ";
    Sql(range + "insert into AlbumFront(_id, metaId) select i, " + (withMetaId ? "'m'||i" : "''") + " from n;" +
        range +
        "insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times, "
        "clientCreateTime) select i, " +
        std::to_string(scheduleTask) + ", 0, " + std::to_string(originalTask) + ", " + std::to_string(renewTimes) +
        ", 1000+i from n;");
  }
  std::string Local(int id, const std::string& columns) {
    return Sql("select " + columns + " from AlbumLocal where front_id=" + std::to_string(id) + ";");
  }

  // Starts a run and waits for it and for the original-download run it starts.
  void RunToEnd() {
    ASSERT_TRUE(scheduler->StartThread());
    scheduler->WaitForTheadTaskQuit();
  }

  static AlbumSpace::stQueueItem* UserTask(std::int64_t recordId, const std::string& cmd, bool notify = false,
                                           std::int64_t taskId = 7) {
    auto* t = new AlbumSpace::stQueueItem;
    t->taskId = taskId;
    t->cmd = cmd;
    t->taskType = AlbumSpace::kTaskUserOperation;
    t->recordId = recordId;
    t->needNotify = notify;
    return t;
  }

  // One line per window message, read back with python3's json: "cmd:[ids]:exdata" with
  // "|<flag1><flag2>" when a flag is set; a progress notice as
  // "SYNC_PROCESS_NOTIFY:process,NotifyType,downTotal,downCur,upTotal,upCur". One python3 run
  // reads every group (a group per case of a table).
  using Lines = std::vector<std::string>;
  static std::vector<Lines> Digest(const std::vector<std::vector<weavehost::SentMessage>>& groups) {
    std::string input;
    for (const auto& group : groups) {
      for (const auto& m : group)
        input += std::string(m.flag1 ? "1" : "0") + (m.flag2 ? "1" : "0") + "\t" + m.text + "\n";
      input += "--\n";
    }
    const char* script =
        "import json,sys\n"
        "for line in sys.stdin.read().splitlines():\n"
        "  if line=='--':\n"
        "    print('--'); continue\n"
        "  flags,text=line.split('\\t',1)\n"
        "  m=json.loads(text)['msg']\n"
        "  if m['cmd']=='SYNC_PROCESS_NOTIFY':\n"
        "    e=json.loads(m['exdata'])\n"
        "    s='SYNC_PROCESS_NOTIFY:%d,%d,%d,%d,%d,%d'%(e['process'],e['NotifyType'],e['downTotalCount'],"
        "e['downCurCount'],e['upTotalCount'],e['upCurCount'])\n"
        "  else:\n"
        "    s='%s:%s:%s'%(m['cmd'],','.join(str(i) for i in m['recordIdTable']),m['exdata'])\n"
        "  if flags!='00': s+='|'+flags\n"
        "  print(s)\n";
    std::string out;
    EXPECT_EQ(testsupport::RunProgram({"python3", "-c", script}, &out, input), 0) << out;
    std::vector<Lines> result(1);
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = out.substr(start, end - start);
      if (line == "--")
        result.emplace_back();
      else
        result.back().push_back(line);
    }
    result.pop_back();
    result.resize(groups.size());
    return result;
  }
  Lines Window() { return Digest({host.Messages()})[0]; }
  // Lines that start with piece.
  static Lines With(const Lines& lines, const std::string& piece) {
    Lines out;
    for (const auto& line : lines)
      if (line.compare(0, piece.size(), piece) == 0) out.push_back(line);
    return out;
  }
  Lines WindowWith(const std::string& piece) { return With(Window(), piece); }

  std::unique_ptr<AlbumSpace::SyncDb> store;
  std::shared_ptr<ExecutorScript> script;
  weavehost::RecordingController host;
  RecordingDataSync engine;
  std::unique_ptr<OpenScheduler> scheduler;
};

// "type:recordId:exdata" of each task of a queue, head first; the queue is emptied.
template <typename Get, typename Pop>
std::string DrainQueue(Get get, Pop pop) {
  std::string out;
  AlbumSpace::stQueueItem* t = nullptr;
  while (get(t)) {
    out += (out.empty() ? "" : " ") + std::to_string(t->taskType) + ":" + std::to_string(t->recordId) +
           (t->exdata.empty() ? "" : ":" + t->exdata);
    pop(t);
  }
  return out;
}

inline std::string DrainThumbs(AlbumSpace::SyncCorrespond& s) {
  return DrainQueue([&](AlbumSpace::stQueueItem*& t) { return s.GetThumbQueue(t); },
                    [&](AlbumSpace::stQueueItem* t) { s.PopThumbQueue(t); });
}
inline std::string DrainUploads(AlbumSpace::SyncCorrespond& s) {
  return DrainQueue([&](AlbumSpace::stQueueItem*& t) { return s.GetUploadQueue(t); },
                    [&](AlbumSpace::stQueueItem* t) { s.PopUploadQueue(t); });
}
inline std::string DrainOriginals(AlbumSpace::SyncCorrespond& s) {
  return DrainQueue([&](AlbumSpace::stQueueItem*& t) { return s.GetOriginalQueue(t); },
                    [&](AlbumSpace::stQueueItem* t) { s.PopOriginalQueue(t); });
}
inline std::string DrainHigh(AlbumSpace::SyncCorrespond& s) {
  return DrainQueue([&](AlbumSpace::stQueueItem*& t) { return s.GetHighQueue(t); },
                    [&](AlbumSpace::stQueueItem* t) { s.PopHighQueue(t); });
}

}  // namespace albumtest
