// The transfer scheduler's two threads: pass order, counters and notices, the end of a run, the
// stop sequence, the bound on unrecorded failures, and a user request racing a download.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/SchedulerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::DrainHigh;
using albumtest::Outcome;
using albumtest::SchedulerTest;
using AlbumSpace::stQueueItem;

// A High queue entry that stands for no picture: record 0, no command, and a task type that asks
// for the counters to be taken again. It never reaches an executor, so it does not appear in the
// script's order.
stQueueItem* RecountMarker() {
  auto* t = new stQueueItem;
  t->taskId = -1;
  t->taskType = AlbumSpace::kTaskRecount;
  t->recordId = 0;
  return t;
}

// The status of the last finished-run usage event, or -1.
int LastRunStatus(weavehost::RecordingController& host) {
  const auto reports = host.Reports();
  // Searched from the newest report backwards, so with several runs on one host the latest one
  // decides.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    const Json::Value event = Parse(*it);
    if (event["eventID"].asString() == "W688|10083") return event["value"]["status"].asInt();
  }
  return -1;
}

// One run through each kind of work. High tasks go first and are looked at again between
// thumbnails, uploads follow once the thumbnails are through, and the original comes last. The
// hook adds work in the middle of the run to show that the order and the totals adapt.
TEST_F(SchedulerTest, PassOrderCountersAndTheFinalNotice) {
  REQUIRE_PROGRAM("python3");
  auto& s = Make();
  AddItems(1, 2, 5);     // thumbnails, 2 the newer
  AddItems(3, 3, 1);     // an upload
  AddItems(4, 4, 0, 1);  // an original
  s.PushHighQueue(UserTask(50, "DELETE_PIC"));
  bool pushed = false;
  script->SetHook([&](const std::string& op, stQueueItem& task) {
    // The hook is called for each executor call, so the flag keeps the extra work to the first
    // thumbnail; without it every later thumbnail would push the same tasks again.
    if (op != "Thumb" || pushed) return;
    pushed = true;
    // Mid-run: a new thumbnail with its recount marker, and a user edit that runs next.
    AddItems(9, 9, 5);
    // The marker goes in ahead of the user edit, so the total already includes item 9 when the
    // edit runs. High:60 then overtakes Thumb:1, which was still to come.
    s.PushHighQueue(RecountMarker());
    s.PushHighQueue(UserTask(60, "DELETE_PIC"));
    EXPECT_EQ(task.recordId, 2);
  });
  RunToEnd();
  // Thumb:9 follows Thumb:1 although the higher id went first among items 1 and 2: item 9 was
  // added only after the run had begun on those two.
  EXPECT_EQ(script->Order(), "High:50 Thumb:2 High:60 Thumb:1 Thumb:9 Upload:3 Original:4");
  const auto calls = script->Calls();
  EXPECT_NE(calls.back().thread, calls.front().thread) << "originals come on their own thread";
  // The third number rises from 2 to 3 when the marker brings in item 9. The fourth is 2 at first,
  // 2 again after the recount (items 1 and 9 are left) and then 1. The uploads get a notice of
  // their own type, and the closing one has all its counts at zero.
  EXPECT_EQ(WindowWith("SYNC_PROCESS_NOTIFY"),
            (std::vector<std::string>{"SYNC_PROCESS_NOTIFY:2,1,2,2,0,0", "SYNC_PROCESS_NOTIFY:2,1,3,2,0,0",
                                      "SYNC_PROCESS_NOTIFY:2,1,3,1,0,0", "SYNC_PROCESS_NOTIFY:2,2,0,0,1,1",
                                      "SYNC_PROCESS_NOTIFY:3,0,0,0,0,0"}));
  EXPECT_TRUE(albumtest::AlbumLogHas(" down_thumb NewCount[1]"));
  // After each emptied High queue (not for the marker) and after the uploads ran dry.
  EXPECT_EQ(engine.notifySyncs.load(), 3);
  // Thumbnails 2, 1 and 9 make three. The original download of item 4 adds nothing to this count,
  // and the two user edits are in neither.
  EXPECT_EQ(s.processNotify.downDoneCount.load(), 3);
  EXPECT_EQ(s.processNotify.upDoneCount.load(), 1);
  EXPECT_EQ(LastRunStatus(host), 1);
  EXPECT_FALSE(s.TaskRunning());
  EXPECT_FALSE(s.OriginalRunning());
}

