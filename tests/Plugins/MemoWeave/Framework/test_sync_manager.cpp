// The sync manager: instruction thread, de-duplication, QUIT priority, bounded Stop, and the
// command router's table, driven with the recording controller, the real note worker and the
// stand-in to-do and document workers.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Framework/SyncManagerPrivate.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/ManagerFixture.h"
#include "tests/Plugins/MemoWeave/support/RecordingWorker.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

namespace SyncService {
// Reaches the instruction queue through the manager's d pointer, so a test can compare what is
// waiting or empty it between cases. Queue returns a vector by value: a snapshot that does not
// follow later changes.
class SyncManagerProbe {
 public:
  static std::vector<NoteControInstruction> Queue(SyncManager& m) { return m.d->instructions.Waiting(); }
  static void ClearQueue(SyncManager& m) { m.d->instructions.Clear(); }
};
}  // namespace SyncService

using namespace SyncService;
using Clock = std::chrono::steady_clock;

namespace {
namespace OLMAR_UNITY_ID {

// Registers the note worker's unlock and retry commands and records the texts they get.
class CallbackNoteWorker : public RecordingWorker {
 public:
  // Each callback owns a copy of its command name, because one lambda serves both names and
  // outlives the loop. It also captures this, so the worker must live as long as the manager may
  // call it.
  bool Init(ISyncWorker* manager) override {
    RecordingWorker::Init(manager);
    for (const char* name : {"UNLOCK_ALL_LOCKED_NOTES", "RETRY_SYNC_NOTE"}) {
      const std::string command = name;
      manager->RegisterWebSocketCB(command, [this, command](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(command + " " + text);
      });
    }
    return true;
  }
  // Ends the worker thread before mutex and calls are destroyed, while the overrides of this class
  // are still in place.
  ~CallbackNoteWorker() override { SubModuleWorker::Stop(); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> calls;
};

// A note worker whose first sync is always under way.
class FirstSyncNoteWorker : public CallbackNoteWorker {
 public:
  bool CheckFirstSync() override { return true; }
};

// A handshake between a hook and the test body, which run on different threads. The hook sets
// inside once it is reached, the test waits for that, does its work and then sets release. Block
// does not touch taken; that flag lets a hook choose a single call to hold.
struct Gate {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> taken{false};
  void Block() {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

class SyncManagerTest : public ManagerFixture {
 protected:
  // The document stand-in blocks in the first RESET_FAILED it gets until gate.release.
  void HoldFirstResetFailed() {
    SetDocHook([this](int id, const std::string&) {
      // exchange returns the old value, so the first RESET_FAILED sees false and blocks, and later
      // ones see true and pass straight through. The id is tested first, so another message cannot
      // use up the one turn.
      if (id == RESET_FAILED && !gate.taken.exchange(true)) gate.Block();
    });
  }
  void SetUp() override {
    ManagerFixture::SetUp();
    // The address has to be set before Make, since the manager asks the host for it during Init
    // and stores it as the domain name.
    host.SetHost("https://cloud.test");
  }
  // Makes the host report a signed-in user with a fresh, empty storage folder. Call it before Make
  // and Start when the start itself should log in; the manager queues its restart login from these
  // values.
  void SignIn(const std::string& openId, bool noteSyncOn) {
    user.openId = openId;
    user.token = "secret-token";
    user.isTourist = false;
    user.noteSyncOn = noteSyncOn;
    user.storageDir = testsupport::MakeTempDir("store");
    host.SetUserInfo(user, true);
  }
  // The assertion sits in a function of its own that returns void, as ASSERT macros require.
  void Make() { ASSERT_TRUE(MakeManager()); }
  // Lists the waiting operators from front to back. An instruction that is already running has
  // left the queue and does not appear.
  std::vector<int> QueuedOps() {
    std::vector<int> ops;
    for (const auto& in : SyncManagerProbe::Queue(*manager)) ops.push_back(in.op);
    return ops;
  }

  // A member, not a local: the hooks that use it may still run while the manager is torn down.
  Gate gate;
};

TEST_F(SyncManagerTest, InitStartsWorkersAndSendsStartupFixButRunsNoInstructionBeforeStart) {
  Make();
  EXPECT_EQ(host.CallCount("GetHost"), 1);
  EXPECT_EQ(NoteControlInfo::GetInstance()->GetDomainName(), "https://cloud.test");
  // The startup fix, operator 36, runs on the workers' own threads, so it arrives without the
  // manager's Start but has to be waited for.
  ASSERT_TRUE(WaitUntil([this] { return NoteOperators() == std::vector<int>{36}; }));
  ASSERT_TRUE(WaitUntil([this] { return ToDoOperators() == std::vector<int>{36}; }));
  manager->Receive(R"({"cmd":"OPEN_SYNC_BUTTON"})");
  EXPECT_EQ(QueuedOps(), std::vector<int>{1});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(CountId(DOC_POLL_SYNC), 0);
  manager->Start();
  ASSERT_TRUE(WaitUntil([this] { return CountId(DOC_POLL_SYNC) == 2; }));  // the button, then its SYNC
  EXPECT_TRUE(NoteControlInfo::GetInstance()->IsSync());
}

TEST_F(SyncManagerTest, TouristStartQueuesNothingSignedInStartQueuesRestartLogin) {
  Make();
  manager->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(DocReceived().empty());
  // The first manager has to be gone before the records are reset, otherwise one of its threads
  // could still write into the lists the second half compares.
  manager.reset();

  DocStandIn().Reset();
  ResetNoteOperators();
  ResetToDoRecord();
  SignIn("u1", true);
  Make();
  manager->Start();
  ASSERT_TRUE(WaitUntil([this] { return CountId(USER_LOG_IN) == 1; }));
  auto got = DocReceived();
  std::vector<std::pair<int, std::string>> expected = {
      {DOC_SET_TOKEN, "secret-token"}, {DOC_SET_OPENID, "u1"}, {USER_LOG_IN, "0"}};
  // The order matters as much as the content: the document side gets token and openId before the
  // login that relies on them.
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(NoteControlInfo::GetInstance()->IsSync());
  EXPECT_EQ(NoteControlInfo::GetInstance()->GetStoragePath(), user.storageDir);
  // A fresh account has no stored client version: the restart also asks for the video thumbnails.
  ASSERT_TRUE(WaitUntil([this] { return NoteOperators().size() == 3; }));
  // 36 comes from Init, 0 is the restart login and 37 the thumbnail request. The to-do worker gets
  // only the first two.
  EXPECT_EQ(NoteOperators(), (std::vector<int>{36, 0, 37}));
  EXPECT_TRUE(WaitUntil([this] { return ToDoOperators() == std::vector<int>{36, 0}; }));
}

// With the instruction thread held inside one RESET_FAILED, whatever is appended stays visible in
// the queue. Waiting SYNCs and push notices are merged by operator, while RESETFAILED is queued
// each time it is asked for.
TEST_F(SyncManagerTest, WaitingSyncAndPushNoticesAreQueuedOnce) {
  Make();
  HoldFirstResetFailed();
  manager->Start();
  // Needed before AppendSyncInstruction, which queues nothing while sync is off.
  NoteControlInfo::GetInstance()->SetControl(NoteControlInfo::SyncOn);
  manager->AppendResetFailedInstruction();
  ASSERT_TRUE(WaitUntil([&] { return gate.inside.load(); }));
  manager->AppendSyncInstruction();
  manager->AppendSyncInstruction();
  manager->Receive(R"({"cmd":"MQTT_NOTIFY_DOC"})");
  manager->Receive(R"({"cmd":"MQTT_NOTIFY_DOC"})");
  manager->Receive(R"({"cmd":"MQTT_NOTIFY_TODO"})");
  manager->Receive(R"({"cmd":"MQTT_CONNECT_SERVER_SUCCESS"})");  // adds only the missing note notice
  manager->AppendResetFailedInstruction();
  manager->AppendResetFailedInstruction();
  // Two SYNCs leave one 4, and two document notices leave one 30. The connect message stands for
  // 28, 29 and 30, but 29 and 30 are already waiting, so only 28 is added, followed by the two 27.
  EXPECT_EQ(QueuedOps(), (std::vector<int>{4, 30, 29, 28, 27, 27}));
  gate.release = true;
  // One RESET_FAILED was held at the gate and two came from the queue.
  ASSERT_TRUE(WaitUntil([this] { return CountId(RESET_FAILED) == 3; }));
  EXPECT_EQ(CountId(DOC_POLL_SYNC), 2);  // one SYNC, one document notice
}

// The manager is never started, so nothing could take an instruction away again: an empty queue
// means that it was refused when appended.
TEST_F(SyncManagerTest, SyncIsNotQueuedWhileSyncIsOffOrQuitting) {
  Make();
  NoteControlInfo::GetInstance()->SetControl(NoteControlInfo::SyncOff);
  manager->AppendSyncInstruction();
  NoteControlInfo::GetInstance()->SetControl(NoteControlInfo::Quit);
  manager->AppendSyncInstruction();
  EXPECT_TRUE(QueuedOps().empty());
}

// After a push notice arrives, a plain SYNC becomes DOC_MQTT_POLL_SYNC for the document side and
// LOCALCHANGESYNC for the to-do worker. Once the connection is reported as failed, the next SYNC
// is a full poll again.
TEST_F(SyncManagerTest, PushModeTurnsSyncIntoLocalChangeSync) {
  Make();
  manager->Start();
  NoteControlInfo::GetInstance()->SetControl(NoteControlInfo::SyncOn);
  manager->Receive(R"({"cmd":"MQTT_NOTIFY_NOTE"})");
  manager->AppendSyncInstruction();
  ASSERT_TRUE(WaitUntil([this] { return CountId(DOC_MQTT_POLL_SYNC) == 1; }));
  ASSERT_TRUE(WaitUntil([this] {
    auto ops = ToDoOperators();
    return !ops.empty() && ops.back() == NoteControInstruction::LOCALCHANGESYNC;
  }));
  manager->Receive(R"({"cmd":"MQTT_ALL_SERVER_CONNECT_FAILED"})");
  manager->AppendSyncInstruction();
  // Exactly one also shows that the SYNC sent in push mode did not ask for a full poll on top.
  ASSERT_TRUE(WaitUntil([this] { return CountId(DOC_POLL_SYNC) == 1; }));
}

TEST_F(SyncManagerTest, StopOvertakesWaitingInstructionsAndJoinsEverything) {
  Make();
  SetDocHook([this](int id, const std::string&) {
    // Every RESET_FAILED would block here, but release stays true once set, so none can hang after
    // the gate opens.
    if (id == RESET_FAILED) gate.Block();
  });
  manager->Start();
  manager->AppendResetFailedInstruction();
  ASSERT_TRUE(WaitUntil([&] { return gate.inside.load(); }));
  for (int i = 0; i < 10; ++i) manager->AppendResetFailedInstruction();
  std::atomic<bool> stopped{false};
  // Stop returns only after the blocked instruction has finished, so it runs on a second thread
  // and leaves this one free to inspect the queue and open the gate.
  std::thread stopper([&] {
    manager->Stop();
    stopped = true;
  });
  // Stop has put its QUIT in front of the waiting instructions and waits for the blocked one.
  ASSERT_TRUE(WaitUntil([this] {
    auto ops = QueuedOps();
    return !ops.empty() && ops.front() == NoteControInstruction::QUIT;
  }));
  EXPECT_FALSE(stopped.load());
  auto t0 = Clock::now();
  gate.release = true;
  stopper.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  // Only the held instruction reached the document side; the ten waiting behind the QUIT were
  // never run.
  EXPECT_EQ(CountId(RESET_FAILED), 1);
  EXPECT_TRUE(NoteControlInfo::GetInstance()->IsQuit());
  std::lock_guard<std::mutex> lock(DocStandIn().mutex);
  EXPECT_TRUE(DocStandIn().stopped);
}

TEST_F(SyncManagerTest, StopIsBoundedWhileAWorkerIsBusy) {
  Make();
  std::atomic<bool> busy{false};
  // Makes the note worker spend 300 ms in a SYNC, so that Stop meets a worker in the middle of its
  // work with more instructions on the way.
  SetNoteOperatorHook([&](int op) {
    if (op != NoteControInstruction::SYNC) return;
    busy = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  manager->Start();
  NoteControlInfo::GetInstance()->SetControl(NoteControlInfo::SyncOn);
  manager->AppendSyncInstruction();
  ASSERT_TRUE(WaitUntil([&] { return busy.load(); }));
  for (int i = 0; i < 5; ++i) manager->AppendResetFailedInstruction();
  auto t0 = Clock::now();
  manager->Stop();
  auto took = Clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(2));
  // Nothing runs on the note worker after Stop returned.
  auto ops = NoteOperators();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // An unchanged list after the pause shows that Stop waited for the worker's thread and did not
  // just signal it.
  EXPECT_EQ(NoteOperators(), ops);
}

// Works on the private part alone, without threads. Stop puts QUIT ahead of the waiting SYNC, and
// the clearing that follows must leave just that QUIT; if it were lost, the instruction thread
// would have nothing telling it to end.
TEST_F(SyncManagerTest, ClearingTheQueueKeepsAQuitThatStopPlaced) {
  SyncManagerPrivate p(nullptr);
  p.AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
  p.instructions.Stop();  // never started: it only places the QUIT
  p.AddWorking(NoteControInstruction(NoteControInstruction::RESETFAILED, ""));
  p.ClearQueueKeepQuit();
  auto waiting = p.instructions.Waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.front().op, NoteControInstruction::QUIT);
  // A full Clear removes the QUIT as well. The second pass then shows that ClearQueueKeepQuit does
  // not add one when none was waiting.
  p.instructions.Clear();
  p.AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
  p.ClearQueueKeepQuit();
  EXPECT_TRUE(p.instructions.Waiting().empty());
}

// The close command is queued behind the held RESET_FAILED, with two more behind it. When the gate
// opens, the close runs next and empties the queue, so those two never reach the document side and
// the count stays at 1.
TEST_F(SyncManagerTest, CloseSyncButtonDropsWaitingInstructions) {
  Make();
  HoldFirstResetFailed();
  manager->Start();
  manager->AppendResetFailedInstruction();
  ASSERT_TRUE(WaitUntil([&] { return gate.inside.load(); }));
  manager->Receive(R"({"cmd":"CLOSE_SYNC_BUTTON"})");
  manager->AppendResetFailedInstruction();
  manager->AppendResetFailedInstruction();
  gate.release = true;
  ASSERT_TRUE(WaitUntil([&] { return QueuedOps().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(CountId(RESET_FAILED), 1);
  EXPECT_EQ(NoteControlInfo::GetInstance()->GetControl(), NoteControlInfo::SyncOff);
}

TEST_F(SyncManagerTest, ThrowingInstructionDoesNotEndTheInstructionThread) {
  Make();
  std::atomic<bool> once{false};
  SetDocHook([&](int id, const std::string&) {
    // Only the first RESET_FAILED throws. The reply to the next command can come only from an
    // instruction thread that survived.
    if (id == RESET_FAILED && !once.exchange(true)) throw std::runtime_error("document engine failed");
  });
  manager->Start();
  manager->AppendResetFailedInstruction();
  manager->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})");
  EXPECT_TRUE(host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", 5000));
}

// The reply carries "0" when there is nothing to report, here because the sync switch is off, and
// "1" when a worker's upload fails.
TEST_F(SyncManagerTest, SyncWithReturnValueReplies) {
  SignIn("u1", false);
  Make();
  manager->Start();
  manager->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})");
  weavehost::SentMessage m;
  ASSERT_TRUE(host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", 5000, &m));
  EXPECT_EQ(Parse(m.text)["msg"]["exdata"].asString(), "0");
  EXPECT_EQ(CountId(DOC_LOGOUT_SYNC), 0);  // switch off: no sync

  user.noteSyncOn = true;
  host.SetUserInfo(user, true);
  {
    std::lock_guard<std::mutex> lock(DocStandIn().mutex);
    // Makes the document side report a failed upload, which has to turn the second reply into "1".
    DocStandIn().results[DOC_LOGOUT_SYNC] = false;
  }
  // Taken before the command is sent, so that the wait below skips the first reply, which carries
  // the same text.
  std::size_t from = host.MessageCount();
  manager->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})");
  ASSERT_TRUE(host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", 5000, &m, from));
  EXPECT_EQ(Parse(m.text)["msg"]["exdata"].asString(), "1");
  // Both workers still uploaded.
  EXPECT_EQ(ToDoQueries(), std::vector<std::string>{"QuitSync"});
}

TEST_F(SyncManagerTest, StopBeforeStartStopsTheWorkersAndStartAfterStopIsRefused) {
  Make();
  auto t0 = Clock::now();
  manager->Stop();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  {
    std::lock_guard<std::mutex> lock(DocStandIn().mutex);
    EXPECT_TRUE(DocStandIn().stopped);
  }
  manager->Start();
  manager->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})");
  // A refused Start leaves no thread to run the command, so no reply may come within the 200 ms.
  EXPECT_FALSE(host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", 200));
  manager->Stop();  // twice: nothing more
}

TEST_F(SyncManagerTest, RegisterWebSocketCBKeepsTheFirst) {
  Make();
  // The note worker registered its five names during Init.
  EXPECT_FALSE(manager->RegisterWebSocketCB("RETRY_SYNC_NOTE", [](const std::string&) {}));
  std::string got;
  EXPECT_TRUE(manager->RegisterWebSocketCB("MY_CB", [&](const std::string& t) { got = t; }));
  // The callback runs inside Receive and gets the whole command text, not only its exdata, so got
  // can be compared at once.
  manager->Receive(R"({"cmd":"MY_CB","x":1})");
  EXPECT_EQ(got, R"({"cmd":"MY_CB","x":1})");
}

TEST_F(SyncManagerTest, TeardownLeavesTheControlBlockNothingOfTheOldObjects) {
  NoteControlInfo* info = NoteControlInfo::GetInstance();
  // The control block is shared by the whole process, so listeners are counted against the numbers
  // found here, not against zero.
  const std::size_t days = info->GetEveryDayEvent().Size();
  const std::size_t minutes = info->GetEveryMinuteEvent().Size();
  for (int round = 0; round < 2; ++round) {
    Make();
    // Each manager adds one day and one minute listener, and both must be gone after its
    // destruction, with or without a Stop before it.
    EXPECT_EQ(info->GetEveryDayEvent().Size(), days + 1);
    EXPECT_EQ(info->GetEveryMinuteEvent().Size(), minutes + 1);
    EXPECT_NE(info->GetAccountHelper(), nullptr);
    manager->Start();
    if (round == 0) manager->Stop();  // the second round is destroyed without Stop
    manager.reset();
    EXPECT_EQ(info->GetEveryDayEvent().Size(), days);
    EXPECT_EQ(info->GetEveryMinuteEvent().Size(), minutes);
    EXPECT_EQ(info->GetSyncController(), nullptr);
    EXPECT_EQ(info->GetDatabaseHelper(), nullptr);
    EXPECT_EQ(info->GetSqliteDatabase(), nullptr);
    EXPECT_EQ(info->GetAccountHelper(), nullptr);
    EXPECT_EQ(info->GetCloudDiskThreadPool(), nullptr);
    EXPECT_EQ(info->GetNoteReportWorker(), nullptr);
    // Firing now reaches no freed object.
    info->GetEveryDayEvent().Fire();
    info->GetEveryMinuteEvent().Fire();
    // Stop leaves the control in the Quit state; this puts it back so that the next round does not
    // begin as if it were quitting.
    info->SetControl(NoteControlInfo::SyncOff);
  }
  EXPECT_TRUE(host.Reports().empty());
}

// ------------------------------------------------------------------------------------------
// Command router

struct RouteCase {
  std::string command;
  // Operators expected in the queue, front first; empty when the command is handled without the
  // queue or dropped.
  std::vector<int> ops;
};

// The manager is not started, so each queued instruction stays where it can be compared. Names
// must match exactly: lower case or a trailing space is dropped like malformed text. The download
// commands bypass the queue, and a path change needs a string in exdata.
TEST_F(SyncManagerTest, RouterQueuesTheInstructionOfEachRow) {
  Make();
  const std::vector<RouteCase> cases = {
      {R"({"cmd":"OPEN_SYNC_BUTTON"})", {1}},
      {R"({"cmd":"CLOSE_SYNC_BUTTON"})", {2}},
      {R"({"cmd":"CLEAR_ALL_LOCAL_DATA_COMMON"})", {18}},
      {R"({"cmd":"CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON"})", {22}},
      {R"({"cmd":"SAVE_DATA_AND_SYNC_COMMON"})", {23}},
      {R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON","taskId":3})", {7}},
      {R"({"cmd":"CONFIRM_LOGOUT"})", {24}},
      {R"({"cmd":"CHECK_SYNCED_DATA_COMMON"})", {16}},
      {R"({"cmd":"CLEAR_SYNCED_LOCAL_DATA_COMMON"})", {20}},
      {R"({"cmd":"DOC_TAB_ACTIVE"})", {34}},
      {R"({"cmd":"NOTE_TAB_ACTIVE"})", {33}},
      {R"({"cmd":"NOTE_RECYCLE_BIN_DATA_CHANGES"})", {40}},
      {R"({"cmd":"DOC_RECYCLE_BIN_DATA_CHANGES"})", {41}},
      {R"({"cmd":"MQTT_NOTIFY_NOTE"})", {28}},
      {R"({"cmd":"MQTT_NOTIFY_TODO"})", {29}},
      {R"({"cmd":"MQTT_NOTIFY_DOC"})", {30}},
      {R"({"cmd":"MQTT_ALL_SERVER_CONNECT_FAILED"})", {31}},
      {R"({"cmd":"MQTT_CONNECT_SERVER_SUCCESS"})", {28, 29, 30}},
      {R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT","exdata":"{}"})", {}},
      {R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT_CANCEL"})", {}},
      {R"({"cmd":"USER_PATH_CHANGE"})", {}},
      {R"({"cmd":"USER_PATH_CHANGE","exdata":5})", {}},
      // Malformed texts: dropped, nothing queued, no exception.
      {"not json", {}},
      {"[1,2]", {}},
      {"3", {}},
      {R"("OPEN_SYNC_BUTTON")", {}},
      {"{}", {}},
      {R"({"cmd":5})", {}},
      {R"({"cmd":""})", {}},
      {R"({"cmd":"open_sync_button"})", {}},
      {R"({"cmd":"OPEN_SYNC_BUTTON ")", {}},
  };
  for (const auto& c : cases) {
    // Without this, a notice left from an earlier row would swallow the same notice from a later
    // one: the row expecting 28, 29 and 30 follows rows that queue each of them alone.
    SyncManagerProbe::ClearQueue(*manager);
    manager->Receive(c.command);
    EXPECT_EQ(QueuedOps(), c.ops) << c.command;
  }
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SyncManagerTest, RouterDropsHugeAndDeeplyNestedTexts) {
  Make();
  // Well-formed and shallow, so its size of more than 17 MiB is what gets it dropped.
  manager->Receive(R"({"cmd":"OPEN_SYNC_BUTTON","pad":")" + std::string(17 * 1024 * 1024, 'a') + "\"}");
  manager->Receive(std::string(100000, '[') + std::string(100000, ']'));
  // The outer text is harmless and the nesting hides in the exdata string, which is parsed
  // separately. The login drops that exdata and goes on with the host's values, while the local
  // data check below is dropped whole and sends no reply.
  manager->Receive(R"({"cmd":"USER_LOG_IN","exdata":")" + std::string(50000, '[') + "\"}");
  manager->Receive(R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":")" + std::string(50000, '{') + "\"}");
  auto ops = QueuedOps();
  EXPECT_EQ(ops, std::vector<int>{0});  // only the login, with the host's values
  EXPECT_TRUE(host.Messages().empty());
}

// These commands reach the document side inside Receive, since the manager is not started.
// DOC_TAB_ACTIVE goes both ways: it is handed over here as DOC_POLL_SYNC and is queued as an
// instruction too.
TEST_F(SyncManagerTest, RouterHandsDocumentCommandsOverWithTheWholeText) {
  Make();
  const std::string download = R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT","exdata":"{\"guid\":\"g\"}"})";
  const std::string cancel = R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT_CANCEL"})";
  const std::string tab = R"({"cmd":"DOC_TAB_ACTIVE"})";
  manager->Receive(download);
  manager->Receive(cancel);
  manager->Receive(tab);
  std::vector<std::pair<int, std::string>> expected = {
      {ACTIVE_DOWNLOAD, download}, {ACTIVE_DOWNLOAD_CANCEL, cancel}, {DOC_POLL_SYNC, tab}};
  EXPECT_EQ(DocReceived(), expected);
}