// The closing notice and the usage event judge a run separately. Failed thumbnails still close
// with 3 but report status 0; failed uploads close with 4 and report 0; a rejected token closes
// with 4 yet reports 1. A change to one of them must not be assumed to carry over to the other.
TEST_F(SchedulerTest, FinalNoticeSaysWhetherTheRunFailed) {
  REQUIRE_PROGRAM("python3");
  struct Case {
    const char* name;
    int scheduleTask;  // of items 1 and 2
    const char* userCmd;  // a High task for item 1, or empty
    Outcome outcome;
    bool rejectToken;
    const char* order;
    const char* last;
    int status;
  };
  const Case cases[] = {
      {"all done", 5, "", Outcome::Succeed, false, "Thumb:2 Thumb:1", "SYNC_PROCESS_NOTIFY:3,0,0,0,0,0", 1},
      {"failed thumbnails", 5, "", Outcome::FailRecorded, false, "Thumb:2 Thumb:1",
       "SYNC_PROCESS_NOTIFY:3,0,0,0,0,0", 0},
      {"failed uploads", 1, "", Outcome::FailRecorded, false, "Upload:2 Upload:1", "SYNC_PROCESS_NOTIFY:4,0,0,0,0,0",
       0},
      {"failed ADD_PIC", 0, "ADD_PIC", Outcome::FailRecorded, false, "Upload:1", "SYNC_PROCESS_NOTIFY:4,0,0,0,0,0",
       0},
      {"rejected token", 5, "", Outcome::Succeed, true, "Thumb:2", "SYNC_PROCESS_NOTIFY:4,0,0,0,0,0", 1},
  };
  // Each case's messages are set aside and digested together after the loop, so lines[i] belongs
  // to cases[i]; the two loops must keep the same order.
  std::vector<std::vector<weavehost::SentMessage>> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    auto& s = Make();
    AddItems(1, 2, c.scheduleTask);
    // In the ADD_PIC case the items have no scheduled work, so the High task is the sole source of
    // the upload. It goes to the upload executor and is recorded as "Upload:1", not as "High:1".
    if (*c.userCmd) s.PushHighQueue(UserTask(1, c.userCmd));
    script->SetDefault(c.outcome);
    if (c.rejectToken)
      script->SetHook([](const std::string&, stQueueItem& task) { task.cloudClient->SetServerCode(20005); });
    s.progressState = 2;  // the engine sent the start notice
    RunToEnd();
    EXPECT_EQ(script->Order(), c.order);
    EXPECT_EQ(s.progressState.load(), 0);
    EXPECT_EQ(LastRunStatus(host), c.status);
    sent.push_back(host.Messages());
  }
  const auto lines = Digest(sent);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto notices = With(lines[i], "SYNC_PROCESS_NOTIFY");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), cases[i].last);
    // Exactly one message for a rejected token, and none in the cases that merely failed.
    EXPECT_EQ(With(lines[i], "TOKEN_EXPIRE").size(), cases[i].rejectToken ? 1u : 0u);
  }
}

// With localDirtySync set, a run handles pending modifications and answers with a single reply
// ending in 0 for a clean pass or 1 otherwise. Lack of space also gives 1, even though no task ran
// and so none failed.
TEST_F(SchedulerTest, LocalChangesPassRepliesAndStartsNoDownloads) {
  REQUIRE_PROGRAM("python3");
  struct Case {
    const char* name;
    bool noSpace;
    Outcome outcome;
    const char* order;
    const char* reply;
  };
  const Case cases[] = {
      {"clean", false, Outcome::Succeed, "Modify:2", "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON::0"},
      {"a failed modification", false, Outcome::FailRecorded, "Modify:2", "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON::1"},
      {"no space: ends at its first pass", true, Outcome::Succeed, "", "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON::1"},
  };
  std::vector<std::vector<weavehost::SentMessage>> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    auto& s = Make();
    AddItems(1, 1, 5, 1);  // a thumbnail and an original: neither comes in this pass
    AddItems(2, 2, 2);     // a modification
    script->SetDefault(c.outcome);
    s.localDirtySync = true;
    s.userNoSpace = c.noSpace;
    RunToEnd();
    EXPECT_EQ(script->Order(), c.order);
    // The run clears the flag itself, also when it ends early, so the next run is an ordinary one.
    EXPECT_FALSE(s.localDirtySync.load());
    sent.push_back(host.Messages());
  }
  const auto lines = Digest(sent);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(With(lines[i], "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON"), Lines{cases[i].reply});
  }
}

TEST_F(SchedulerTest, RunsWithoutWorkAndRunsStoppedBeforeTheirFirstPass) {
  REQUIRE_PROGRAM("python3");
  struct Case {
    const char* name;
    int progressState;
    int switchState;
    bool stopFirst;
    const char* order;
    std::vector<std::string> notices;
    std::vector<int> states;  // given to the engine
    int notifySyncs;
  };
  // With nothing but an original to fetch, the closing notice depends on the start notice:
  // progressState 0 sends none, 2 sends one. Either account switch state, 1 or 2, hands state 3 to
  // the engine and causes one sync notification. The stopped run executes nothing, not even the
  // original of item 3, but still closes its notice.
  const Case cases[] = {
      {"no work: the original thread still starts", 0, 0, false, "Original:3", {}, {}, 0},
      {"no work after a start notice", 2, 0, false, "Original:3", {"SYNC_PROCESS_NOTIFY:3,0,0,0,0,0"}, {}, 0},
      {"after an account switch", 0, 1, false, "Original:3", {}, {3}, 1},
      {"account switch in progress", 0, 2, false, "Original:3", {}, {3}, 1},
      {"stopped before its first pass", 2, 0, true, "", {"SYNC_PROCESS_NOTIFY:3,0,0,0,0,0"}, {}, 0},
  };
  std::vector<std::vector<weavehost::SentMessage>> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    // A new engine for each case starts its recorded states and notification count from zero; the
    // second Initialize below points the scheduler at it.
    albumtest::RecordingDataSync freshEngine;
    auto& s = Make();
    stLoginInfo login;
    s.Initialize(&host, &freshEngine, login, store.get());
    AddItems(3, 3, 0, 1);
    s.progressState = c.progressState;
    s.switchAccountState = c.switchState;
    s.fullSync = true;
    if (c.stopFirst) {
      AddItems(1, 1, 5);
      s.localDirtySync = true;
      // The thumbnail of item 1 gives the run something it could do, so the empty order shows that
      // the stop is honoured before the first pass rather than that there was no work.
      s.RequestTaskStop();
      s.Run();  // on this thread, with the stop already asked for
      EXPECT_TRUE(albumtest::AlbumLogHas("SyncCorrespond_run stoped"));
    } else {
      RunToEnd();
    }
    EXPECT_EQ(script->Order(), c.order);
    EXPECT_EQ(freshEngine.States(), c.states);
    EXPECT_EQ(freshEngine.notifySyncs.load(), c.notifySyncs);
    // The switch state and the full sync flag are reset at the end of each run, including the one
    // stopped before its first pass, so neither leaks into the next run.
    EXPECT_EQ(s.switchAccountState.load(), 0);
    EXPECT_FALSE(s.fullSync.load());
    EXPECT_EQ(LastRunStatus(host), 1);
    // freshEngine dies at the end of this iteration while the scheduler still points at it, so
    // both threads must have ended before then.
    s.WaitForTheadTaskQuit();
    sent.push_back(host.Messages());
  }
  const auto lines = Digest(sent);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(With(lines[i], "SYNC_PROCESS_NOTIFY"), cases[i].notices);
    // Only the stopped case was a local-changes pass; its reply is still sent.
    EXPECT_EQ(With(lines[i], "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON").size(), cases[i].stopFirst ? 1u : 0u);
  }
}