TEST_F(SyncManagerTest, RouterPathChangeIsTrimmed) {
  Make();
  manager->Receive(R"({"cmd":"USER_PATH_CHANGE","exdata":"  /a b/c  "})");
  auto q = SyncManagerProbe::Queue(*manager);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].op, NoteControInstruction::PATHCHANGE);
  // Only the outer blanks are removed; the one inside the folder name must survive.
  EXPECT_EQ(q[0].exdata, "/a b/c");
}

TEST_F(SyncManagerTest, RouterLoginTakesExdataOverTheHostsValues) {
  // The plug-in makes its folders under whichever storage folder a login names: both lie in this
  // test's own.
  const std::string hostStore = testsupport::MakeTempDir("host-store");
  const std::string exdataStore = testsupport::MakeTempDir("exdata-store");
  user.openId = "host-id";
  user.token = "host-token";
  user.storageDir = hostStore;
  user.noteSyncOn = false;
  host.SetUserInfo(user, true);
  Make();
  struct LoginCase {
    std::string command;
    std::string openId, token, storage;
    bool on;
    int page;
  };
  // A missing exdata, or one that is not a string holding a JSON object, leaves all host values in
  // force. Otherwise each field is judged by itself: noteSyncOn counts as the number 1 but not as
  // true, an openId of 5 is ignored, and the page is read from note inside currentRoutePath, or 0
  // if that is no object.
  const std::vector<LoginCase> cases = {
      {R"({"cmd":"USER_LOG_IN"})", "host-id", "host-token", hostStore, false, 0},
      {R"({"cmd":"USER_LOG_IN","exdata":7})", "host-id", "host-token", hostStore, false, 0},
      {R"({"cmd":"USER_LOG_IN","exdata":"nope"})", "host-id", "host-token", hostStore, false, 0},
      {R"({"cmd":"USER_LOG_IN","exdata":"[1]"})", "host-id", "host-token", hostStore, false, 0},
      {R"({"cmd":"USER_LOG_IN","exdata":"{\"noteSyncOn\":true}"})", "host-id", "host-token", hostStore, false, 0},
      {R"({"cmd":"USER_LOG_IN","exdata":"{\"noteSyncOn\":1,\"openId\":\"x\",\"token\":\"t\",\"storageDir\":\")" +
           exdataStore + R"(\",\"currentRoutePath\":{\"note\":2}}"})",
       "x", "t", exdataStore, true, 2},
      {R"({"cmd":"USER_LOG_IN","exdata":"{\"openId\":5,\"currentRoutePath\":3}"})", "host-id", "host-token",
       hostStore, false, 0},
  };
  for (const auto& c : cases) {
    SyncManagerProbe::ClearQueue(*manager);
    manager->Receive(c.command);
    auto q = SyncManagerProbe::Queue(*manager);
    ASSERT_EQ(q.size(), 1u) << c.command;
    EXPECT_EQ(q[0].op, NoteControInstruction::LOGIN);
    EXPECT_EQ(q[0].openId, c.openId) << c.command;
    EXPECT_EQ(q[0].token, c.token) << c.command;
    EXPECT_EQ(q[0].storageDir, c.storage) << c.command;
    // The instruction's exdata is this fixed marker, whatever exdata the command carried.
    EXPECT_EQ(q[0].exdata, "FirstSync");
    EXPECT_EQ(q[0].noteSyncOn, c.on) << c.command;
    EXPECT_EQ(q[0].page, c.page) << c.command;
  }
}

TEST_F(SyncManagerTest, RouterLoopTimeUnlocksOnPageTwoAndCallbacksGetTheWholeText) {
  // A note worker that records what its window callbacks get: the router's side of the contract.
  auto worker = std::make_unique<CallbackNoteWorker>();
  // Taken before the move, because the manager owns the worker afterwards; it is valid while the
  // manager lives.
  CallbackNoteWorker* notes = worker.get();
  ASSERT_TRUE(MakeManager(std::move(worker)));
  const std::string two = R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"NoteTime\":2}"})";
  // None of the first three texts may unlock: NoteTime is a string here, then exdata is an object
  // instead of a string, then it does not parse. Only the number 2 inside a string exdata does.
  manager->Receive(R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"NoteTime\":\"2\",\"note\":1}"})");
  manager->Receive(R"({"cmd":"MODIFY_LOOP_TIME","exdata":{"NoteTime":2}})");
  manager->Receive(R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{bad"})");
  manager->Receive(two);
  const std::string retry = R"({"cmd":"RETRY_SYNC_NOTE","exdata":"abc"})";
  manager->Receive(retry);
  EXPECT_EQ(notes->Calls(), (std::vector<std::string>{"UNLOCK_ALL_LOCKED_NOTES " + two, "RETRY_SYNC_NOTE " + retry}));
}