TEST_F(SchedulerTest, StartThreadIsRefusedWhileARunIsUnderWay) {
  auto& s = Make();
  AddItems(1, 1, 5);
  albumtest::Gate gate;
  script->SetHook([&](const std::string&, stQueueItem&) { gate.Arrive(); });
  ASSERT_TRUE(s.StartThread());
  // Waits until the thumbnail is really being executed. The checks below then see a run held in
  // the middle of a task, not one that has yet to begin or is already over.
  ASSERT_TRUE(gate.WaitArrived());
  EXPECT_TRUE(s.TaskRunning());
  EXPECT_FALSE(s.StartThread());
  EXPECT_TRUE(albumtest::AlbumLogHas("StartThread is run"));
  gate.Open();
  s.WaitForTheadTaskQuit();
  EXPECT_FALSE(s.TaskRunning());
  // The hook is still installed, but the gate is open by now, so this second run passes through
  // it. The script keeps its record across runs, hence both thumbnails in the order below.
  AddItems(2, 2, 5);
  RunToEnd();
  EXPECT_EQ(script->Order(), "Thumb:1 Thumb:2");
}

// The engine is notified once per emptied High queue, not once per task: two edits queued together
// give 1. Failed and unknown commands count as well, since they too leave the queue, while a
// recount marker alone gives 0.
TEST_F(SchedulerTest, NotifySyncOnceTheHighQueueEmpties) {
  struct Case {
    const char* name;
    std::vector<const char*> cmds;  // "" a recount marker
    Outcome outcome;
    int notifySyncs;
  };
  const Case cases[] = {
      {"a recount marker only", {""}, Outcome::Succeed, 0},
      {"two edits", {"DELETE_PIC", "MOVE_PIC"}, Outcome::Succeed, 1},
      {"an edit dropped after its failure", {"DELETE_PIC"}, Outcome::FailRecorded, 1},
      {"an unknown command, given up on", {"NO_SUCH_CMD"}, Outcome::Succeed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    albumtest::RecordingDataSync freshEngine;
    // Replaced before Make, so that an outcome set for an earlier case does not carry over.
    script = std::make_shared<albumtest::ExecutorScript>();
    auto& s = Make();
    stLoginInfo login;
    s.Initialize(&host, &freshEngine, login, store.get());
    script->SetDefault(c.outcome);
    for (const char* cmd : c.cmds) s.PushHighQueue(*cmd ? UserTask(1, cmd) : RecountMarker());
    RunToEnd();
    EXPECT_EQ(freshEngine.notifySyncs.load(), c.notifySyncs);
    EXPECT_TRUE(s.IsEmptyHighQueue());
  }
}

// Item 2 is uploaded first, fails and leaves the space-full code on the client, which sets
// userNoSpace. Item 1 then gets its renew count raised from 0 to 1 without a call to the executor,
// and both rows keep their scheduled upload for later.
TEST_F(SchedulerTest, FullCloudSpaceParksTheFollowingUploads) {
  REQUIRE_PROGRAM("python3");
  auto& s = Make();
  AddItems(1, 2, 1);
  script->SetOutcome(2, Outcome::FailRecorded);
  script->SetHook([](const std::string&, stQueueItem& task) { task.cloudClient->SetServerCode(23000); });
  RunToEnd();
  EXPECT_EQ(script->Order(), "Upload:2") << "the next upload asks no one";
  EXPECT_TRUE(s.userNoSpace.load());
  EXPECT_EQ(Local(2, "schedule_task, renew_times"), "1|1\n");
  EXPECT_EQ(Local(1, "schedule_task, renew_times"), "1|1\n");
  // After every upload while the code stands, the second send flag set.
  const Lines window = Window();
  EXPECT_EQ(With(window, "CLOUD_SPACE_FULL"), (Lines{"CLOUD_SPACE_FULL::0|01", "CLOUD_SPACE_FULL::0|01"}));
  ASSERT_FALSE(With(window, "SYNC_PROCESS_NOTIFY").empty());
  EXPECT_EQ(With(window, "SYNC_PROCESS_NOTIFY").back(), "SYNC_PROCESS_NOTIFY:4,0,0,0,0,0");
  // No new uploads are fed while the space is full.
  Sql("update AlbumLocal set renew_times=0;");
  host.Clear();
  RunToEnd();
  EXPECT_EQ(script->Order(), "Upload:2");
}

// A failure that raises nothing is tried on the next passes, and given up on at the third.
TEST_F(SchedulerTest, UnrecordedFailuresAreBounded) {
  // Three attempts must raise the row's renew count by one, not by three, since the failures
  // themselves record nothing and the count is written when the task is given up. A user edit is
  // dropped the same way but leaves the count of its item at 0.
  struct Case {
    const char* name;
    int scheduleTask;
    int originalTask;
    const char* userCmd;
    const char* op;
    const char* renewTimes;  // of the row afterwards
  };
  const Case cases[] = {
      {"thumbnail", 5, 0, "", "Thumb", "1\n"},
      {"upload", 1, 0, "", "Upload", "1\n"},
      {"modification", 2, 0, "", "Modify", "1\n"},
      {"original", 0, 1, "", "Original", "1\n"},
      {"user edit: no row of its own", 0, 0, "DELETE_PIC", "High", "0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases all use item 1, so its rows must go before it can be added again with other work.
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    FreshScript();
    script->SetDefault(Outcome::FailUnrecorded);
    auto& s = Make();
    AddItems(1, 1, c.scheduleTask, c.originalTask);
    if (*c.userCmd) s.PushHighQueue(UserTask(1, c.userCmd));
    RunToEnd();
    const std::string one = std::string(c.op) + ":1";
    EXPECT_EQ(script->Order(), one + " " + one + " " + one);
    EXPECT_EQ(Local(1, "renew_times"), c.renewTimes);
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("failed 3 times, dropped"));
}

TEST_F(SchedulerTest, UserLogoutWaitsForTheTaskUnderWayThenEmptiesEveryQueue) {
  auto& s = Make();
  AddItems(1, 5, 5);
  AddItems(6, 8, 1);
  albumtest::Gate gate;
  script->SetHook([&](const std::string&, stQueueItem&) { gate.Arrive(); });
  ASSERT_TRUE(s.StartThread());
  ASSERT_TRUE(gate.WaitArrived());
  // Pushed while the thumbnail is held at the gate, so these two tasks are certainly still queued
  // when the logout comes and can only disappear by being cleared.
  s.PushHighQueue(UserTask(1, "DELETE_PIC"));
  s.PushOriginalQueue(UserTask(2, "ZOOM_PIC"));
  // Runs on a thread of its own because the call blocks: the gate that lets it finish is opened by
  // this thread further down.
  auto logout = std::async(std::launch::async, [&] { s.UserLogout(0); });
  EXPECT_EQ(logout.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "returns only after the task under way";
  gate.Open();
  logout.get();
  // Only the task under way was finished; thumbnails 4 to 1 and the three uploads were never
  // begun.
  EXPECT_EQ(script->Order(), "Thumb:5");
  EXPECT_FALSE(s.TaskRunning());
  EXPECT_FALSE(s.OriginalRunning());
  EXPECT_TRUE(s.IsEmptyHighQueue());
  EXPECT_TRUE(s.IsEmptyThumbQueue());
  EXPECT_TRUE(s.IsEmptyOriginalQueue());
  EXPECT_TRUE(s.IsEmptyUploadQueue());
  EXPECT_TRUE(albumtest::AlbumLogHas("SyncCorrespond_run stoped"));
  // A new run after the logout is allowed again.
  RunToEnd();
}

// Two threads compete for the same 40 tasks: the original thread downloads them while this one
// tries to promote them. A promotion may move a task only while it is waiting; one already being
// downloaded has to stay in place, or the downloading thread would lose the task it is working on.
TEST_F(SchedulerTest, UpdateTaskToHighNeverMovesARunningDownload) {
  auto& s = Make();
  constexpr int kItems = 40;
  AddItems(1, kItems, 0, 1);
  std::atomic<bool> done{false};
  // The task thread finds nothing and starts the original-download thread.
  ASSERT_TRUE(s.StartThread());
  std::set<std::int64_t> attached;
  while (attached.size() < static_cast<std::size_t>(kItems) && !done) {
    // A false result means the item is not queued at this moment, so it is tried again on the next
    // round. The task id 100 + id lets the later checks tell which request ended up on which
    // record, for example 107 on record 7.
    for (int id = kItems; id >= 1; --id)
      if (!attached.count(id) && s.UpdateTaskToHigh(id, 100 + id, true, "ZOOM_PIC", "x")) attached.insert(id);
    if (!s.OriginalRunning() && !s.TaskRunning()) done = true;
  }
  s.WaitForTheadTaskQuit();
  // Per thread each item is downloaded at most once; a promoted task waits in the High queue as
  // it was when it waited (a promoted item may be fed again to the original thread meanwhile).
  std::map<std::thread::id, std::multiset<std::int64_t>> downloaded;
  std::set<std::int64_t> seen;
  for (const auto& call : script->Calls()) {
    downloaded[call.thread].insert(call.recordId);
    seen.insert(call.recordId);
  }
  for (const auto& perThread : downloaded)
    for (std::int64_t id : perThread.second) EXPECT_EQ(perThread.second.count(id), 1u) << id;
  stQueueItem* t = nullptr;
  while (s.GetHighQueue(t)) {
    // Still waiting in the High queue means it was moved before its download began. The type stays
    // an original download: promotion changes the command, the task id and the queue, not the kind
    // of work.
    EXPECT_EQ(t->state, AlbumSpace::kTaskWaiting) << t->recordId;
    EXPECT_EQ(t->taskType, AlbumSpace::kTaskOriginalDownload);
    EXPECT_EQ(t->cmd, "ZOOM_PIC");
    EXPECT_EQ(t->taskId, 100 + t->recordId);
    seen.insert(t->recordId);
    s.PopHighQueue(t);
  }
  // Each of the 40 items was either downloaded or is still waiting in High, so none was lost
  // between the two queues.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  // A request attached while its download ran is read through the copy and announced.
  for (const auto& call : script->Calls())
    if (call.cmd == "ZOOM_PIC") {
      EXPECT_TRUE(host.WaitForText("\"recordIdTable\":[" + std::to_string(call.recordId) + "]", 1000));
    }
}

// Each case leaves out exactly one of the four parts, so the logged text must name that part. The
// scheduler is constructed directly here because the missing part has to be passed as null.
TEST_F(SchedulerTest, InitializeNamesTheMissingPart) {
  struct Case {
    const char* name;
    bool main, original, down, up;
    const char* error;
  };
  const Case cases[] = {
      {"main client", false, true, true, true, "GetHttpReq faild"},
      {"original client", true, false, true, true, "GetHttpReqOriginal faild"},
      {"download executor", true, true, false, true, "GetSyncDown faild"},
      {"upload executor", true, true, true, false, "GetSyncUp faild"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlbumSpace::SyncCorrespond s(
        c.main ? std::make_unique<AlbumSpace::AlbumHttpReq>() : nullptr,
        c.original ? std::make_unique<AlbumSpace::AlbumHttpReq>() : nullptr,
        c.down ? std::make_unique<albumtest::RecordingDownExecutor>(script) : nullptr,
        c.up ? std::make_unique<albumtest::RecordingUpExecutor>(script) : nullptr);
    stLoginInfo login;
    EXPECT_FALSE(s.Initialize(&host, &engine, login, store.get()));
    EXPECT_TRUE(albumtest::AlbumLogHas(c.error));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