TEST_F(SyncManagerTest, RouterLoopTimeHandsThePageStateToThePollingTimer) {
  Make();
  std::mutex m;
  std::vector<std::string> asked;
  host.SetPrinter([&](const std::string& line) {
    // The host prints every call, so only lines that begin with this name are kept. The part from
    // " ->" on is the answer and is cut off, leaving the call with its arguments.
    if (line.rfind("GetRealLoopTime", 0) != 0) return;
    std::lock_guard<std::mutex> lock(m);
    asked.push_back(line.substr(0, line.find(" ->")));
  });
  // The first argument is the page state. A numeric NoteTime wins over note, so 3 and 1 give 3; a
  // NoteTime of "2" is no number and gives way to note, so 1. With neither usable it is 0. An
  // empty expectation means that the timer must not be asked at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{}"})", "GetRealLoopTime(0, 2)"},
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"NoteTime\":\"2\",\"note\":1}"})", "GetRealLoopTime(1, 2)"},
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"NoteTime\":3,\"note\":1}"})", "GetRealLoopTime(3, 2)"},
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"note\":true}"})", "GetRealLoopTime(0, 2)"},
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":{"NoteTime":2}})", ""},
      {R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{bad"})", ""},
      {R"({"cmd":"MODIFY_LOOP_TIME"})", ""},
  };
  for (const auto& c : cases) {
    {
      // Held only for the clearing. The printer takes the same mutex while Receive runs, so
      // keeping it locked across that call would hang the test.
      std::lock_guard<std::mutex> lock(m);
      asked.clear();
    }
    manager->Receive(c.first);
    std::lock_guard<std::mutex> lock(m);
    if (c.second.empty())
      EXPECT_TRUE(asked.empty()) << c.first;
    else
      EXPECT_EQ(asked, std::vector<std::string>{c.second}) << c.first;
  }
  // The printer refers to m and asked, which end with this test body while host lives on in the
  // fixture, so it has to be detached first.
  host.SetPrinter(nullptr);
}

TEST_F(SyncManagerTest, RouterChecksAnswerBeforeReceiveReturns) {
  // The real to-do worker never runs a first sync; a note worker of the test's own answers for any worker.
  ASSERT_TRUE(MakeManager(std::make_unique<FirstSyncNoteWorker>()));
  struct CheckCase {
    std::string command;
    std::string reply;  // empty: no reply
    std::string exdata;
    // 2 for the common checks and 4 for the single one; in rows without a reply it is not
    // compared.
    int moduleId;
  };
  // One unsynced to-do is enough for the local data checks to answer "1".
  AddDirtyToDo("t1");
  const std::vector<CheckCase> cases = {
      {R"({"cmd":"CHECK_ALL_SYNC"})", "IS_HAS_ALL_SYNC_COMMON", "1", 2},
      {R"({"cmd":"CHECK_LOCAL_DATA_COMMON"})", "IS_HAS_LOCAL_DIRTY_DATA_COMMON", "1", 2},
      {R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":"{\"type\":2,\"openId\":\"a\"}"})",
       "IS_HAS_LOCAL_DIRTY_DATA_COMMON", "1", 2},
      {R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":"{\"type\":1}"})", "IS_HAS_LOCAL_DIRTY_DATA_COMMON", "1", 2},
      {R"({"cmd":"CHECK_LOCAL_DATA_SINGLE"})", "IS_HAS_LOCAL_DIRTY_DATA_SINGLE", "1", 4},
      {R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":"{\"type\":\"1\"}"})", "", "", 0},
      {R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":"{bad"})", "", "", 0},
  };
  for (const auto& c : cases) {
    // Drops the previous row's reply, so that the count below belongs to this command alone.
    host.Clear();
    manager->Receive(c.command);
    auto msgs = host.Messages();  // no wait: the check has finished when Receive returns
    if (c.reply.empty()) {
      EXPECT_TRUE(msgs.empty()) << c.command;
      continue;
    }
    // Stops the test before msgs[0] is read from an empty list.
    ASSERT_EQ(msgs.size(), 1u) << c.command;
    Json::Value v = Parse(msgs[0].text);
    EXPECT_EQ(v["moduleId"].asInt(), c.moduleId) << c.command;
    EXPECT_EQ(v["msg"]["cmd"].asString(), c.reply) << c.command;
    EXPECT_EQ(v["msg"]["exdata"].asString(), c.exdata) << c.command;
    // The common replies carry a single space in resMsg and the single one an empty text; the
    // comparison keeps the two apart.
    EXPECT_EQ(v["msg"]["resMsg"].asString(), c.moduleId == 4 ? "" : " ") << c.command;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
